#include "FakeSyncGateway.h"
#include "KorvoTest.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QWebSocket>

#include <zlib.h>

// The gateway double seen from a client written here by hand, byte by
// byte, so that the program's own client (which the double's other users
// test) is not what checks the double.

namespace {

const char kCookie[] = "SyncGatewaySession=session-1-secret";
const char kProtocols[] = "BLIP_3+CBMobile_3,BLIP_3+CBMobile_2";
enum { MSG = 0, RPY = 1, ERR = 2, Compressed = 0x08, NoReply = 0x20, MoreComing = 0x40 };
const QByteArray kFlushTrailer("\x00\x00\xFF\xFF", 4);
using Properties = QList<QPair<QByteArray, QByteArray>>;

QByteArray varint(quint64 value)
{
    QByteArray out;
    for (; value >= 0x80; value >>= 7)
        out.append(char((value & 0x7F) | 0x80));
    out.append(char(value));
    return out;
}

quint64 readVarint(const QByteArray& in, int* at)
{
    quint64 value = 0;
    for (int shift = 0; *at < in.size(); shift += 7) {
        const quint8 byte = quint8(in[(*at)++]);
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            break;
    }
    return value;
}

quint32 crc(quint32 running, const QByteArray& bytes)
{
    return quint32(crc32(running, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

QByteArray json(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QString digestOf(const QByteArray& bytes)
{
    return "sha1-" + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64());
}

// A message as the tiny client took it in.
struct Received
{
    quint64 number = 0;
    int flags = 0;
    QMap<QByteArray, QByteArray> properties;
    QByteArray body;
    int type() const { return flags & 0x07; }
};

// One connection of single-frame messages, with a raw deflate stream each
// way as the protocol has it.
class TinyClient
{
public:
    TinyClient()
    {
        m_deflate = z_stream();
        m_inflate = z_stream();
        deflateInit2(&m_deflate, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        inflateInit2(&m_inflate, -15);
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray& frame) { m_frames.append(frame); });
    }
    ~TinyClient()
    {
        deflateEnd(&m_deflate);
        inflateEnd(&m_inflate);
    }

    bool open(const FakeSyncGateway& gateway)
    {
        QNetworkRequest request(QUrl(QString("ws://127.0.0.1:%1%2").arg(gateway.port()).arg(gateway.path())));
        request.setRawHeader("Cookie", kCookie);
        request.setRawHeader("Sec-WebSocket-Protocol", kProtocols);
        socket.open(request);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    // Sends a request and returns its number.
    quint64 send(const QList<QPair<QByteArray, QByteArray>>& properties, const QByteArray& body, bool compressed,
                 int type = MSG, quint64 number = 0)
    {
        QByteArray encoded;
        for (const auto& property : properties)
            encoded.append(property.first).append('\0').append(property.second).append('\0');
        const QByteArray data = varint(quint64(encoded.size())) + encoded + body;
        if (type == MSG)
            number = m_next++;
        QByteArray frame = varint(number) + varint(quint64(type | (compressed ? Compressed : 0)));
        m_sentCrc = crc(m_sentCrc, data);
        frame.append(compressed ? deflate(data) : data);
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.append(char(m_sentCrc >> shift));
        socket.sendBinaryMessage(frame);
        return number;
    }

    // The next message from the gateway; false when none came, or when its
    // checksum or compression was wrong.
    bool next(Received* message)
    {
        if (!QTest::qWaitFor([this] { return !m_frames.isEmpty(); }, 5000))
            return false;
        const QByteArray frame = m_frames.takeFirst();
        int at = 0;
        message->number = readVarint(frame, &at);
        message->flags = int(readVarint(frame, &at));
        if (message->flags & MoreComing)
            return false; // this client takes single frames only
        QByteArray data = frame.mid(at, frame.size() - at - 4);
        if ((message->flags & Compressed) && !inflate(data, &data))
            return false;
        quint32 checksum = 0;
        for (int i = frame.size() - 4; i < frame.size(); ++i)
            checksum = (checksum << 8) | quint8(frame[i]);
        m_receivedCrc = crc(m_receivedCrc, data);
        if (checksum != m_receivedCrc)
            return false;
        at = 0;
        const int length = int(readVarint(data, &at));
        const QList<QByteArray> texts = data.mid(at, length).split('\0');
        for (int i = 0; i + 1 < texts.size(); i += 2)
            message->properties.insert(texts[i], texts[i + 1]);
        message->body = data.mid(at + length);
        return true;
    }

    QWebSocket socket;

private:
    QByteArray deflate(const QByteArray& data)
    {
        QByteArray out(int(deflateBound(&m_deflate, uLong(data.size()))) + 64, '\0');
        m_deflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_deflate.avail_in = uInt(data.size());
        m_deflate.next_out = reinterpret_cast<Bytef*>(out.data());
        m_deflate.avail_out = uInt(out.size());
        ::deflate(&m_deflate, Z_SYNC_FLUSH);
        out.resize(out.size() - int(m_deflate.avail_out));
        if (out.endsWith(kFlushTrailer))
            out.chop(4);
        return out;
    }
    bool inflate(const QByteArray& data, QByteArray* out)
    {
        const QByteArray input = data + kFlushTrailer;
        QByteArray buffer(1 << 20, '\0');
        m_inflate.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        m_inflate.avail_in = uInt(input.size());
        m_inflate.next_out = reinterpret_cast<Bytef*>(buffer.data());
        m_inflate.avail_out = uInt(buffer.size());
        const int result = ::inflate(&m_inflate, Z_SYNC_FLUSH);
        if (result != Z_OK || m_inflate.avail_in != 0)
            return false;
        *out = buffer.left(buffer.size() - int(m_inflate.avail_out));
        return true;
    }

    z_stream m_deflate;
    z_stream m_inflate;
    quint32 m_sentCrc = 0;
    quint32 m_receivedCrc = 0;
    quint64 m_next = 1;
    QList<QByteArray> m_frames;
};

// Sends one HTTP upgrade request and returns the status line and headers.
QByteArray upgrade(quint16 port, const QByteArray& path, const QByteArray& cookie, const QByteArray& protocols)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return QByteArray();
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Protocol: " + protocols + "\r\nCookie: " + cookie + "\r\n\r\n");
    QByteArray answer;
    const bool whole = QTest::qWaitFor([&] {
        socket.waitForReadyRead(50);
        answer.append(socket.readAll());
        return answer.contains("\r\n\r\n");
    }, 5000);
    return whole ? answer : QByteArray();
}

} // namespace

class TestFakeSyncGateway : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void upgradeIsAnsweredAsAGatewayDoes_data();
    void upgradeIsAnsweredAsAGatewayDoes();
    void pushRequestsAreAnsweredByMode_data();
    void pushRequestsAreAnsweredByMode();
    void proposalsGetStatusesInCompressedReplies_data();
    void proposalsGetStatusesInCompressedReplies();
    void pushedAttachmentIsFetchedAndChecked_data();
    void pushedAttachmentIsFetchedAndChecked();
    void pushedRevisionMustBeOnTheCurrentOne_data();
    void pushedRevisionMustBeOnTheCurrentOne();
    void checkpointsNameTheirRevision();
    void pingsAreAnsweredUnlessMute_data();
    void pingsAreAnsweredUnlessMute();
    void pushedRevisionFailsAsSwitched_data();
    void pushedRevisionFailsAsSwitched();
    void heldAttachmentIsProved_data();
    void heldAttachmentIsProved();

private:
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestFakeSyncGateway::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession("SyncGatewaySession", "session-1-secret", "u1");
}

void TestFakeSyncGateway::cleanup()
{
    m_gateway.reset();
}

void TestFakeSyncGateway::upgradeIsAnsweredAsAGatewayDoes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("cookie");
    QTest::addColumn<QByteArray>("protocols");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("newest protocol first") << QByteArray("/db/_blipsync") << QByteArray(kCookie)
                                           << QByteArray(kProtocols) << QByteArray("101") << QByteArray("BLIP_3+CBMobile_3");
    QTest::newRow("older protocol only") << QByteArray("/db/_blipsync") << QByteArray(kCookie)
                                         << QByteArray("BLIP_3+CBMobile_2") << QByteArray("101")
                                         << QByteArray("BLIP_3+CBMobile_2");
    QTest::newRow("session among other cookies")
        << QByteArray("/db/_blipsync") << QByteArray("theme=dark; ") + kCookie << QByteArray(kProtocols)
        << QByteArray("101") << QByteArray("BLIP_3+CBMobile_3");
    QTest::newRow("under the URL's own path") << QByteArray("/cloud_sync/db/_blipsync") << QByteArray(kCookie)
                                              << QByteArray(kProtocols) << QByteArray("404") << QByteArray();
    QTest::newRow("another database") << QByteArray("/other/_blipsync") << QByteArray(kCookie)
                                      << QByteArray(kProtocols) << QByteArray("404") << QByteArray();
    QTest::newRow("unknown session") << QByteArray("/db/_blipsync") << QByteArray("SyncGatewaySession=guess")
                                     << QByteArray(kProtocols) << QByteArray("401") << QByteArray();
    QTest::newRow("no protocol it speaks") << QByteArray("/db/_blipsync") << QByteArray(kCookie)
                                           << QByteArray("BLIP_2") << QByteArray("400") << QByteArray();
}

