#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>

#include <atomic>

class QTcpSocket;

// A plain HTTP service on 127.0.0.1 that answers as a broken or hostile one
// would: any status and body, nothing at all, a body past any sensible size,
// a body that trickles in, or the request's own headers echoed back. One
// request per connection; routes are "METHOD /path", and a route without an
// answer is silent.
class HostileHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray extraHeaders; // whole lines, each ending in "\r\n"
        QByteArray body;
        bool silent = false;
        // The request's header lines, appended to the body.
        bool echoHeaders = false;
        // After the body, this many more bytes of 'x', in 64 KiB pieces.
        qint64 streamedBytes = 0;
        // Announce the full length in Content-Length; else the end of the
        // connection ends the body.
        bool announceLength = true;
        // The body in this many pieces, one every trickleMs.
        int pieces = 1;
        int trickleMs = 0;
        // Every piece as a chunk of a chunked body (no Content-Length).
        bool chunked = false;
    };

    explicit HostileHttpServer(QObject* parent = nullptr);
    bool start();
    QString url() const;

    void answer(const QByteArray& route, const Answer& answer) { m_answers.insert(route, answer); }
    static Answer json(int status, const QByteArray& body);
    // Every route that was asked for, in order.
    QList<QByteArray> routes() const { return m_routes; }
    int count(const QByteArray& route) const { return m_routes.count(route); }
    // Bytes of the streamed part written so far, on every connection; read
    // from any thread.
    qint64 streamed() const { return m_streamed; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void readRequest(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Answer& answer, const QByteArray& headers);

    QHash<QByteArray, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QByteArray> m_routes;
    std::atomic<qint64> m_streamed{0};
};
