#include "KorvoTest.h"
#include "ZuBlipCodec.h"
#include "ZuBlipConnection.h"

#include <zlib.h>

// The message protocol's frames against the byte layouts of its published
// description, written out by hand here, so that the client and the gateway
// double cannot drift away from the protocol together.
class TestZuBlipCodec : public QObject
{
    Q_OBJECT

private slots:
    void varintsAreLittleEndianBase128_data();
    void varintsAreLittleEndianBase128();
    void malformedVarintsAreRefused_data();
    void malformedVarintsAreRefused();
    void requestFrameHasTheDocumentedLayout();
    void checksumRunsOnAcrossFrames();
    void longMessagesSpanFramesAndAreAcknowledged();
    void repliesReachTheirRequest();
    void compressedFramesInflateThroughOneContext();
    void bytesHeldAcrossOpenMessagesAreBounded();
    void framesThatBreakTheProtocolFailTheConnection_data();
    void framesThatBreakTheProtocolFailTheConnection();
};

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray bigEndian(quint32 value)
{
    return bytes({int(value >> 24) & 0xFF, int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF});
}

// A frame as the peer writes it: header, body, running checksum.
QByteArray peerFrame(quint64 number, int flags, const QByteArray& body, quint32* checksum)
{
    QByteArray out;
    ZuBlipCodec::writeVarint(out, number);
    ZuBlipCodec::writeVarint(out, quint64(flags));
    out.append(body);
    *checksum = ZuBlipCodec::crc32(*checksum, body);
    return out + bigEndian(*checksum);
}

// The peer's compressing side, as the protocol's description has it: raw
// deflate, one context for every frame, a sync flush after each, and the
// flush's closing 00 00 FF FF left out.
class PeerDeflater
{
public:
    PeerDeflater() { deflateInit2(&m_z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
    ~PeerDeflater() { deflateEnd(&m_z); }

    QByteArray frameData(const QByteArray& data)
    {
        QByteArray out(int(deflateBound(&m_z, uLong(data.size()))) + 64, '\0');
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_z.avail_in = uInt(data.size());
        m_z.next_out = reinterpret_cast<Bytef*>(out.data());
        m_z.avail_out = uInt(out.size());
        deflate(&m_z, Z_SYNC_FLUSH);
        out.resize(out.size() - int(m_z.avail_out));
        Q_ASSERT(out.endsWith(QByteArray("\x00\x00\xFF\xFF", 4)));
        out.chop(4);
        return out;
    }

private:
    z_stream m_z{};
};

// A compressed frame: the checksum runs over the uncompressed body.
QByteArray compressedFrame(quint64 number, int flags, const QByteArray& body, PeerDeflater* deflater,
                           quint32* checksum)
{
    QByteArray out;
    ZuBlipCodec::writeVarint(out, number);
    ZuBlipCodec::writeVarint(out, quint64(flags | ZuBlipMessage::Compressed));
    out.append(deflater->frameData(body));
    *checksum = ZuBlipCodec::crc32(*checksum, body);
    return out + bigEndian(*checksum);
}

// A message's first frame body: its properties and body.
QByteArray messageData(const QByteArray& profile, const QByteArray& body)
{
    const QByteArray properties = QByteArray("Profile\0", 8) + profile + QByteArray(1, '\0');
    QByteArray out;
    ZuBlipCodec::writeVarint(out, quint64(properties.size()));
    return out + properties + body;
}

} // namespace

void TestZuBlipCodec::varintsAreLittleEndianBase128_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("zero") << quint64(0) << bytes({0x00});
    QTest::newRow("one byte") << quint64(127) << bytes({0x7F});
    QTest::newRow("two bytes") << quint64(128) << bytes({0x80, 0x01});
    QTest::newRow("300") << quint64(300) << bytes({0xAC, 0x02});
    QTest::newRow("largest") << ~quint64(0) << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
}

void TestZuBlipCodec::varintsAreLittleEndianBase128()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, encoded);
    QByteArray out;
    ZuBlipCodec::writeVarint(out, value);
    QCOMPARE(out, encoded);
    int position = 0;
    quint64 read = 0;
    QVERIFY(ZuBlipCodec::readVarint(encoded + "x", &position, &read));
    QCOMPARE(read, value);
    QCOMPARE(position, encoded.size());
}