void TestFakeSyncGateway::upgradeIsAnsweredAsAGatewayDoes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, cookie);
    QFETCH(QByteArray, protocols);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, chosen);
    const QByteArray answer = upgrade(m_gateway->port(), path, cookie, protocols);
    QVERIFY2(answer.startsWith("HTTP/1.1 " + status + " "), answer.constData());
    if (!chosen.isEmpty())
        QVERIFY2(answer.contains("\r\nSec-WebSocket-Protocol: " + chosen + "\r\n"), answer.constData());
    QCOMPARE(m_gateway->pathsSeen(), QList<QByteArray>{path});
}

void TestFakeSyncGateway::pushRequestsAreAnsweredByMode_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("changes to a conflict-free gateway")
        << int(FakeSyncGateway::ConflictFree) << QByteArray("changes") << QByteArray("409")
        << QByteArray("Use 'proposeChanges' instead");
    QTest::newRow("changes to an older gateway")
        << int(FakeSyncGateway::AcceptsChanges) << QByteArray("changes") << QByteArray() << QByteArray("[[]]");
    QTest::newRow("proposeChanges to an older gateway")
        << int(FakeSyncGateway::AcceptsChanges) << QByteArray("proposeChanges") << QByteArray("404") << QByteArray();
}

void TestFakeSyncGateway::pushRequestsAreAnsweredByMode()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, profile);
    QFETCH(QByteArray, code);
    QFETCH(QByteArray, body);
    m_gateway->setMode(FakeSyncGateway::Mode(mode));
    m_gateway->setCompression(false);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    const QByteArray rows = profile == "changes" ? json(QJsonArray{QJsonArray{1, "p1", "1-a"}})
                                                 : json(QJsonArray{QJsonArray{"p1", "1-a"}});
    const quint64 number = client.send({{"Profile", profile}}, rows, false);
    Received reply;
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.number, number);
    QCOMPARE(reply.type(), code.isEmpty() ? int(RPY) : int(ERR));
    QCOMPARE(reply.properties.value("Error-Code"), code);
    if (!body.isEmpty())
        QCOMPARE(reply.body, body);
    QCOMPARE(m_gateway->profilesSeen(), QStringList{QString::fromUtf8(profile)});
}

