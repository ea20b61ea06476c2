#include "ZuSocketFactory.h"

#include "QCBLWebSocket.h"
#include "QCBLWebSocketController.h"
#include "ZuSocket.h"

#include <QMetaObject>

const char ZuSocketFactory::kOptionWSProtocols[] = "WS-Protocols";

void ZuSocketFactory::socketFactoryOpen(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options)
{
    socket->setNativeHandle(new QCBLWebSocketController(socket, address, options));
}

void ZuSocketFactory::socketFactoryWrite(ZuSocket* socket, const QByteArray& bytes)
{
    QCBLWebSocketController* controller = socket->nativeHandle();
    if (!controller)
        return;
    // A copy of its own crosses to the socket's thread.
    const QByteArray copy(bytes.constData(), bytes.size());
    QMetaObject::invokeMethod(controller->socket(), "sendData", Qt::QueuedConnection, Q_ARG(QByteArray, copy));
}

void ZuSocketFactory::socketFactoryCompletedReceive(ZuSocket*, qint64)
{
}

void ZuSocketFactory::socketFactoryRequestClose(ZuSocket* socket, int status, const QByteArray& message)
{
    QCBLWebSocketController* controller = socket->nativeHandle();
    if (!controller)
        return;
    const QByteArray copy(message.constData(), message.size());
    QMetaObject::invokeMethod(controller->socket(), "closeSocket", Qt::QueuedConnection, Q_ARG(int, status),
                              Q_ARG(QByteArray, copy));
}

void ZuSocketFactory::socketFactoryDispose(ZuSocket* socket)
{
    QCBLWebSocketController* controller = socket->nativeHandle();
    if (!controller)
        return;
    socket->setNativeHandle(nullptr);
    controller->shutdown();
    delete controller;
}
