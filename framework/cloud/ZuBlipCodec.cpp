#include "ZuBlipCodec.h"

#include <QString>

#include <array>

#include <zlib.h>

QByteArray ZuBlipMessage::property(const QByteArray& name) const
{
    for (const auto& property : properties) {
        if (property.first == name)
            return property.second;
    }
    return QByteArray();
}

bool ZuBlipMessage::hasProperty(const QByteArray& name) const
{
    for (const auto& property : properties) {
        if (property.first == name)
            return true;
    }
    return false;
}

void ZuBlipMessage::setProperty(const QByteArray& name, const QByteArray& value)
{
    for (auto& property : properties) {
        if (property.first == name) {
            property.second = value;
            return;
        }
    }
    properties.append({name, value});
}

void ZuBlipCodec::writeVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

bool ZuBlipCodec::readVarint(const QByteArray& in, int* position, quint64* value)
{
    quint64 result = 0;
    int pos = *position;
    for (int i = 0; i < kMaxVarintBytes; ++i, ++pos) {
        if (pos >= in.size())
            return false;
        const quint8 byte = quint8(in.at(pos));
        // The tenth byte holds the top bit only.
        if (i == kMaxVarintBytes - 1 && byte > 1)
            return false;
        result |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            // A zero last byte after the first is a longer form than needed.
            if (i > 0 && byte == 0)
                return false;
            *position = pos + 1;
            *value = result;
            return true;
        }
    }
    return false;
}

QByteArray ZuBlipCodec::encodeProperties(const QList<QPair<QByteArray, QByteArray>>& properties)
{
    QByteArray out;
    for (const auto& property : properties) {
        out.append(property.first);
        out.append('\0');
        out.append(property.second);
        out.append('\0');
    }
    return out;
}

namespace {

bool isUtf8(const QByteArray& bytes)
{
    // Round-tripping through UTF-16 changes ill-formed sequences.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

bool ZuBlipCodec::decodeProperties(const QByteArray& bytes, QList<QPair<QByteArray, QByteArray>>* properties)
{
    properties->clear();
    if (!bytes.isEmpty() && bytes.back() != '\0')
        return false;
    const QList<QByteArray> parts = bytes.split('\0');
    // split leaves one empty part after the final zero.
    const int count = parts.size() - 1;
    if (count % 2 != 0)
        return false;
    for (int i = 0; i < count; i += 2) {
        if (!isUtf8(parts[i]) || !isUtf8(parts[i + 1]))
            return false;
        properties->append({parts[i], parts[i + 1]});
    }
    return true;
}

quint32 ZuBlipCodec::crc32(quint32 crc, const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

bool ZuBlipCodec::isAck(int flags)
{
    const int type = flags & ZuBlipMessage::TypeMask;
    return type == ZuBlipMessage::AckRequest || type == ZuBlipMessage::AckResponse;
}

bool ZuBlipCodec::isKnownType(int type)
{
    return type == ZuBlipMessage::Request || type == ZuBlipMessage::Response || type == ZuBlipMessage::Error
        || type == ZuBlipMessage::AckRequest || type == ZuBlipMessage::AckResponse;
}

QByteArray ZuBlipCodec::encodeFrame(const Frame& frame)
{
    QByteArray out;
    writeVarint(out, frame.number);
    writeVarint(out, quint64(frame.flags));
    out.append(frame.body);
    if (!isAck(frame.flags)) {
        const quint32 c = frame.checksum;
        out.append(char(c >> 24));
        out.append(char(c >> 16));
        out.append(char(c >> 8));
        out.append(char(c));
    }
    return out;
}

bool ZuBlipCodec::decodeFrame(const QByteArray& bytes, Frame* frame)
{
    int position = 0;
    quint64 number = 0;
    quint64 flags = 0;
    if (!readVarint(bytes, &position, &number) || !readVarint(bytes, &position, &flags))
        return false;
    if (flags > 0x7F || !isKnownType(int(flags & ZuBlipMessage::TypeMask)))
        return false;
    frame->number = number;
    frame->flags = int(flags);
    frame->hasChecksum = !isAck(frame->flags);
    const int trailer = frame->hasChecksum ? 4 : 0;
    if (bytes.size() - position < trailer)
        return false;
    frame->body = bytes.mid(position, bytes.size() - position - trailer);
    frame->checksum = 0;
    if (frame->hasChecksum) {
        const int at = bytes.size() - 4;
        frame->checksum = (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
            | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
    }
    return true;
}

struct ZuBlipInflater::Stream
{
    z_stream z{};
    bool open = false;
};

ZuBlipInflater::ZuBlipInflater()
    : m_stream(std::make_unique<Stream>())
{
    // Raw deflate: no zlib header, no trailer.
    m_stream->open = inflateInit2(&m_stream->z, -MAX_WBITS) == Z_OK;
    m_failed = !m_stream->open;
}

ZuBlipInflater::~ZuBlipInflater()
{
    if (m_stream->open)
        inflateEnd(&m_stream->z);
}

bool ZuBlipInflater::inflateFrame(const QByteArray& compressed, int maxBytes, QByteArray* out)
{
    out->clear();
    if (m_failed)
        return false;
    static const char kFlushEnd[] = {'\x00', '\x00', '\xFF', '\xFF'};
    QByteArray in = compressed;
    in.append(kFlushEnd, sizeof kFlushEnd);

    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    char chunk[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        const int code = inflate(&z, Z_SYNC_FLUSH);
        const int produced = int(sizeof chunk - z.avail_out);
        if (code != Z_OK && code != Z_BUF_ERROR && code != Z_STREAM_END) {
            m_failed = true;
            return false;
        }
        if (out->size() + produced > maxBytes) {
            m_failed = true;
            return false;
        }
        out->append(chunk, produced);
        // A final block ends the sender's stream: what follows it is a new one.
        if (code == Z_STREAM_END && inflateReset(&z) != Z_OK) {
            m_failed = true;
            return false;
        }
        if (z.avail_in == 0 && z.avail_out != 0)
            return true;
        if (code == Z_BUF_ERROR && produced == 0) {
            // No progress with input left: the data is cut short.
            m_failed = true;
            return false;
        }
    }
}