void TestFakeSyncGateway::proposalsGetStatusesInCompressedReplies_data()
{
    QTest::addColumn<QJsonArray>("proposals"); // "R" stands for the gateway's current revision
    QTest::addColumn<QByteArray>("statuses");
    QTest::newRow("new document") << QJsonArray{QJsonArray{"p2", "1-b"}} << QByteArray("[]");
    QTest::newRow("on top of the current") << QJsonArray{QJsonArray{"p1", "2-b", "R", 40}} << QByteArray("[]");
    QTest::newRow("already there") << QJsonArray{QJsonArray{"p1", "R", "R"}} << QByteArray("[304]");
    QTest::newRow("on an old revision") << QJsonArray{QJsonArray{"p1", "2-b", "1-old"}} << QByteArray("[409]");
    QTest::newRow("as if new") << QJsonArray{QJsonArray{"p1", "1-b"}} << QByteArray("[409]");
    QTest::newRow("trailing zeros left out")
        << QJsonArray{QJsonArray{"p1", "2-b", "1-old"}, QJsonArray{"p2", "1-b"}, QJsonArray{"p3", "1-c"}}
        << QByteArray("[409]");
    QTest::newRow("zeros between kept") << QJsonArray{QJsonArray{"p2", "1-b"}, QJsonArray{"p1", "R", "R"}}
                                        << QByteArray("[0,304]");
}