void TestZuBlipCodec::malformedVarintsAreRefused_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << bytes({0x80});
    QTest::newRow("overlong") << bytes({0x80, 0x00});
    QTest::newRow("overflowing tenth byte") << bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02});
    QTest::newRow("eleven bytes") << QByteArray(10, char(0x80)) + bytes({0x01});
}

void TestZuBlipCodec::malformedVarintsAreRefused()
{
    QFETCH(QByteArray, encoded);
    int position = 0;
    quint64 value = 0;
    QVERIFY(!ZuBlipCodec::readVarint(encoded, &position, &value));
    QCOMPARE(position, 0);
}

void TestZuBlipCodec::requestFrameHasTheDocumentedLayout()
{
    QList<QByteArray> sent;
    ZuBlipConnection connection([&](const QByteArray& frame) { sent.append(frame); });
    ZuBlipMessage message;
    message.setProperty("Profile", "getCheckpoint");
    message.setProperty("client", "c1");
    message.body = "{}";
    connection.sendRequest(message, [](const ZuBlipMessage&) {});

    const QByteArray properties("Profile\0getCheckpoint\0client\0c1\0", 32);
    const QByteArray body = bytes({0x20}) + properties + "{}";
    // Number 1, flags 0 (a request that wants a reply), then the body.
    const QByteArray expected = bytes({0x01, 0x00}) + body + bigEndian(ZuBlipCodec::crc32(0, body));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first(), expected);
    // The zlib CRC-32 of "123456789" is the standard check value.
    QCOMPARE(ZuBlipCodec::crc32(0, "123456789"), 0xCBF43926u);

    // Without a reply handler the request goes out no-reply (flag 0x20).
    connection.sendRequest(ZuBlipMessage());
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent.last().left(2), bytes({0x02, 0x20}));
}

void TestZuBlipCodec::checksumRunsOnAcrossFrames()
{
    QList<ZuBlipMessage> received;
    ZuBlipConnection connection([](const QByteArray&) {});
    connection.setRequestHandler([&](const ZuBlipMessage& m) { received.append(m); });
    quint32 checksum = 0;
    const QByteArray first = bytes({0x00}) + "a";
    const QByteArray second = bytes({0x00}) + "b";
    QVERIFY(connection.receiveFrame(peerFrame(1, ZuBlipMessage::NoReply, first, &checksum)));
    QVERIFY(connection.receiveFrame(peerFrame(2, ZuBlipMessage::NoReply, second, &checksum)));
    // The second checksum covers both bodies, not the second alone.
    QCOMPARE(checksum, ZuBlipCodec::crc32(0, first + second));
    QCOMPARE(received.size(), 2);
    QCOMPARE(received[1].body, QByteArray("b"));
    QVERIFY(received[1].noReply);

    // A frame that restarts the checksum is refused.
    quint32 fresh = 0;
    QVERIFY(!connection.receiveFrame(peerFrame(3, ZuBlipMessage::NoReply, second, &fresh)));
    QVERIFY(connection.error().contains("checksum"));
}

void TestZuBlipCodec::longMessagesSpanFramesAndAreAcknowledged()
{
    QList<QByteArray> sent;
    ZuBlipConnection sender([&](const QByteArray& frame) { sent.append(frame); });
    ZuBlipMessage message;
    message.setProperty("Profile", "rev");
    message.body = QByteArray(4 * ZuBlipConnection::kFrameBodyBytes + 7, 'x');
    sender.sendRequest(message);
    QCOMPARE(sent.size(), 5);
    for (int i = 0; i < sent.size(); ++i) {
        ZuBlipCodec::Frame frame;
        QVERIFY(ZuBlipCodec::decodeFrame(sent[i], &frame));
        QCOMPARE(frame.number, quint64(1));
        QCOMPARE(bool(frame.flags & ZuBlipMessage::MoreComing), i < sent.size() - 1);
    }

    QList<QByteArray> acks;
    QList<ZuBlipMessage> received;
    ZuBlipConnection receiver([&](const QByteArray& frame) { acks.append(frame); });
    receiver.setRequestHandler([&](const ZuBlipMessage& m) { received.append(m); });
    for (const QByteArray& frame : qAsConst(sent))
        QVERIFY(receiver.receiveFrame(frame));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().body, message.body);
    QCOMPARE(received.first().profile(), QByteArray("rev"));
    // After 50000 bytes an acknowledgement: number 1, type 4 with urgent and
    // no-reply, the byte count so far, no checksum.
    QCOMPARE(acks.size(), 1);
    QCOMPARE(acks.first().left(2), bytes({0x01, 0x34}));
    int position = 2;
    quint64 acknowledged = 0;
    QVERIFY(ZuBlipCodec::readVarint(acks.first(), &position, &acknowledged));
    QCOMPARE(position, acks.first().size());
    QVERIFY(acknowledged >= quint64(ZuBlipConnection::kAckBytes));
}

