// Feeds arbitrary bytes, cut into frames, to one end of the replication
// message protocol, which answers every request it gets. A frame whose first
// byte is odd has its checksum put right first, so that the fuzzer gets past
// the checksum into message assembly and the properties.
#include "ZuBlipCodec.h"
#include "ZuBlipConnection.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZuBlipConnection::Limits limits;
    limits.maxFrameBytes = 4096;
    limits.maxMessageBytes = 16384;
    limits.maxOpenMessages = 8;
    qint64 sentBytes = 0;
    ZuBlipConnection connection([&](const QByteArray& frame) { sentBytes += frame.size(); }, limits);
    connection.setRequestHandler([&](const ZuBlipMessage& request) {
        check(request.type == ZuBlipMessage::Request);
        check(request.body.size() <= limits.maxMessageBytes);
        ZuBlipMessage reply;
        reply.body = request.property("Profile");
        connection.sendReply(request, reply);
    });
    // Some requests of our own, so that replies have something to answer.
    for (int i = 0; i < 3; ++i)
        connection.sendRequest(ZuBlipMessage(), [](const ZuBlipMessage& reply) { check(reply.isReply()); });

    quint32 checksum = 0;
    size_t at = 0;
    while (at + 2 <= size) {
        const bool fixChecksum = data[at] & 1;
        const size_t length = data[at + 1];
        at += 2;
        QByteArray frame(reinterpret_cast<const char*>(data + at), int(qMin(length, size - at)));
        at += size_t(frame.size());
        ZuBlipCodec::Frame decoded;
        if (fixChecksum && ZuBlipCodec::decodeFrame(frame, &decoded) && decoded.hasChecksum) {
            const quint32 running = ZuBlipCodec::crc32(checksum, decoded.body);
            for (int i = 0; i < 4; ++i)
                frame[frame.size() - 4 + i] = char(running >> (24 - 8 * i));
        }
        const bool accepted = connection.receiveFrame(frame);
        if (ZuBlipCodec::decodeFrame(frame, &decoded) && decoded.hasChecksum)
            checksum = ZuBlipCodec::crc32(checksum, decoded.body);
        if (!accepted) {
            check(connection.failed());
            break;
        }
    }
    return 0;
}