void TestFakeSyncGateway::proposalsGetStatusesInCompressedReplies()
{
    QFETCH(QJsonArray, proposals);
    QFETCH(QByteArray, statuses);
    const QString current =
        m_gateway->injectDocument("p1", QJsonObject{{"name", "Pad"}, {"channels", QJsonArray{"u1-korvo"}}});
    const QByteArray body = json(proposals).replace("\"R\"", "\"" + current.toUtf8() + "\"");
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    // Twice, compressed: the second frame leans on what the streams hold.
    for (int i = 0; i < 2; ++i) {
        const quint64 number = client.send({{"Profile", "proposeChanges"}}, body, true);
        Received reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.number, number);
        QCOMPARE(reply.type(), int(RPY));
        QVERIFY(reply.flags & Compressed);
        QCOMPARE(reply.body, statuses);
    }
    QCOMPARE(m_gateway->connectionCount(), 1);
}

void TestFakeSyncGateway::pushedAttachmentIsFetchedAndChecked_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the client answers the gateway's getAttachment with
    QTest::addColumn<bool>("refused");    // the client answers with an error instead
    QTest::addColumn<bool>("stored");
    QTest::newRow("the right bytes") << QByteArray("sample bytes") << false << true;
    QTest::newRow("other bytes") << QByteArray("other bytes!") << false << false;
    QTest::newRow("none") << QByteArray() << true << false;
}

void TestFakeSyncGateway::pushedAttachmentIsFetchedAndChecked()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, refused);
    QFETCH(bool, stored);
    const QByteArray bytes("sample bytes");
    const QString digest = digestOf(bytes);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    const QJsonObject body{
        {"name", "Kit"},
        {"channels", QJsonArray{"u1-korvo"}},
        {"_attachments", QJsonObject{{"kick", QJsonObject{{"digest", digest}, {"length", bytes.size()},
                                                          {"revpos", 1}, {"stub", true}}}}}};
    const quint64 rev = client.send({{"Profile", "rev"}, {"id", "p1"}, {"rev", "1-a"}, {"sequence", "1"}},
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), true);

    Received get;
    QVERIFY(client.next(&get));
    QCOMPARE(get.type(), int(MSG));
    QCOMPARE(get.properties.value("Profile"), QByteArray("getAttachment"));
    QCOMPARE(get.properties.value("digest"), digest.toUtf8());
    QCOMPARE(get.properties.value("docID"), QByteArray("p1"));
    if (refused)
        client.send({{"Error-Domain", "HTTP"}, {"Error-Code", "404"}}, "gone", false, ERR, get.number);
    else
        client.send({}, sent, false, RPY, get.number);

    Received answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.number, rev);
    QCOMPARE(answer.type(), stored ? int(RPY) : int(ERR));
    QCOMPARE(m_gateway->currentRevision("p1").isEmpty(), !stored);
    QCOMPARE(m_gateway->blob(digest), stored ? bytes : QByteArray());
    if (stored) {
        const QJsonObject stub = m_gateway->attachmentsOf("p1").value("kick").toObject();
        QCOMPARE(stub.value("digest").toString(), digest);
        QCOMPARE(stub.value("stub").toBool(), true);
    }
}

