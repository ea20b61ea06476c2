#include "HostileHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>


namespace {
constexpr qint64 kStreamPiece = 64 * 1024;
}

HostileHttpServer::HostileHttpServer(QObject* parent)
    : QTcpServer(parent)
{
}

bool HostileHttpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString HostileHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

HostileHttpServer::Answer HostileHttpServer::json(int status, const QByteArray& body)
{
    Answer answer;
    answer.status = status;
    answer.extraHeaders = "Content-Type: application/json\r\n";
    answer.body = body;
    return answer;
}

void HostileHttpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
}

void HostileHttpServer::readRequest(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray headers = buffer.left(end + 2);
    const QList<QByteArray> words = headers.left(headers.indexOf("\r\n")).split(' ');
    if (words.size() < 2)
        return;
    const QByteArray route = words.at(0) + ' ' + words.at(1);
    // Answered once: a body arriving later changes nothing.
    if (buffer.startsWith("ANSWERED"))
        return;
    buffer = "ANSWERED";
    m_routes.append(route);
    const auto found = m_answers.constFind(route);
    if (found == m_answers.constEnd() || found->silent)
        return;
    send(socket, *found, headers);
}

void HostileHttpServer::send(QTcpSocket* socket, const Answer& answer, const QByteArray& headers)
{
    QByteArray body = answer.body;
    if (answer.echoHeaders)
        body += headers;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n" + answer.extraHeaders
                      + "Connection: close\r\n";
    if (answer.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (answer.announceLength)
        head += "Content-Length: " + QByteArray::number(body.size() + answer.streamedBytes) + "\r\n";
    head += "\r\n";
    socket->write(head);

    const bool chunked = answer.chunked;
    auto framed = [chunked](const QByteArray& data) {
        if (!chunked)
            return data;
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    };

    // The pieces of the body, then the streamed part, each on a timer tick
    // owned by the socket, so that nothing outlives the connection.
    struct Stream
    {
        QList<QByteArray> pieces;
        qint64 remaining = 0;
        bool streaming = false;
    };
    auto stream = std::make_shared<Stream>();
    const int count = qMax(1, answer.pieces);
    const int pieceSize = qMax(1, (body.size() + count - 1) / count);
    for (int at = 0; at < body.size(); at += pieceSize)
        stream->pieces.append(body.mid(at, pieceSize));
    stream->remaining = answer.streamedBytes;
    auto* timer = new QTimer(socket);
    timer->setInterval(answer.trickleMs);
    const QByteArray streamPiece(int(kStreamPiece), 'x');
    auto step = [this, socket, timer, stream, framed, chunked, streamPiece] {
        if (!stream->pieces.isEmpty()) {
            socket->write(framed(stream->pieces.takeFirst()));
            return;
        }
        if (!stream->streaming) {
            stream->streaming = true;
            timer->setInterval(1);
        }
        // The endless part goes out as the socket drains, never all at once.
        if (stream->remaining > 0) {
            if (socket->bytesToWrite() < kStreamPiece) {
                const qint64 n = qMin(stream->remaining, kStreamPiece);
                stream->remaining -= n;
                socket->write(framed(n == kStreamPiece ? streamPiece : streamPiece.left(int(n))));
                m_streamed += n;
            }
            return;
        }
        if (!timer->isActive())
            return;
        timer->stop();
        if (chunked)
            socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
    };
    connect(timer, &QTimer::timeout, socket, step);
    // As fast as the peer reads, once the body is out.
    if (answer.trickleMs == 0)
        connect(socket, &QTcpSocket::bytesWritten, socket, step);
    timer->start();
}
