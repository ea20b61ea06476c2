#pragma once

#include <QByteArray>
#include <QJsonObject>

// Cuts a byte stream into remote-control frames: a 4-byte little-endian
// length, then that many bytes of JSON text. The length comes from the
// network before anyone has accepted the peer, so it is checked against
// MaxFrameLength and the buffer never holds more than one largest frame.
// No socket in here: the connection feeds it and the fuzzer drives it.
class ZuFrameReader
{
public:
    static constexpr int HeaderSize = 4;
    // Far above any message of the protocol (a whole patch is a few kB).
    static constexpr int MaxFrameLength = 1 << 20;
    static constexpr int Capacity = HeaderSize + MaxFrameLength;

    enum Result { NeedMore, Frame, Invalid };

    // Room left in the buffer; callers read at most this much from the socket.
    int room() const { return Capacity - m_buffer.size(); }
    int buffered() const { return m_buffer.size(); }
    bool failed() const { return m_failed; }

    // False when the bytes do not fit in room(); that fails the reader like
    // an invalid length does.
    bool append(const QByteArray& bytes);

    // Cuts the frame at the head of the buffer. Frame: *object is the frame's
    // JSON object, empty when the text is not an object. Invalid: the length
    // is negative or above MaxFrameLength; the buffer is dropped and every
    // later call answers Invalid.
    Result next(QJsonObject* object);

    void clear();

    // Frame bytes for one object: length prefix and indented JSON.
    static QByteArray encode(const QJsonObject& object);

private:
    QByteArray m_buffer;
    bool m_failed = false;
};