void TestFakeSyncGateway::pushedRevisionMustBeOnTheCurrentOne_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("history"); // "R" stands for the gateway's current revision
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<int>("leaves");
    QTest::newRow("on the current") << int(FakeSyncGateway::ConflictFree) << "R" << QByteArray() << 1;
    QTest::newRow("no history") << int(FakeSyncGateway::ConflictFree) << "" << QByteArray("409") << 1;
    QTest::newRow("on an older one") << int(FakeSyncGateway::ConflictFree) << "1-old" << QByteArray("409") << 1;
    QTest::newRow("a branch, kept by an older gateway")
        << int(FakeSyncGateway::AcceptsChanges) << "1-old" << QByteArray() << 2;
}

void TestFakeSyncGateway::pushedRevisionMustBeOnTheCurrentOne()
{
    QFETCH(int, mode);
    QFETCH(QString, history);
    QFETCH(QByteArray, code);
    QFETCH(int, leaves);
    m_gateway->setMode(FakeSyncGateway::Mode(mode));
    const QJsonObject body{{"name", "Pad"}, {"channels", QJsonArray{"u1-korvo"}}};
    const QString current = m_gateway->injectDocument("p1", body);
    history.replace("R", current);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    Properties properties{{"Profile", "rev"}, {"id", "p1"}, {"rev", history.isEmpty() ? "1-b" : "2-b"}};
    if (!history.isEmpty())
        properties.append(qMakePair(QByteArray("history"), history.toUtf8()));
    client.send(properties, QJsonDocument(body).toJson(QJsonDocument::Compact), false);
    Received reply;
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.properties.value("Error-Code"), code);
    QCOMPARE(m_gateway->leafRevisions("p1").size(), leaves);
    QCOMPARE(m_gateway->currentRevision("p1"), code.isEmpty() ? QString("2-b") : current);
}

void TestFakeSyncGateway::checkpointsNameTheirRevision()
{
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    Received reply;
    client.send({{"Profile", "getCheckpoint"}, {"client", "cp-1"}}, QByteArray(), false);
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.properties.value("Error-Code"), QByteArray("404"));

    client.send({{"Profile", "setCheckpoint"}, {"client", "cp-1"}}, "{\"local\":3}", false);
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.type(), int(RPY));
    const QByteArray first = reply.properties.value("rev");
    QVERIFY(!first.isEmpty());

    // A save naming no revision, or an old one, is refused.
    client.send({{"Profile", "setCheckpoint"}, {"client", "cp-1"}}, "{\"local\":4}", false);
    reply = Received();
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.properties.value("Error-Code"), QByteArray("409"));

    client.send({{"Profile", "getCheckpoint"}, {"client", "cp-1"}}, QByteArray(), false);
    reply = Received();
    QVERIFY(client.next(&reply));
    QCOMPARE(reply.type(), int(RPY));
    QCOMPARE(reply.properties.value("rev"), first);
    QCOMPARE(reply.body, QByteArray("{\"local\":3}"));
}

void TestFakeSyncGateway::pingsAreAnsweredUnlessMute_data()
{
    QTest::addColumn<bool>("mute");
    QTest::newRow("answering") << false;
    QTest::newRow("mute") << true;
}

void TestFakeSyncGateway::pingsAreAnsweredUnlessMute()
{
    QFETCH(bool, mute);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    m_gateway->setMute(mute);
    int pongs = 0;
    connect(&client.socket, &QWebSocket::pong, this, [&pongs] { ++pongs; });
    client.socket.ping("are you there");
    client.send({{"Profile", "getCheckpoint"}, {"client", "cp-1"}}, QByteArray(), false);
    Received reply;
    QCOMPARE(client.next(&reply), !mute);
    QCOMPARE(pongs, mute ? 0 : 1);
}

void TestFakeSyncGateway::pushedRevisionFailsAsSwitched_data()
{
    QTest::addColumn<int>("refusal"); // 0: the reply is lost instead
    QTest::newRow("refused, busy") << 503;
    QTest::newRow("refused, crossed") << 409;
    QTest::newRow("stored, reply lost") << 0;
}

