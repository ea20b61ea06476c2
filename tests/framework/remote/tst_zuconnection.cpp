/*
 * Exercises ZuConnection both over a real loopback TCP link and through a subclass that feeds it
 * bytes without a socket. Incoming bytes enter through receive(), cutFrames() splits them into
 * length-prefixed JSON frames, and each frame leaves as incomingData; pongs and device names
 * travel the same way and also update latency and name. Ordinary writes pass only while the
 * connection is active, so the loopback helper activates it unless told otherwise. Bad lengths,
 * stalled frames and peers that do not read must all end in a closed socket.
 */
#include "KorvoTest.h"
#include "RemoteTestClient.h"
#include "ZuConnection.h"

#include <QJsonDocument>
#include <QScopedPointer>
#include <QTcpServer>

#include <limits>

namespace {

// JSON text written with single quotes, for readable tables.
QByteArray j(const char* text)
{
    // Every single quote is replaced, so a value containing an apostrophe cannot be written this
    // way.
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return bytes;
}

// Reaches the socket-free halves of the connection, so that a test decides
// exactly which bytes one tick sees.
class ProbeConnection : public ZuConnection
{
public:
    using ZuConnection::ZuConnection;
    using ZuConnection::cutFrames;
    using ZuConnection::receive;
};

QJsonObject fromJson(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A ZuConnection on the accepted end of a loopback link to a raw client.
struct Loopback
{
    QTcpServer server;
    RemoteTestClient client;
    // Declared last and therefore destroyed first, while the server, by Qt's default the parent of
    // the accepted socket, still exists.
    QScopedPointer<ZuConnection> connection;

    // Returns false at the first step that fails, leaving the connection null, so callers have to
    // check the result before using it. Port 0 lets the system pick a free port.
    bool open(bool active = true)
    {
        if (!server.listen(QHostAddress::LocalHost, 0) || !client.connectTo(server.serverPort()))
            return false;
        // The client may already be queued after connectTo(). Waiting regardless would mean
        // waiting for a second client that never comes.
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return false;
        connection.reset(new ZuConnection("Remote Connection", QString(), 0,
                                          server.nextPendingConnection(), ZuConnection::Wired));
        connection->setActive(active);
        return true;
    }
};

} // namespace

class TestZuConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The application name is what frames carry as "sender", so the expected objects below
        // depend on it.
        QCoreApplication::setApplicationName("Korvo");
    }

    void writesIndentedFramesWithSenderOnlyWhileActive()
    {
        Loopback link;
        QVERIFY(link.open(false));
        // Written while inactive, this is dropped and not kept for later: activating the
        // connection on the next line does not bring it back.
        link.connection->write(QJsonObject{{"command", "lost"}});
        link.connection->setActive(true);
        link.connection->write(QJsonObject{{"command", "noteOn"}, {"note", 60}});
        link.connection->write(QJsonObject{{"command", "urgent"}}, true);
        QVERIFY(link.client.waitForFrames(2));

        // The urgent one skips the queue; the one written inactive never comes.
        const QList<RemoteTestClient::Received> got = link.client.received();
        QCOMPARE(got[0].object, (QJsonObject{{"command", "urgent"}, {"sender", "Korvo"}}));
        // Compared byte for byte to pin the layout: four-space indent and a final newline.
        // QJsonObject keeps its keys sorted, which puts "sender" after "command" and "note".
        QCOMPARE(got[1].text, QByteArray("{\n    \"command\": \"noteOn\",\n    \"note\": 60,\n"
                                         "    \"sender\": \"Korvo\"\n}\n"));
        for (const RemoteTestClient::Received& r : got)
            QVERIFY(r.object.value("command") != QJsonValue("lost"));
    }

    void pingsEveryHalfSecond()
    {
        Loopback link;
        QVERIFY(link.open());
        link.connection->setName("Studio");
        QVERIFY(link.client.waitForPings(2));
        const QList<RemoteTestClient::Received> pings = link.client.pings();
        const QJsonObject expected{{"recipient", "app"}, {"connection_name", "Studio"},
                                   {"connection_type", "wired"}, {"ping", ""}, {"sender", "Korvo"}};
        QCOMPARE(pings[0].object, expected);
        QCOMPARE(pings[1].object, expected);
        // Times are taken on arrival, so the gap may fall short of the nominal 500 ms; 400 leaves
        // room for that jitter.
        QVERIFY2(pings[1].atMs - pings[0].atMs >= 400,
                 qPrintable(QString::number(pings[1].atMs - pings[0].atMs)));
    }

    void wirelessPingSaysWireless()
    {
        ProbeConnection connection("Bridge", "127.0.0.1", 0, nullptr, ZuConnection::Wireless);
        QCOMPARE(connection.type(), int(ZuConnection::Wireless));
        // With no socket a ping is dropped, but it still starts the latency watch.
        connection.sendPing();
        // A pong counts only if a ping came before it, so the single sample below proves that the
        // dropped ping was noted.
        connection.receive(RemoteTestClient::frame(fromJson(j("{'recipient': 'app', 'pong': ''}"))));
        connection.cutFrames();
        QCOMPARE(connection.latencySamples().size(), 1);
    }

    void frameSplitOverReadsIsEmittedOnce()
    {
        Loopback link;
        QVERIFY(link.open());
        QSignalSpy spy(link.connection.data(), &ZuConnection::incomingData);
        const QByteArray bytes = RemoteTestClient::frame(fromJson(j("{'command': 'noteOn', 'note': 61}")));
        // The length prefix has four bytes. This piece holds half of it, the next one completes it
        // and adds eight bytes of text, and the last brings the rest. The pauses keep the pieces
        // from merging into one read.
        link.client.send(bytes.left(2));
        QTest::qWait(30);
        link.client.send(bytes.mid(2, 10));
        QTest::qWait(30);
        QCOMPARE(spy.count(), 0);
        link.client.send(bytes.mid(12));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toJsonObject().value("note").toInt(), 61);
        // A further wait shows that the finished frame has left the buffer and is not emitted
        // again.
        QTest::qWait(30);
        QCOMPARE(spy.count(), 1);
    }

    void framesInOneReadAreEmittedInOrder()
    {
        Loopback link;
        QVERIFY(link.open());
        QSignalSpy spy(link.connection.data(), &ZuConnection::incomingData);
        QByteArray bytes;
        for (int note = 60; note < 63; ++note)
            bytes += RemoteTestClient::frame(QJsonObject{{"note", note}});
        // All three frames go out in a single write, so the reader has to go on cutting after the
        // first one.
        link.client.send(bytes);
        QTRY_COMPARE(spy.count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(spy[i][0].toJsonObject().value("note").toInt(), 60 + i);
    }

    void cutsAtMost64FramesPerTick()
    {
        ProbeConnection connection;
        QSignalSpy spy(&connection, &ZuConnection::incomingData);
        QByteArray bytes;
        for (int i = 0; i < 100; ++i)
            bytes += RemoteTestClient::frame(QJsonObject{{"i", i}});
        connection.receive(bytes);
        connection.cutFrames();
        // The first call emits frames 0 to 63. The other 36 stay buffered in order, and the second
        // call delivers them without any new bytes.
        QCOMPARE(spy.count(), 64);
        connection.cutFrames();
        QCOMPARE(spy.count(), 100);
        QCOMPARE(spy[63][0].toJsonObject().value("i").toInt(), 63);
        QCOMPARE(spy[99][0].toJsonObject().value("i").toInt(), 99);
    }

    void badLengthClosesTheConnection_data()
    {
        QTest::addColumn<qint32>("length");
        QTest::newRow("negative") << qint32(-1);
        QTest::newRow("most negative") << qint32(INT_MIN);
        // The smallest length that is refused; a frame of exactly MaxFrameLength is accepted, as
        // largestFrameArrivesWhole() shows.
        QTest::newRow("one above the cap") << qint32(ZuFrameReader::MaxFrameLength + 1);
        QTest::newRow("largest") << qint32(INT_MAX);
    }

    void badLengthClosesTheConnection()
    {
        QFETCH(qint32, length);
        Loopback link;
        QVERIFY(link.open());
        QSignalSpy spy(link.connection.data(), &ZuConnection::incomingData);
        link.client.sendObject(QJsonObject{{"before", true}});
        // The bytes after the bad prefix must not be read as a frame. The good frame sent ahead of
        // it is still delivered, which is why one signal is expected and not none.
        link.client.send(RemoteTestClient::lengthPrefix(length) + QByteArray(64, '{'));
        QVERIFY(link.client.waitForClose());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toJsonObject(), QJsonObject({{"before", true}}));
    }

    void largestFrameArrivesWhole()
    {
        Loopback link;
        QVERIFY(link.open());
        QSignalSpy spy(link.connection.data(), &ZuConnection::incomingData);
        QByteArray text = j("{'blob': '");
        // Fills the text to exactly MaxFrameLength: the opening part has 10 characters and the
        // closing quote and brace 2, so the blob is 12 shorter than the whole.
        text += QByteArray(ZuFrameReader::MaxFrameLength - text.size() - 2, 'x') + "\"}";
        // Sent twice back to back: the second waits in the socket until the
        // first has left the read buffer.
        link.client.send(RemoteTestClient::frame(text) + RemoteTestClient::frame(text));
        // The longer timeout allows for two frames of the largest size passing through the socket
        // and the parser.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
        QCOMPARE(spy[1][0].toJsonObject().value("blob").toString().size(), text.size() - 12);
        QVERIFY(link.client.isConnected());
    }

    void linkMessages_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("renames");

        // The markup in the name is kept as plain characters, neither stripped nor escaped.
        QTest::newRow("device_name renames") << QByteArray(j("{'recipient': 'app', 'device_name': '<b>Pad</b>'}"))
                                             << "<b>Pad</b>" << 1;
        QTest::newRow("recipient in capitals is no link message")
            << QByteArray(j("{'recipient': 'APP', 'device_name': 'Pad'}")) << "Remote Connection" << 0;
        QTest::newRow("no recipient") << QByteArray(j("{'device_name': 'Pad'}")) << "Remote Connection" << 0;
        // With both keys present only the pong is acted on, so the name stays and no nameChanged
        // is emitted.
        QTest::newRow("pong wins over device_name")
            << QByteArray(j("{'recipient': 'app', 'pong': 1, 'device_name': 'Pad'}")) << "Remote Connection" << 0;
        QTest::newRow("a command") << QByteArray(j("{'command': 'nextPatch'}")) << "Remote Connection" << 0;
    }

    void linkMessages()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, name);
        QFETCH(int, renames);
        // Starts with the name the rows without a rename expect, so these rows check that it was
        // left alone.
        ProbeConnection connection("Remote Connection");
        QSignalSpy data(&connection, &ZuConnection::incomingData);
        QSignalSpy renamed(&connection, &ZuConnection::nameChanged);
        connection.receive(RemoteTestClient::frame(json));
        connection.cutFrames();
        // Link messages reach the owner too.
        QCOMPARE(data.count(), 1);
        QCOMPARE(data[0][0].toJsonObject(), QJsonDocument::fromJson(json).object());
        QCOMPARE(connection.name(), name);
        QCOMPARE(renamed.count(), renames);
    }

    void pongMeasuresLatencyOnlyAfterAPing()
    {
        ProbeConnection connection;
        QSignalSpy changed(&connection, &ZuConnection::latencyChanged);
        const QByteArray pong = RemoteTestClient::frame(fromJson(j("{'recipient': 'app', 'pong': ''}")));
        // This pong answers no ping, so there is no start time to measure from, and neither a
        // sample nor a signal may result.
        connection.receive(pong);
        connection.cutFrames();
        QCOMPARE(changed.count(), 0);
        QVERIFY(connection.latencySamples().isEmpty());

        connection.sendPing();
        // Sets a lower bound for the round trip. qSleep() blocks without running events, so
        // nothing else happens between the ping and the pong.
        QTest::qSleep(15);
        connection.receive(pong);
        connection.cutFrames();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connection.latencySamples().size(), 1);
        QVERIFY(connection.latencySamples()[0] >= 15);
        // The samples hold the full round trip and latency() half of it: 16 ms there and back
        // gives 8.
        QCOMPARE(connection.latency(), connection.latencySamples()[0] * 0.5f);
    }

    void pongOverLoopback()
    {
        Loopback link;
        QVERIFY(link.open());
        // Answering before a ping has gone out would be ignored, so the client first waits until
        // it has seen one.
        QVERIFY(link.client.waitForPings(1));
        QSignalSpy changed(link.connection.data(), &ZuConnection::latencyChanged);
        link.client.sendObject(QJsonObject{{"recipient", "app"}, {"pong", ""}});
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(link.connection->latency() >= 0.0f);
    }

    void latencyIsHalfTheMeanOfTheLast20_data()
    {
        QTest::addColumn<QList<float>>("samples");
        QTest::addColumn<float>("latency");
        QTest::newRow("one sample of 40") << QList<float>{40} << 20.0f;
        // The mean of 10 and 30 is 20, and half of that is 10.
        QTest::newRow("two") << QList<float>{10, 30} << 10.0f;
        // One sample of 1000 followed by twenty of 8. Only the last 20 count, so the mean is 8 and
        // the latency 4; with the 1000 still included it would be about 27.6.
        QList<float> many{1000};
        for (int i = 0; i < 20; ++i)
            many << 8;
        QTest::newRow("oldest of 21 dropped") << many << 4.0f;
        // The sample loses its fraction before it is halved: 9.9 becomes 9, which gives 4.5.
        QTest::newRow("fraction cut") << QList<float>{9.9f} << 4.5f;
        // Infinity and NaN are skipped and not counted as samples, so the mean is that of the 6
        // alone.
        QTest::newRow("not finite ignored") << QList<float>{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 6} << 3.0f;
        // Each 3e9 is above INT_MAX and is clamped to it. The mean of the two is then INT_MAX, and
        // their sum must not overflow on the way.
        QTest::newRow("huge clamped, no overflow") << QList<float>{3e9f, 3e9f} << float(INT_MAX * 0.5);
    }

    void latencyIsHalfTheMeanOfTheLast20()
    {
        QFETCH(QList<float>, samples);
        QFETCH(float, latency);
        ZuConnection connection;
        for (float sample : samples)
            connection.setLatency(sample);
        QCOMPARE(connection.latency(), latency);
        QVERIFY(connection.latencySamples().size() <= 20);
    }

    void activateResetsLatencyAndBuffer()
    {
        ProbeConnection connection;
        QSignalSpy data(&connection, &ZuConnection::incomingData);
        connection.setLatency(30);
        // Leaves an unfinished frame behind: the four prefix bytes and two of the eight bytes of
        // text. If activate() kept them, the start of the next frame would be taken for the
        // missing six bytes and that frame would be lost.
        connection.receive(RemoteTestClient::frame(QByteArray("{\"a\": 1}")).left(6));
        connection.activate();
        QVERIFY(connection.active());
        QCOMPARE(connection.latency(), 0.0f);
        QVERIFY(connection.latencySamples().isEmpty());
        connection.receive(RemoteTestClient::frame(QByteArray("{\"b\": 2}")));
        connection.cutFrames();
        QCOMPARE(data.count(), 1);
        QCOMPARE(data[0][0].toJsonObject(), QJsonObject({{"b", 2}}));
    }

    void errorSignals_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("disconnects");
        QTest::addColumn<int>("timeouts");
        // The active state decides which error is passed on: a closed peer is reported only while
        // active, a timeout only while inactive. The refused connection gives neither signal, but
        // every row must still leave a log line.
        QTest::newRow("active, peer closed") << true << int(QAbstractSocket::RemoteHostClosedError) << 1 << 0;
        QTest::newRow("inactive, peer closed") << false << int(QAbstractSocket::RemoteHostClosedError) << 0 << 0;
        QTest::newRow("inactive, timeout") << false << int(QAbstractSocket::SocketTimeoutError) << 0 << 1;
        QTest::newRow("active, timeout") << true << int(QAbstractSocket::SocketTimeoutError) << 0 << 0;
        QTest::newRow("active, refused") << true << int(QAbstractSocket::ConnectionRefusedError) << 0 << 0;
    }

    void errorSignals()
    {
        QFETCH(bool, active);
        QFETCH(int, code);
        QFETCH(int, disconnects);
        QFETCH(int, timeouts);
        ZuConnection connection;
        connection.setActive(active);
        QSignalSpy disconnected(&connection, &ZuConnection::disconnected);
        QSignalSpy timedOut(&connection, &ZuConnection::socketTimeoutError);
        LogCapture log;
        // Called directly with no socket present, so the signals counted here come from the error
        // handling alone.
        connection.error(QAbstractSocket::SocketError(code));
        QCOMPARE(disconnected.count(), disconnects);
        QCOMPARE(timedOut.count(), timeouts);
        QVERIFY(log.contains("ZuConnection::error"));
    }

    void peerCloseIsReported_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("disconnects");
        // An active connection hears it from the error and from the socket.
        QTest::newRow("active") << true << 2;
        // While inactive the error is not passed on, as errorSignals() shows, so only the signal
        // from the socket remains.
        QTest::newRow("inactive") << false << 1;
    }

    void peerCloseIsReported()
    {
        QFETCH(bool, active);
        QFETCH(int, disconnects);
        Loopback link;
        QVERIFY(link.open(active));
        QSignalSpy disconnected(link.connection.data(), &ZuConnection::disconnected);
        link.client.socket()->disconnectFromHost();
        QTRY_COMPARE(disconnected.count(), disconnects);
        // Time for a surplus signal to show up, since the comparison above stops as soon as the
        // expected count is reached.
        QTest::qWait(20);
        QCOMPARE(disconnected.count(), disconnects);
    }

    void terminateAndDeletionCloseTheSocket_data()
    {
        QTest::addColumn<bool>("terminate");
        QTest::newRow("terminate") << true;
        QTest::newRow("delete") << false;
    }

    void terminateAndDeletionCloseTheSocket()
    {
        QFETCH(bool, terminate);
        Loopback link;
        QVERIFY(link.open());
        // Deleting the connection has to close the link just as terminate() does, without
        // terminate() having been called first.
        if (terminate)
            link.connection->terminate();
        else
            link.connection.reset();
        QVERIFY(link.client.waitForClose());
    }

    void longDeviceNameIsCut()
    {
        Loopback link;
        QVERIFY(link.open());
        // A million characters still fit into one frame, so the name is shortened and the
        // connection is not closed for an oversized length.
        const QString huge(1000000, QChar('n'));
        link.client.sendObject(QJsonObject{{"recipient", "app"}, {"device_name", huge}});
        QTRY_COMPARE_WITH_TIMEOUT(link.connection->name().size(), int(ZuConnection::MaxNameLength), 10000);
        // The pings that follow echo the short name, not the megabyte. One
        // ping may have left before the name was cut and not arrived yet:
        // the second one from here left after it.
        const int before = link.client.pings().size();
        QVERIFY(link.client.waitForPings(before + 2));
        QCOMPARE(link.client.pings().last().object.value("connection_name").toString(),
                 huge.left(ZuConnection::MaxNameLength));

        // A cut never splits a character outside the basic plane.
        ProbeConnection probe;
        // The last character takes two UTF-16 units, which makes the string one unit too long.
        // Cutting at MaxNameLength would leave half of the pair, so the whole character goes and
        // the result is one unit below the limit.
        probe.setName(QString(ZuConnection::MaxNameLength - 1, QChar('a')) + QString::fromUtf8("\xf0\x9f\x8e\xb9"));
        QCOMPARE(probe.name(), QString(ZuConnection::MaxNameLength - 1, QChar('a')));
    }

    void aPeerThatDoesNotReadIsClosed()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket peer;
        // Takes one byte off the wire and no more.
        peer.setReadBufferSize(1);
        peer.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(peer.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        ZuConnection connection("Remote Connection", QString(), 0, server.nextPendingConnection(),
                                ZuConnection::Wired);
        connection.setActive(true);
        // About 64 KiB per frame, so the 2000 rounds below could queue some 125 MiB; the loop ends
        // as soon as the connection gives up.
        const QJsonObject big{{"blob", QString(64 * 1024, QChar('x'))}};
        // Far more than the socket buffers of both ends can take.
        for (int i = 0; i < 2000 && connection.socket()->state() == QAbstractSocket::ConnectedState; ++i) {
            connection.write(big, false);
            // Checked after each write, so the limit has to hold even for the write that leads to
            // the close.
            QVERIFY(connection.unsentBytes() <= ZuConnection::MaxUnsentBytes);
            // Lets the event loop move queued data to the socket and process the change of state
            // that ends the loop.
            QTest::qWait(1);
        }
        QVERIFY(connection.socket()->state() != QAbstractSocket::ConnectedState);
        // Closing also discards what was still queued, so nothing keeps counting against the
        // limit.
        QCOMPARE(connection.unsentBytes(), 0);
    }

    void incompleteFrameTimesOut_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed");
        // Announces 100 bytes but delivers one, so the frame stays incomplete for good.
        QTest::newRow("length, then nothing") << RemoteTestClient::lengthPrefix(100) + QByteArray("{") << true;
        // Two of the four prefix bytes: the timeout has to run even before the length of the frame
        // is known.
        QTest::newRow("half a length") << QByteArray("\x10\x00", 2) << true;
        // Nothing is left over after a complete frame, so the silence that follows must not count
        // as a stall.
        QTest::newRow("whole frames") << RemoteTestClient::frame(QByteArray("{}")) << false;
    }

    void incompleteFrameTimesOut()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        Loopback link;
        QVERIFY(link.open());
        // Shortened before any bytes are sent, so that the first incomplete frame is already
        // measured against 200 ms.
        link.connection->setFrameTimeout(200);
        link.client.send(bytes);
        if (closed) {
            QVERIFY(link.client.waitForClose());
        } else {
            // More than twice the timeout: a connection that wrongly saw a stall would have been
            // closed by now.
            QTest::qWait(500);
            QVERIFY(link.client.isConnected());
        }
    }
};

KORVO_TEST_MAIN(TestZuConnection)
#include "tst_zuconnection.moc"
