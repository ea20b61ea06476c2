#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

class QCBLWebSocketController;

// How a replication socket ended: no error, or a code in a domain (the
// WebSocket domain carries close codes; 1006 is a dropped connection).
struct ZuSocketError
{
    enum Domain { NoDomain = 0, WebSocketDomain = 6 };

    int domain = NoDomain;
    int code = 0;
    QString message;

    bool isError() const { return domain != NoDomain; }
    static ZuSocketError make(int domain, int code, const QString& message) { return {domain, code, message}; }
};

// What a socket reports to its replicator. Called on the socket's thread.
class ZuSocketDelegate
{
public:
    virtual ~ZuSocketDelegate() = default;
    virtual void socketOpened() = 0;
    virtual void socketReceived(const QByteArray& message) = 0;
    virtual void socketCompletedWrite(qint64 bytes) = 0;
    virtual void socketClosed(const ZuSocketError& error) = 0;
};

// The replicator's side of one web socket: the controller that carries it
// (the native handle) and the delegate that hears from it. The reports run
// on the socket's thread; detach() (any thread) waits for a report under way
// and stops the later ones, so the delegate can go away.
class ZuSocket
{
public:
    explicit ZuSocket(ZuSocketDelegate* delegate);

    QCBLWebSocketController* nativeHandle() const { return m_handle.load(); }
    void setNativeHandle(QCBLWebSocketController* handle) { m_handle.store(handle); }

    void opened();
    void received(const QByteArray& message);
    void completedWrite(qint64 bytes);
    void closed(const ZuSocketError& error);

    void detach();

private:
    std::mutex m_mutex;
    ZuSocketDelegate* m_delegate = nullptr;
    std::atomic<QCBLWebSocketController*> m_handle{nullptr};
};
