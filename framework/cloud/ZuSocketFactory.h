#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class ZuSocket;

// Where a replication socket connects.
struct ZuSocketAddress
{
    QString scheme;
    QString hostname;
    quint16 port = 0;
    QString path;
};

// The calls a replicator makes to open, feed, close and dispose of its web
// sockets. Each socket gets a QCBLWebSocketController with a thread of its
// own; these calls only post to that thread (dispose waits for it to end),
// so they may be made from any thread, but never while holding a lock that
// the socket's reports take.
class ZuSocketFactory
{
public:
    // Option keys: "headers" (name to value), "auth" ("type", "username",
    // "password"), "cookies" (one header value) and the offered protocols.
    static const char kOptionWSProtocols[];

    static void socketFactoryOpen(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options);
    static void socketFactoryWrite(ZuSocket* socket, const QByteArray& bytes);
    static void socketFactoryCompletedReceive(ZuSocket* socket, qint64 bytes);
    static void socketFactoryRequestClose(ZuSocket* socket, int status, const QByteArray& message);
    static void socketFactoryDispose(ZuSocket* socket);
};
