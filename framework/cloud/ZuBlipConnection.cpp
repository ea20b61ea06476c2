#include "ZuBlipConnection.h"

ZuBlipConnection::ZuBlipConnection(SendFrame send)
    : ZuBlipConnection(std::move(send), Limits())
{
}

ZuBlipConnection::ZuBlipConnection(SendFrame send, Limits limits)
    : m_send(std::move(send))
    , m_limits(limits)
{
    m_clock.start();
}

qint64 ZuBlipConnection::longestSilentWaitMs() const
{
    qint64 longest = 0;
    const qint64 now = m_clock.elapsed();
    for (const qint64 heard : m_heardAt)
        longest = qMax(longest, now - heard);
    return longest;
}

void ZuBlipConnection::expectReplyBytes(quint64 number, qint64 bytes)
{
    if (m_pending.contains(number) && bytes > 0)
        m_expectedBytes.insert(number, qMin(bytes, m_limits.maxMessageBytes));
}

void ZuBlipConnection::peerIsWorking()
{
    const qint64 now = m_clock.elapsed();
    for (qint64& heard : m_heardAt)
        heard = now;
}

QList<QByteArray> ZuBlipConnection::frames(const ZuBlipMessage& message, quint32* checksum)
{
    const QByteArray properties = ZuBlipCodec::encodeProperties(message.properties);
    QByteArray data;
    ZuBlipCodec::writeVarint(data, quint64(properties.size()));
    data.append(properties);
    data.append(message.body);

    int flags = message.type;
    if (message.noReply)
        flags |= ZuBlipMessage::NoReply;
    if (message.urgent)
        flags |= ZuBlipMessage::Urgent;
    QList<QByteArray> out;
    for (int at = 0; at < data.size() || out.isEmpty(); at += kFrameBodyBytes) {
        ZuBlipCodec::Frame frame;
        frame.number = message.number;
        frame.body = data.mid(at, kFrameBodyBytes);
        frame.flags = flags | (at + kFrameBodyBytes < data.size() ? ZuBlipMessage::MoreComing : 0);
        *checksum = ZuBlipCodec::crc32(*checksum, frame.body);
        frame.checksum = *checksum;
        out.append(ZuBlipCodec::encodeFrame(frame));
    }
    return out;
}

void ZuBlipConnection::send(const ZuBlipMessage& message)
{
    if (failed())
        return;
    for (const QByteArray& frame : frames(message, &m_sentChecksum))
        m_send(frame);
}

quint64 ZuBlipConnection::sendRequest(ZuBlipMessage message, Handler onReply)
{
    message.type = ZuBlipMessage::Request;
    message.number = m_nextNumber++;
    message.noReply = !onReply;
    if (onReply) {
        m_pending.insert(message.number, std::move(onReply));
        m_heardAt.insert(message.number, m_clock.elapsed());
    }
    send(message);
    return message.number;
}

void ZuBlipConnection::sendReply(const ZuBlipMessage& request, ZuBlipMessage reply)
{
    if (request.noReply)
        return;
    reply.type = ZuBlipMessage::Response;
    reply.number = request.number;
    reply.noReply = false;
    if (reply.body.size() <= kQueuedReplyBytes) {
        send(reply);
        return;
    }
    if (failed())
        return;
    Queued queued;
    queued.number = reply.number;
    queued.flags = reply.type | (reply.urgent ? ZuBlipMessage::Urgent : 0);
    const QByteArray properties = ZuBlipCodec::encodeProperties(reply.properties);
    ZuBlipCodec::writeVarint(queued.head, quint64(properties.size()));
    queued.head.append(properties);
    queued.body = reply.body;
    m_queued.push_back(std::move(queued));
}

void ZuBlipConnection::sendQueuedFrames(qint64 maxBytes)
{
    // Frames of other messages may go between these: each frame carries
    // the running checksum of the moment it is sent.
    for (qint64 sent = 0; sent < maxBytes && !m_queued.empty() && !failed();) {
        Queued& queued = m_queued.front();
        ZuBlipCodec::Frame frame;
        frame.number = queued.number;
        const qint64 total = queued.head.size() + qint64(queued.body.size());
        const int take = int(qMin<qint64>(kFrameBodyBytes, total - queued.at));
        frame.body.reserve(take);
        if (queued.at < queued.head.size())
            frame.body.append(queued.head.mid(int(queued.at), take));
        const qint64 fromBody = qMax<qint64>(0, queued.at - queued.head.size());
        frame.body.append(queued.body.constData() + fromBody, take - frame.body.size());
        queued.at += frame.body.size();
        const bool more = queued.at < total;
        frame.flags = queued.flags | (more ? ZuBlipMessage::MoreComing : 0);
        m_sentChecksum = ZuBlipCodec::crc32(m_sentChecksum, frame.body);
        frame.checksum = m_sentChecksum;
        sent += frame.body.size();
        m_send(ZuBlipCodec::encodeFrame(frame));
        if (!more)
            m_queued.pop_front();
    }
}

