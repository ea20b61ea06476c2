#pragma once

#include "ZuSocketFactory.h"

#include <QObject>
#include <QThread>

class QCBLWebSocket;
class ZuSocket;

// One thread and the replication web socket that lives on it.
class QCBLWebSocketController : public QObject
{
    Q_OBJECT

public:
    QCBLWebSocketController(ZuSocket* socket, const ZuSocketAddress& address, const QJsonObject& options);
    ~QCBLWebSocketController() override;

    QCBLWebSocket* socket() const { return m_socket; }
    QThread* thread() { return &m_thread; }

    // Closes the socket on its thread and waits for the thread to end; the
    // socket is deleted there, and socket() is null from then on.
    void shutdown();

private:
    QThread m_thread;
    QCBLWebSocket* m_socket;
};
