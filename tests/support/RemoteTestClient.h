#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTcpSocket>

// A raw remote-control peer for tests: connects over loopback, sends frames or
// arbitrary bytes, and collects the frames it receives with its own parser.
class RemoteTestClient : public QObject
{
    Q_OBJECT

public:
    struct Received
    {
        QJsonObject object;
        QByteArray text;  // the JSON text as it came
        qint64 atMs = 0;  // client clock when it arrived
    };

    explicit RemoteTestClient(QObject* parent = nullptr);

    bool connectTo(quint16 port);
    QTcpSocket* socket() { return &m_socket; }

    static QByteArray frame(const QByteArray& text);
    static QByteArray frame(const QJsonObject& object);
    static QByteArray lengthPrefix(qint32 length);
    void send(const QByteArray& bytes);
    void sendObject(const QJsonObject& object) { send(frame(object)); }

    QList<Received> received() const { return m_received; }
    // Received objects whose "ping" key is present.
    QList<Received> pings() const;
    bool waitForFrames(int count, int timeoutMs = 5000);
    bool waitForPings(int count, int timeoutMs = 5000);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitForClose(int timeoutMs = 5000);

private:
    void readAll();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QList<Received> m_received;
    QElapsedTimer m_clock;
};