void TestZuBlipCodec::repliesReachTheirRequest()
{
    QList<QByteArray> sent;
    ZuBlipConnection client([&](const QByteArray& frame) { sent.append(frame); });
    ZuBlipConnection server([&](const QByteArray& frame) { QVERIFY(client.receiveFrame(frame)); });
    server.setRequestHandler([&](const ZuBlipMessage& request) {
        if (request.profile() == "ok") {
            ZuBlipMessage reply;
            reply.body = "fine";
            server.sendReply(request, reply);
        } else {
            server.sendError(request, "HTTP", 404, "missing");
        }
    });
    QList<ZuBlipMessage> replies;
    ZuBlipMessage ok;
    ok.setProperty("Profile", "ok");
    ZuBlipMessage missing;
    missing.setProperty("Profile", "other");
    client.sendRequest(ok, [&](const ZuBlipMessage& m) { replies.append(m); });
    client.sendRequest(missing, [&](const ZuBlipMessage& m) { replies.append(m); });
    QCOMPARE(client.pendingReplies(), 2);
    for (const QByteArray& frame : QList<QByteArray>(sent))
        QVERIFY(server.receiveFrame(frame));
    QCOMPARE(replies.size(), 2);
    QCOMPARE(replies[0].type, ZuBlipMessage::Response);
    QCOMPARE(replies[0].body, QByteArray("fine"));
    QCOMPARE(replies[1].type, ZuBlipMessage::Error);
    QCOMPARE(replies[1].property("Error-Domain"), QByteArray("HTTP"));
    QCOMPARE(replies[1].property("Error-Code"), QByteArray("404"));
    QCOMPARE(client.pendingReplies(), 0);
}

void TestZuBlipCodec::compressedFramesInflateThroughOneContext()
{
    QList<ZuBlipMessage> received;
    ZuBlipConnection connection([](const QByteArray&) {});
    connection.setRequestHandler([&](const ZuBlipMessage& m) { received.append(m); });
    PeerDeflater deflater;
    quint32 checksum = 0;
    const QByteArray changes = "[[1,\"p1\",\"1-aaaa\"],[2,\"p2\",\"1-bbbb\"],[3,\"p3\",\"1-cccc\"]]";
    const QByteArray first = compressedFrame(1, 0, messageData("changes", changes), &deflater, &checksum);
    // The second repeats the first: it is short only because the context
    // remembers, so it inflates only through the same context.
    const QByteArray second = compressedFrame(2, 0, messageData("changes", changes), &deflater, &checksum);
    QVERIFY(second.size() < first.size() / 2);
    QVERIFY2(connection.receiveFrame(first), qPrintable(connection.error()));
    QVERIFY2(connection.receiveFrame(second), qPrintable(connection.error()));
    // An uncompressed frame between compressed ones carries the checksum on.
    QVERIFY(connection.receiveFrame(peerFrame(3, 0, messageData("norev", "x"), &checksum)));
    QVERIFY(connection.receiveFrame(compressedFrame(4, 0, messageData("rev", "{}"), &deflater, &checksum)));
    QCOMPARE(received.size(), 4);
    QCOMPARE(received[0].profile(), QByteArray("changes"));
    QCOMPARE(received[1].body, changes);
    QCOMPARE(received[3].profile(), QByteArray("rev"));

    // Data that inflates past one frame's limit, or is not deflate at all,
    // fails the connection.
    ZuBlipConnection bomb([](const QByteArray&) {});
    PeerDeflater zeros;
    quint32 fresh = 0;
    QVERIFY(!bomb.receiveFrame(compressedFrame(1, 0, QByteArray(2 << 20, '\0'), &zeros, &fresh)));
    QVERIFY(bomb.error().contains("limit"));
}

