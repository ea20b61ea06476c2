#pragma once

#include "ZuFrameReader.h"

#include <QAbstractSocket>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

// One link to a companion application over TCP. Outgoing objects are queued
// as frames and written on a 1 ms timer; incoming frames are cut on the same
// timer (at most 64 per tick) and handed out through incomingData. Pings go
// out every 500 ms and the peer's pongs give the latency. GUI thread only.
class ZuConnection : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(float latency READ latency WRITE setLatency NOTIFY latencyChanged)
    Q_PROPERTY(float version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(int type READ type CONSTANT)

public:
    enum Type { Wireless = 0, Wired = 1 };
    Q_ENUM(Type)

    static constexpr int MaxFramesPerTick = 64;
    static constexpr int MaxLatencySamples = 20;
    static constexpr int PingIntervalMs = 500;
    // A peer's name is shown in a line of the interface and echoed in every
    // ping: anything longer is cut.
    static constexpr int MaxNameLength = 64;
    // Bytes written but not yet taken by the peer; past this the peer is not
    // reading and is closed.
    static constexpr qint64 MaxUnsentBytes = 1 << 20;
    // How long the rest of a started frame may take to arrive.
    static constexpr int FrameTimeoutMs = 10000;

    // Takes ownership of socket (may be null).
    explicit ZuConnection(const QString& name = QString(), const QString& address = QString(),
                          int port = 0, QTcpSocket* socket = nullptr, int type = Wired,
                          QObject* parent = nullptr);
    ~ZuConnection() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    bool active() const { return m_active; }
    void setActive(bool active);
    float latency() const { return m_latency; }
    // Adds one latency sample in milliseconds.
    void setLatency(float ms);
    float version() const { return m_version; }
    void setVersion(float version);
    int type() const { return m_type; }
    QString address() const { return m_address; }
    int port() const { return m_port; }
    QTcpSocket* socket() const { return m_socket; }
    QList<qint32> latencySamples() const { return m_latencySamples; }
    // Queued frames and bytes the socket still holds.
    qint64 unsentBytes() const;
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }

    void activate();
    void deactivate();
    // Writes the ping message now and starts timing its pong.
    void sendPing();

signals:
    void connected();
    void disconnected();
    void incomingData(const QJsonObject& message);
    void nameChanged();
    void latencyChanged();
    void activeChanged();
    void versionChanged();
    void socketTimeoutError();

public slots:
    void write(const QJsonObject& message, bool urgent);
    void write(const QJsonObject& message);
    void terminate();
    void readyRead();
    void error(QAbstractSocket::SocketError socketError);

protected:
    // Bytes as they came off the socket.
    void receive(const QByteArray& bytes);
    // One tick's worth of incoming frames.
    void cutFrames();

private:
    void tick();
    // The pump runs every millisecond while there is something to send or
    // read, and otherwise sleeps until the next ping is due.
    void schedule();
    void wake();
    void connectSocket();
    void disconnectSocket();
    void pullFromSocket();
    void handleLinkMessage(const QJsonObject& message);
    void addLatencySample(qint64 ms);
    void dropPeer(const char* why);
    void watchPartialFrame();

    ZuFrameReader m_readBuffer;
    QTcpSocket* m_socket = nullptr;
    QString m_name;
    QString m_address;
    QElapsedTimer m_latencyWatch;
    QElapsedTimer m_pingWatch;
    QList<qint32> m_latencySamples;
    QByteArrayList m_writeQueue;
    qint64 m_queuedBytes = 0;
    // Runs while the read buffer holds part of a frame.
    QElapsedTimer m_partialFrameWatch;
    int m_frameTimeoutMs = FrameTimeoutMs;
    int m_type = Wired;
    int m_port = 0;
    float m_latency = 0.0f;
    bool m_active = false;
    float m_version = 0.0f;
    QTimer* m_timer = nullptr;
};