void TestFakeSyncGateway::pushedRevisionFailsAsSwitched()
{
    QFETCH(int, refusal);
    if (refusal)
        m_gateway->refuseRevisions(refusal, 1);
    else
        m_gateway->setLostReplies(1);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    const QJsonObject body{{"name", "Pad"}, {"channels", QJsonArray{"u1-korvo"}}};
    client.send({{"Profile", "rev"}, {"id", "p1"}, {"rev", "1-a"}}, QJsonDocument(body).toJson(QJsonDocument::Compact),
                false);
    if (refusal) {
        Received reply;
        QVERIFY(client.next(&reply));
        QCOMPARE(reply.type(), int(ERR));
        QCOMPARE(reply.properties.value("Error-Code"), QByteArray::number(refusal));
        QVERIFY(m_gateway->currentRevision("p1").isEmpty());
    } else {
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(m_gateway->currentRevision("p1"), QString("1-a"));
    }
    // The switch is spent: the next revision goes through.
    TinyClient again;
    QVERIFY(again.open(*m_gateway));
    const QString parent = m_gateway->currentRevision("p1");
    Properties properties{{"Profile", "rev"}, {"id", "p1"}, {"rev", parent.isEmpty() ? "1-b" : "2-b"}};
    if (!parent.isEmpty())
        properties.append(qMakePair(QByteArray("history"), parent.toUtf8()));
    again.send(properties, QJsonDocument(body).toJson(QJsonDocument::Compact), false);
    Received reply;
    QVERIFY(again.next(&reply));
    QCOMPARE(reply.type(), int(RPY));
}

void TestFakeSyncGateway::heldAttachmentIsProved_data()
{
    QTest::addColumn<bool>("rightProof");
    QTest::newRow("right proof") << true;
    QTest::newRow("wrong proof") << false;
}

void TestFakeSyncGateway::heldAttachmentIsProved()
{
    QFETCH(bool, rightProof);
    const QByteArray bytes("sample bytes");
    const QString digest = digestOf(bytes);
    // The gateway holds the bytes already, from another document.
    m_gateway->injectDocument("other", QJsonObject{{"channels", QJsonArray{"u1-korvo"}}}, false, {{"kick", bytes}});
    m_gateway->setProveAttachments(true);
    TinyClient client;
    QVERIFY(client.open(*m_gateway));
    const QJsonObject body{
        {"channels", QJsonArray{"u1-korvo"}},
        {"_attachments", QJsonObject{{"kick", QJsonObject{{"digest", digest}, {"length", bytes.size()},
                                                          {"revpos", 1}, {"stub", true}}}}}};
    const quint64 rev = client.send({{"Profile", "rev"}, {"id", "p1"}, {"rev", "1-a"}},
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), false);
    Received prove;
    QVERIFY(client.next(&prove));
    QCOMPARE(prove.properties.value("Profile"), QByteArray("proveAttachment"));
    QCOMPARE(prove.properties.value("digest"), digest.toUtf8());
    QVERIFY(prove.body.size() >= 16 && prove.body.size() <= 255);
    // SHA-1 of the nonce's length, the nonce and the bytes.
    const QByteArray proof = "sha1-"
        + QCryptographicHash::hash(QByteArray(1, char(prove.body.size())) + prove.body + (rightProof ? bytes : "other"),
                                   QCryptographicHash::Sha1)
              .toBase64();
    client.send({}, proof, false, RPY, prove.number);
    Received answer;
    QVERIFY(client.next(&answer));
    QCOMPARE(answer.number, rev);
    QCOMPARE(answer.type(), rightProof ? int(RPY) : int(ERR));
    QCOMPARE(m_gateway->currentRevision("p1").isEmpty(), !rightProof);
    QVERIFY(!m_gateway->profilesSeen().contains("getAttachment"));
}

KORVO_TEST_MAIN(TestFakeSyncGateway)
#include "tst_fakesyncgateway.moc"
