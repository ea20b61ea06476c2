#include "QCBLWebSocket.h"

#include "ZuSocket.h"
#include "framework/core/ZuHappensBefore.h"

#include <QDebug>
#include <QHostAddress>
#include <QMetaEnum>
#include <QThread>
#include <QUrl>

#include <atomic>

namespace {

constexpr int kNormalClosure = 1000;
// Past this a frame or message from the gateway ends the connection before
// it is buffered: one replication frame, and a little for its header.
constexpr quint64 kMaxIncomingBytes = (1 << 20) + 64;
constexpr int kAbnormalClosure = 1006;
std::atomic<int> handshakeTimeoutMs{15000};
std::atomic<int> pingIntervalMs{30000};

bool isCredentialHeader(const QString& name)
{
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 || name.compare("Cookie", Qt::CaseInsensitive) == 0;
}

} // namespace

QCBLWebSocket::QCBLWebSocket(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options)
    : QWebSocket(QString(), QWebSocketProtocol::Version13, nullptr)
    , m_librarySocket(socket)
    , m_scheme(address.scheme)
    , m_hostname(address.hostname)
    , m_port(address.port)
    , m_path(address.path)
    , m_options(options)
{
    setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
    setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
    // Reported as the socket takes the bytes, not as they are queued, so
    // the replicator sees what is still waiting to go.
    connect(this, &QWebSocket::bytesWritten, this, [this](qint64 bytes) { m_librarySocket->completedWrite(bytes); });
    // Any frame from the gateway shows it is there: a pong may wait behind
    // a long attachment on a slow link.
    connect(this, &QWebSocket::pong, this, [this] { m_pingAnswered = true; });
    connect(this, &QWebSocket::binaryFrameReceived, this, [this] { m_pingAnswered = true; });
}

void QCBLWebSocket::setTimeouts(int handshakeMs, int pingMs)
{
    handshakeTimeoutMs.store(handshakeMs, std::memory_order_relaxed);
    pingIntervalMs.store(pingMs, std::memory_order_relaxed);
}

bool QCBLWebSocket::isSecureOrLocal(const ZuSocketAddress& address)
{
    if (address.scheme == QLatin1String("wss"))
        return true;
    return address.hostname == QLatin1String("localhost") || QHostAddress(address.hostname).isLoopback();
}

QNetworkRequest QCBLWebSocket::openingRequest() const
{
    const QString url = QString("%0://%1:%2%3").arg(m_scheme, m_hostname).arg(m_port).arg(m_path);
    QNetworkRequest request{QUrl(url)};
    const bool credentials = isSecureOrLocal({m_scheme, m_hostname, m_port, m_path});

    const QJsonObject headers = m_options.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (isCredentialHeader(it.key()) && !credentials)
            continue;
        request.setRawHeader(it.key().toUtf8(), it.value().toString().toUtf8());
    }
    const QJsonObject auth = m_options.value("auth").toObject();
    const QString username = auth.value("username").toString();
    const QString password = auth.value("password").toString();
    if (credentials && auth.value("type").toString() == QLatin1String("Basic") && !username.isEmpty()
        && !password.isEmpty()) {
        const QByteArray pair = QString("%1:%2").arg(username, password).toUtf8();
        request.setRawHeader("Authorization", QString("Basic %1").arg(QString::fromLatin1(pair.toBase64())).toUtf8());
    }
    const QString cookies = m_options.value("cookies").toString();
    if (credentials && !cookies.isEmpty())
        request.setRawHeader("Cookie", cookies.toUtf8());
    const QString protocols = m_options.value(ZuSocketFactory::kOptionWSProtocols).toString();
    if (!protocols.isEmpty())
        request.setRawHeader("Sec-WebSocket-Protocol", protocols.toUtf8());
    return request;
}

void QCBLWebSocket::startSocket()
{
    // Made here, on the socket's own thread.
    m_handshakeTimer = new QTimer(this);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, &QCBLWebSocket::handshakeTimedOut);
    m_pingTimer = new QTimer(this);
    connect(m_pingTimer, &QTimer::timeout, this, &QCBLWebSocket::pingOrGiveUp);
    m_handshakeTimer->start(handshakeTimeoutMs.load(std::memory_order_relaxed));
    open(openingRequest());
}

