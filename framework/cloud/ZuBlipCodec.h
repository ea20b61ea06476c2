#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

// One message of the gateway's message protocol: a number, a type, flags,
// properties (UTF-8 key and value pairs, in order) and a body.
struct ZuBlipMessage
{
    enum Type { Request = 0, Response = 1, Error = 2, AckRequest = 4, AckResponse = 5 };
    enum Flag { TypeMask = 0x07, Compressed = 0x08, Urgent = 0x10, NoReply = 0x20, MoreComing = 0x40 };

    quint64 number = 0;
    Type type = Request;
    bool noReply = false;
    bool urgent = false;
    QList<QPair<QByteArray, QByteArray>> properties;
    QByteArray body;

    QByteArray property(const QByteArray& name) const;
    bool hasProperty(const QByteArray& name) const;
    void setProperty(const QByteArray& name, const QByteArray& value);
    // The request's name, its "Profile" property.
    QByteArray profile() const { return property("Profile"); }
    bool isReply() const { return type == Response || type == Error; }
};

// The inflating half of a compressed direction: one raw-deflate context for
// the connection's life, fed one frame body at a time. The sender flushes
// after each frame and leaves out the flush's closing 00 00 FF FF, which is
// put back here.
class ZuBlipInflater
{
public:
    ZuBlipInflater();
    ~ZuBlipInflater();
    ZuBlipInflater(const ZuBlipInflater&) = delete;
    ZuBlipInflater& operator=(const ZuBlipInflater&) = delete;

    // The frame's data, or false for data that is not deflate or that
    // would inflate past maxBytes; the context is then spent.
    bool inflateFrame(const QByteArray& compressed, int maxBytes, QByteArray* out);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    bool m_failed = false;
};

// The byte layouts of the protocol, in one place:
// - a frame is varint(message number), varint(flags), the frame body and,
//   except on acknowledgements, a 4-byte big-endian checksum;
// - the first frame body of a message starts with varint(length of the
//   properties) and the properties, each key and value ended by a zero byte;
//   the message body follows and may continue in later frames (MoreComing);
// - the checksum is the CRC-32 (the zlib polynomial) of every non-ack frame
//   body sent in one direction so far, carried on from frame to frame, and
//   always of the uncompressed bytes;
// - a compressed frame's body (flag 0x08) is raw deflate, see
//   ZuBlipInflater;
// - an acknowledgement's body is varint(bytes of the message received).
// Varints are unsigned LEB128, at most ten bytes.
class ZuBlipCodec
{
public:
    static constexpr int kMaxVarintBytes = 10;

    static void writeVarint(QByteArray& out, quint64 value);
    // Reads at *position and advances it; false for a truncated, overlong or
    // overflowing varint.
    static bool readVarint(const QByteArray& in, int* position, quint64* value);

    static QByteArray encodeProperties(const QList<QPair<QByteArray, QByteArray>>& properties);
    // False unless the bytes are whole pairs of zero-ended UTF-8 texts.
    static bool decodeProperties(const QByteArray& bytes, QList<QPair<QByteArray, QByteArray>>* properties);

    static quint32 crc32(quint32 crc, const QByteArray& bytes);

    struct Frame
    {
        quint64 number = 0;
        int flags = 0;
        QByteArray body;
        quint32 checksum = 0;
        bool hasChecksum = false;
        ZuBlipMessage::Type type() const { return ZuBlipMessage::Type(flags & ZuBlipMessage::TypeMask); }
    };
    // Frame layout above; acks carry no checksum.
    static QByteArray encodeFrame(const Frame& frame);
    // False for a frame too short for its header or checksum, or with an
    // unknown type or flag.
    static bool decodeFrame(const QByteArray& bytes, Frame* frame);
    static bool isAck(int flags);
    static bool isKnownType(int type);
};
