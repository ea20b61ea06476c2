#pragma once

#include "ZuBlipCodec.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QString>

#include <deque>
#include <functional>

// Both ends of the message protocol over whole WebSocket messages, without
// the socket: frames in through receiveFrame, frames out through the send
// callback. Requests are numbered from 1 on each side; replies go to the
// handler given with their request. Everything the peer sends is checked:
// a frame that breaks the protocol or a limit fails the connection, and
// nothing of it reaches the handlers.
//
// Used on one thread.
class ZuBlipConnection
{
public:
    using SendFrame = std::function<void(const QByteArray& frame)>;
    using Handler = std::function<void(const ZuBlipMessage& message)>;

    struct Limits
    {
        // One frame as it comes, and as it inflates.
        int maxFrameBytes = 1 << 20;
        // One message: the largest attachment taken, with room for its
        // properties.
        qint64 maxMessageBytes = (qint64(32) << 20) + (qint64(1) << 20);
        // Every partly received message together.
        qint64 maxBufferedBytes = qint64(48) << 20;
        int maxOpenMessages = 64;
    };

    // Bytes of a frame body we send, and how much of a long incoming message
    // we take before acknowledging it (so the peer keeps sending).
    static constexpr int kFrameBodyBytes = 16384;
    static constexpr qint64 kAckBytes = 50000;

    explicit ZuBlipConnection(SendFrame send);
    ZuBlipConnection(SendFrame send, Limits limits);

    void setRequestHandler(Handler handler) { m_onRequest = std::move(handler); }

    // Sends a request; onReply gets its reply or error. A request without
    // a reply handler is sent as no-reply.
    quint64 sendRequest(ZuBlipMessage message, Handler onReply = Handler());
    // A reply whose body is longer than kQueuedReplyBytes (an attachment)
    // waits in a queue and goes out as sendQueuedFrames is called, so that
    // no single call frames megabytes.
    void sendReply(const ZuBlipMessage& request, ZuBlipMessage reply);
    static constexpr int kQueuedReplyBytes = 1 << 20;
    bool hasQueuedFrames() const { return !m_queued.empty(); }
    // Sends frames of the queued replies in order, about maxBytes of them.
    void sendQueuedFrames(qint64 maxBytes);
    void sendError(const ZuBlipMessage& request, const QByteArray& domain, int code, const QByteArray& text);

    // False when the frame breaks the protocol; error() says how, and every
    // later frame is refused.
    bool receiveFrame(const QByteArray& frame);
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Requests sent and not answered yet.
    int pendingReplies() const { return m_pending.size(); }
    // How long the request waiting longest has heard nothing of its reply
    // (0 when none waits). A frame of its reply counts, and so does
    // peerIsWorking: the peer asking for what it needs to answer.
    qint64 longestSilentWaitMs() const;
    void peerIsWorking();
    // The reply to request number is expected to be about this long: room
    // for it is made once, not grown as its frames come. Bounded by the
    // message limit.
    void expectReplyBytes(quint64 number, qint64 bytes);

    // Splits a message into frames as this end sends them; checksum carries
    // the running checksum of the direction.
    static QList<QByteArray> frames(const ZuBlipMessage& message, quint32* checksum);

private:
    struct Incoming
    {
        QByteArray data;
        qint64 unacknowledged = 0;
    };
    bool fail(const QString& error);
    void send(const ZuBlipMessage& message);
    bool deliver(ZuBlipMessage::Type type, int flags, quint64 number, QByteArray data);

    struct Queued
    {
        quint64 number = 0;
        int flags = 0;
        // The properties' length and the properties, then the body: kept
        // apart, so that a long body is never copied whole.
        QByteArray head;
        QByteArray body;
        qint64 at = 0;
    };
    std::deque<Queued> m_queued;
    SendFrame m_send;
    Limits m_limits;
    Handler m_onRequest;
    ZuBlipInflater m_inflater;
    qint64 m_bufferedBytes = 0;
    QHash<quint64, Handler> m_pending;
    // When each pending request last heard of its reply, on m_clock.
    QHash<quint64, qint64> m_heardAt;
    QHash<quint64, qint64> m_expectedBytes;
    QElapsedTimer m_clock;
    // Partly received messages by (type, number).
    QMap<QPair<int, quint64>, Incoming> m_incoming;
    quint64 m_nextNumber = 1;
    quint64 m_lastIncomingRequest = 0;
    quint32 m_sentChecksum = 0;
    quint32 m_receivedChecksum = 0;
    QString m_error;
};