void QCBLWebSocket::handshakeTimedOut()
{
    qDebug() << "QCBLWebSocket:no answer to the opening handshake" << m_hostname << m_path;
    abort();
}

void QCBLWebSocket::pingOrGiveUp()
{
    if (!m_pingAnswered) {
        qDebug() << "QCBLWebSocket:no answer to a ping" << m_hostname << m_path;
        abort();
        return;
    }
    m_pingAnswered = false;
    ping();
}

void QCBLWebSocket::socket_connected()
{
    m_handshakeTimer->stop();
    m_pingAnswered = true;
    m_pingTimer->start(pingIntervalMs.load(std::memory_order_relaxed));
    m_closing = false;
    m_librarySocket->opened();
    qDebug() << "QCBLWebSocket:connected" << m_hostname << m_path;
}

void QCBLWebSocket::socket_messageReceived(const QByteArray& message)
{
    m_librarySocket->received(message);
}

void QCBLWebSocket::queueSend(QByteArray data)
{
    post({Outgoing::Send, 0, std::move(data)});
}

void QCBLWebSocket::queueClose(int status, QByteArray data)
{
    post({Outgoing::Close, status, std::move(data)});
}

void QCBLWebSocket::requestShutdown()
{
    post({Outgoing::Shutdown, 0, QByteArray()});
}

void QCBLWebSocket::post(Outgoing outgoing)
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    m_outbox.push_back(std::move(outgoing));
    ZuHappensBefore::postQueuedCall(this, "drainOutbox", &m_outbox);
}

QCBLWebSocket::~QCBLWebSocket()
{
    // The base class disconnects the socket as it goes, and the signal must
    // not reach this object's slots once only the base is left.
    disconnect(this, nullptr, this, nullptr);
}

void QCBLWebSocket::drainOutbox()
{
    ZuHappensBefore::acquire(&m_outbox);
    for (;;) {
        Outgoing next;
        {
            std::lock_guard<std::mutex> lock(m_outboxMutex);
            if (m_outbox.empty())
                return;
            next = std::move(m_outbox.front());
            m_outbox.pop_front();
        }
        switch (next.kind) {
        case Outgoing::Send:
            sendData(next.data);
            break;
        case Outgoing::Close:
            closeSocket(next.status, next.data);
            break;
        case Outgoing::Shutdown:
            // The thread ends here; its controller deletes this socket as the
            // thread finishes.
            close();
            thread()->quit();
            return;
        }
    }
}

void QCBLWebSocket::sendData(const QByteArray& data)
{
    sendBinaryMessage(data);
}

void QCBLWebSocket::closeSocket(int status, const QByteArray& data)
{
    m_closing = true;
    const int end = data.indexOf('\0');
    const QString reason = QString::fromUtf8(end < 0 ? data : data.left(end));
    close(QWebSocketProtocol::CloseCode(status), reason);
    if (status == kNormalClosure)
        m_librarySocket->closed(ZuSocketError());
    else
        m_librarySocket->closed(ZuSocketError::make(ZuSocketError::WebSocketDomain, status, QString::fromUtf8(data)));
}

void QCBLWebSocket::socket_disconnected()
{
    if (m_handshakeTimer)
        m_handshakeTimer->stop();
    if (m_pingTimer)
        m_pingTimer->stop();
    if (m_closing)
        return;
    // Told once: a later close() must not report again.
    m_closing = true;
    const char* error = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(this->error());
    qDebug() << "QCBLWebSocket:disconnected" << m_hostname << m_path << error << errorString();
    m_librarySocket->closed(ZuSocketError::make(ZuSocketError::WebSocketDomain, kAbnormalClosure, errorString()));
}

void QCBLWebSocket::socket_sslErrors(const QList<QSslError>& errors)
{
    // Not ignored: the handshake fails and the connection reports closed.
    for (const QSslError& error : errors)
        qDebug() << "QCBLWebSocket:sslerror" << m_hostname << m_path << error.errorString();
}
