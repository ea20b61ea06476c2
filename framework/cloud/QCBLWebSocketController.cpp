#include "QCBLWebSocketController.h"

#include "QCBLWebSocket.h"
#include "framework/core/ZuHappensBefore.h"

QCBLWebSocketController::QCBLWebSocketController(ZuSocket* socket, const ZuSocketAddress& address,
                                                 const QJsonObject& options)
    : m_socket(new QCBLWebSocket(socket, address, options))
{
    m_socket->moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, m_socket, &QCBLWebSocket::startSocket);
    connect(m_socket, &QWebSocket::binaryMessageReceived, m_socket, &QCBLWebSocket::socket_messageReceived);
    connect(m_socket, &QWebSocket::disconnected, m_socket, &QCBLWebSocket::socket_disconnected);
    connect(m_socket, &QWebSocket::sslErrors, m_socket, &QCBLWebSocket::socket_sslErrors);
    connect(m_socket, &QWebSocket::connected, m_socket, &QCBLWebSocket::socket_connected);
    // The socket goes with its thread, the last of this code to run there.
    connect(&m_thread, &QThread::finished, this, [this] {
        delete m_socket;
        ZuHappensBefore::release(this);
    }, Qt::DirectConnection);
    m_thread.start(QThread::InheritPriority);
}

QCBLWebSocketController::~QCBLWebSocketController()
{
    if (m_thread.isRunning())
        shutdown();
}

void QCBLWebSocketController::shutdown()
{
    if (!m_thread.isRunning())
        return;
    m_socket->requestShutdown();
    m_thread.wait();
    ZuHappensBefore::acquire(this);
    m_socket = nullptr;
}
