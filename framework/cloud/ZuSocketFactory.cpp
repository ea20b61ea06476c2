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
    controller->socket()->queueSend(QByteArray(bytes.constData(), bytes.size()));
}

void ZuSocketFactory::socketFactoryCompletedReceive(ZuSocket*, qint64)
{
}

void ZuSocketFactory::socketFactoryRequestClose(ZuSocket* socket, int status, const QByteArray& message)
{
    QCBLWebSocketController* controller = socket->nativeHandle();
    if (!controller)
        return;
    controller->socket()->queueClose(status, QByteArray(message.constData(), message.size()));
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