void ZuBlipConnection::sendError(const ZuBlipMessage& request, const QByteArray& domain, int code,
                                 const QByteArray& text)
{
    if (request.noReply)
        return;
    ZuBlipMessage error;
    error.type = ZuBlipMessage::Error;
    error.number = request.number;
    error.setProperty("Error-Domain", domain);
    error.setProperty("Error-Code", QByteArray::number(code));
    error.body = text;
    send(error);
}

bool ZuBlipConnection::fail(const QString& error)
{
    if (m_error.isEmpty())
        m_error = error;
    m_incoming.clear();
    m_bufferedBytes = 0;
    m_pending.clear();
    m_heardAt.clear();
    m_expectedBytes.clear();
    m_queued.clear();
    return false;
}

bool ZuBlipConnection::receiveFrame(const QByteArray& bytes)
{
    if (failed())
        return false;
    if (bytes.size() > m_limits.maxFrameBytes)
        return fail(QString("frame of %1 bytes is over the limit").arg(bytes.size()));
    ZuBlipCodec::Frame frame;
    if (!ZuBlipCodec::decodeFrame(bytes, &frame))
        return fail("malformed frame");
    const ZuBlipMessage::Type type = frame.type();
    if (ZuBlipCodec::isAck(frame.flags)) {
        // Flow control only: this end never waits for acknowledgements.
        int position = 0;
        quint64 count = 0;
        if (!ZuBlipCodec::readVarint(frame.body, &position, &count) || position != frame.body.size())
            return fail("malformed acknowledgement");
        return true;
    }
    if (frame.flags & ZuBlipMessage::Compressed) {
        QByteArray inflated;
        if (!m_inflater.inflateFrame(frame.body, m_limits.maxFrameBytes, &inflated))
            return fail("compressed frame does not inflate within the limit");
        frame.body = inflated;
    }
    m_receivedChecksum = ZuBlipCodec::crc32(m_receivedChecksum, frame.body);
    if (frame.checksum != m_receivedChecksum)
        return fail("frame checksum does not match");

    const QPair<int, quint64> key(type == ZuBlipMessage::Request ? 0 : 1, frame.number);
    auto open = m_incoming.find(key);
    if (open == m_incoming.end()) {
        if (type == ZuBlipMessage::Request) {
            if (frame.number != m_lastIncomingRequest + 1)
                return fail(QString("request number %1 out of sequence").arg(frame.number));
            m_lastIncomingRequest = frame.number;
        } else if (!m_pending.contains(frame.number)) {
            return fail(QString("reply to no request (%1)").arg(frame.number));
        }
        if (m_incoming.size() >= m_limits.maxOpenMessages)
            return fail("too many messages at once");
        open = m_incoming.insert(key, Incoming());
        if (type != ZuBlipMessage::Request)
            open->data.reserve(int(m_expectedBytes.take(frame.number)) + kFrameBodyBytes);
    }
    if (type != ZuBlipMessage::Request && m_heardAt.contains(frame.number))
        m_heardAt[frame.number] = m_clock.elapsed();
    if (open->data.size() + qint64(frame.body.size()) > m_limits.maxMessageBytes)
        return fail("message over the size limit");
    if (m_bufferedBytes + frame.body.size() > m_limits.maxBufferedBytes)
        return fail("messages at once over the size limit");
    open->data.append(frame.body);
    m_bufferedBytes += frame.body.size();
    open->unacknowledged += frame.body.size();

    if (frame.flags & ZuBlipMessage::MoreComing) {
        if (open->unacknowledged >= kAckBytes) {
            open->unacknowledged = 0;
            ZuBlipCodec::Frame ack;
            ack.number = frame.number;
            ack.flags = (type == ZuBlipMessage::Request ? ZuBlipMessage::AckRequest : ZuBlipMessage::AckResponse)
                | ZuBlipMessage::Urgent | ZuBlipMessage::NoReply;
            ZuBlipCodec::writeVarint(ack.body, quint64(open->data.size()));
            m_send(ZuBlipCodec::encodeFrame(ack));
        }
        return true;
    }
    // Moved, not copied: a message may be an attachment of 32 MiB.
    QByteArray data = std::move(open->data);
    m_bufferedBytes -= data.size();
    m_incoming.erase(open);
    return deliver(type, frame.flags, frame.number, std::move(data));
}

bool ZuBlipConnection::deliver(ZuBlipMessage::Type type, int flags, quint64 number, QByteArray data)
{
    int position = 0;
    quint64 length = 0;
    if (!ZuBlipCodec::readVarint(data, &position, &length) || length > quint64(data.size() - position))
        return fail("malformed message properties");
    ZuBlipMessage message;
    message.type = type;
    message.number = number;
    message.noReply = flags & ZuBlipMessage::NoReply;
    message.urgent = flags & ZuBlipMessage::Urgent;
    if (!ZuBlipCodec::decodeProperties(data.mid(position, int(length)), &message.properties))
        return fail("malformed message properties");
    data.remove(0, position + int(length));
    message.body = std::move(data);

    if (type == ZuBlipMessage::Request) {
        if (m_onRequest)
            m_onRequest(message);
        return !failed();
    }
    m_heardAt.remove(number);
    m_expectedBytes.remove(number);
    const Handler handler = m_pending.take(number);
    if (handler)
        handler(message);
    return !failed();
}