void TestZuBlipCodec::bytesHeldAcrossOpenMessagesAreBounded()
{
    ZuBlipConnection::Limits limits;
    limits.maxBufferedBytes = 10000;
    ZuBlipConnection connection([](const QByteArray&) {}, limits);
    quint32 checksum = 0;
    // Each message alone is well within its limit; together they are not.
    for (quint64 number = 1; number <= 2; ++number)
        QVERIFY(connection.receiveFrame(peerFrame(number, ZuBlipMessage::MoreComing, QByteArray(4000, 'x'), &checksum)));
    QVERIFY(!connection.receiveFrame(peerFrame(3, ZuBlipMessage::MoreComing, QByteArray(4000, 'x'), &checksum)));
    QVERIFY(connection.error().contains("size limit"));

    // A message that completes gives its bytes back.
    ZuBlipConnection finishing([](const QByteArray&) {}, limits);
    quint32 sum = 0;
    for (quint64 number = 1; number <= 5; ++number)
        QVERIFY2(finishing.receiveFrame(peerFrame(number, ZuBlipMessage::NoReply, messageData("x", QByteArray(4000, 'y')), &sum)),
                 qPrintable(finishing.error()));
}

void TestZuBlipCodec::framesThatBreakTheProtocolFailTheConnection_data()
{
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QString>("error");

    auto one = [](quint64 number, int flags, const QByteArray& body) {
        quint32 checksum = 0;
        return QList<QByteArray>{peerFrame(number, flags, body, &checksum)};
    };
    const QByteArray empty = bytes({0x00});
    QTest::newRow("no header") << QList<QByteArray>{QByteArray()} << "malformed";
    QTest::newRow("no checksum") << QList<QByteArray>{bytes({0x01, 0x00, 0x00})} << "malformed";
    QTest::newRow("unknown type") << one(1, 3, empty) << "malformed";
    QTest::newRow("unknown flag") << one(1, 0x80, empty) << "malformed";
    QTest::newRow("compressed, not deflate") << one(1, ZuBlipMessage::Compressed, bytes({0xFF, 0xFF})) << "compressed";
    QTest::newRow("request out of sequence") << one(2, 0, empty) << "out of sequence";
    QTest::newRow("reply to nothing") << one(1, ZuBlipMessage::Response, empty) << "reply to no request";
    QTest::newRow("properties past the end") << one(1, 0, bytes({0x10}) + "ab") << "properties";
    QTest::newRow("unterminated property") << one(1, 0, bytes({0x03}) + "a\0b") << "properties";
    QTest::newRow("odd properties") << one(1, 0, bytes({0x02}) + QByteArray("a\0", 2)) << "properties";
    QTest::newRow("invalid UTF-8") << one(1, 0, bytes({0x04, 0xC3, 0x00, 0x61, 0x00})) << "properties";
    QTest::newRow("oversized frame") << one(1, 0, empty + QByteArray(1 << 20, 'x')) << "limit";
    QTest::newRow("bad ack") << QList<QByteArray>{bytes({0x01, 0x04, 0x80})} << "acknowledgement";

    QList<QByteArray> open;
    quint32 checksum = 0;
    for (int i = 1; i <= 65; ++i)
        open.append(peerFrame(quint64(i), ZuBlipMessage::MoreComing, empty, &checksum));
    QTest::newRow("too many open messages") << open << "too many";
}

void TestZuBlipCodec::framesThatBreakTheProtocolFailTheConnection()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QString, error);
    int delivered = 0;
    ZuBlipConnection connection([](const QByteArray&) {});
    connection.setRequestHandler([&](const ZuBlipMessage&) { ++delivered; });
    bool accepted = true;
    for (const QByteArray& frame : frames)
        accepted = connection.receiveFrame(frame) && accepted;
    QVERIFY(!accepted);
    QVERIFY(connection.failed());
    QVERIFY2(connection.error().contains(error), qPrintable(connection.error()));
    QCOMPARE(delivered, 0);
    // Once failed, a good frame is refused as well.
    quint32 checksum = 0;
    QVERIFY(!connection.receiveFrame(peerFrame(1, 0, bytes({0x00}), &checksum)));
}

KORVO_TEST_MAIN(TestZuBlipCodec)
#include "tst_zublipcodec.moc"
