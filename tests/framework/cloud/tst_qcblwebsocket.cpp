#include "FakeSyncGateway.h"
#include "KorvoTest.h"
#include "QCBLWebSocket.h"
#include "ZuBlipConnection.h"
#include "ZuSocket.h"
#include "ZuSocketFactory.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

const char kCookie[] = "SyncGatewaySession=session-1-secret";

// Records what a socket reports, from the socket's thread.
class RecordingDelegate : public ZuSocketDelegate
{
public:
    void socketOpened() override { record("opened"); }
    void socketReceived(const QByteArray& message) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(message);
        }
        record("received");
        if (slowDelivery) {
            delivering.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void socketCompletedWrite(qint64 bytes) override { record(QString("wrote %1").arg(bytes)); }
    void socketClosed(const ZuSocketError& error) override
    {
        record(QString("closed %1 %2").arg(error.domain).arg(error.code));
    }

    // Copies of their own, made under the lock: a shared copy detached
    // later would race with the socket's thread appending.
    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList copy = m_events;
        copy.detach();
        return copy;
    }
    QList<QByteArray> received() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        QList<QByteArray> copy = m_received;
        copy.detach();
        return copy;
    }
    QThread* thread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }
    // The bytes the socket reported written, all told.
    qint64 written() const
    {
        qint64 total = 0;
        for (const QString& event : events()) {
            if (event.startsWith("wrote "))
                total += event.mid(6).toLongLong();
        }
        return total;
    }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& event : events())
            n += event.startsWith(prefix) ? 1 : 0;
        return n;
    }

    std::atomic<bool> slowDelivery{false};
    std::atomic<bool> delivering{false};

private:
    void record(const QString& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.append(event);
        m_thread = QThread::currentThread();
    }

    mutable std::mutex m_mutex;
    QStringList m_events;
    QList<QByteArray> m_received;
    QThread* m_thread = nullptr;
};

// One socket through the factory, disposed with the object.
struct OpenSocket
{
    RecordingDelegate delegate;
    ZuSocket socket{&delegate};

    OpenSocket(quint16 port, const QString& path, const QString& cookie = kCookie)
    {
        const QJsonObject options{{"auth", QJsonObject{{"type", "Session"}}},
                                  {"cookies", cookie},
                                  {ZuSocketFactory::kOptionWSProtocols, "BLIP_3+CBMobile_3,BLIP_3+CBMobile_2"}};
        ZuSocketFactory::socketFactoryOpen(&socket, {"ws", "127.0.0.1", port, path}, options);
    }
    ~OpenSocket()
    {
        socket.detach();
        ZuSocketFactory::socketFactoryDispose(&socket);
    }
};

} // namespace

class TestQCBLWebSocket : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void openingRequestCarriesTheOptions_data();
    void openingRequestCarriesTheOptions();
    void connectsWithTheCookieAndProtocol();
    void messagesTravelBothWays();
    void requestedCloseReportsOnce_data();
    void requestedCloseReportsOnce();
    void serverDropReportsAbnormalClosureOnce();
    void refusedHandshakeReportsAbnormalClosure();
    void socketsRunOnThreadsOfTheirOwn();
    void disposeWhileTheThreadDelivers();

private:
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestQCBLWebSocket::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession("SyncGatewaySession", "session-1-secret", "u1");
}

void TestQCBLWebSocket::cleanup()
{
    m_gateway.reset();
}

void TestQCBLWebSocket::openingRequestCarriesTheOptions_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QJsonObject>("options");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("headers"); // "Name: value"

    const QJsonObject basic{{"type", "Basic"}, {"username", "ann"}, {"password", "pw"}};
    QTest::newRow("session to loopback")
        << "ws" << "127.0.0.1"
        << QJsonObject{{"auth", QJsonObject{{"type", "Session"}}}, {"cookies", "S=1"}, {"WS-Protocols", "BLIP_3+CBMobile_3"}}
        << "ws://127.0.0.1:4984/db/_blipsync"
        << QStringList{"Cookie: S=1", "Sec-WebSocket-Protocol: BLIP_3+CBMobile_3"};
    QTest::newRow("basic over TLS") << "wss" << "gateway.test" << QJsonObject{{"auth", basic}}
                                    << "wss://gateway.test:4984/db/_blipsync"
                                    << QStringList{"Authorization: Basic YW5uOnB3"};
    QTest::newRow("basic without password")
        << "wss" << "gateway.test"
        << QJsonObject{{"auth", QJsonObject{{"type", "Basic"}, {"username", "ann"}, {"password", ""}}}}
        << "wss://gateway.test:4984/db/_blipsync" << QStringList();
    QTest::newRow("basic in other case") << "wss" << "gateway.test"
                                         << QJsonObject{{"auth", QJsonObject{{"type", "basic"}, {"username", "a"}, {"password", "b"}}}}
                                         << "wss://gateway.test:4984/db/_blipsync" << QStringList();
    QTest::newRow("empty cookie") << "wss" << "gateway.test" << QJsonObject{{"cookies", ""}}
                                  << "wss://gateway.test:4984/db/_blipsync" << QStringList();
    QTest::newRow("extra headers") << "wss" << "gateway.test"
                                   << QJsonObject{{"headers", QJsonObject{{"X-Client", "korvo"}}}}
                                   << "wss://gateway.test:4984/db/_blipsync"
                                   << QStringList{"X-Client: korvo"};
    QTest::newRow("no credentials in the clear")
        << "ws" << "gateway.test"
        << QJsonObject{{"auth", basic}, {"cookies", "S=1"},
                       {"headers", QJsonObject{{"Cookie", "T=2"}, {"X-Client", "korvo"}}}}
        << "ws://gateway.test:4984/db/_blipsync" << QStringList{"X-Client: korvo"};
}

void TestQCBLWebSocket::openingRequestCarriesTheOptions()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QJsonObject, options);
    QFETCH(QString, url);
    QFETCH(QStringList, headers);

    ZuSocket librarySocket(nullptr);
    QCBLWebSocket socket(&librarySocket, {scheme, host, 4984, "/db/_blipsync"}, options);
    const QNetworkRequest request = socket.openingRequest();
    QCOMPARE(request.url().toString(), url);
    QStringList actual;
    for (const QByteArray& name : request.rawHeaderList())
        actual.append(QString("%1: %2").arg(QString::fromUtf8(name), QString::fromUtf8(request.rawHeader(name))));
    actual.sort();
    headers.sort();
    QCOMPARE(actual, headers);
}

void TestQCBLWebSocket::connectsWithTheCookieAndProtocol()
{
    OpenSocket open(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(open.delegate.count("opened"), 1);
    QCOMPARE(m_gateway->cookiesSeen(), QList<QByteArray>{kCookie});
    QCOMPARE(m_gateway->protocolsSeen(), QList<QByteArray>{"BLIP_3+CBMobile_3,BLIP_3+CBMobile_2"});
}

void TestQCBLWebSocket::messagesTravelBothWays()
{
    OpenSocket open(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(open.delegate.count("opened"), 1);

    m_gateway->sendRawFrame("raw bytes");
    QTRY_COMPARE(open.delegate.received(), QList<QByteArray>{"raw bytes"});

    // A request the double does not know is answered with an error reply.
    quint32 checksum = 0;
    ZuBlipMessage request;
    request.number = 1;
    request.setProperty("Profile", "unknown");
    const QByteArray frame = ZuBlipConnection::frames(request, &checksum).first();
    const qint64 before = open.delegate.written();
    ZuSocketFactory::socketFactoryWrite(&open.socket, frame);
    // Reported as the socket takes it: the frame and its web-socket header.
    QTRY_VERIFY(open.delegate.written() - before >= frame.size());
    QVERIFY(open.delegate.written() - before <= frame.size() + 14);
    QTRY_COMPARE(open.delegate.received().size(), 2);
    ZuBlipCodec::Frame reply;
    QVERIFY(ZuBlipCodec::decodeFrame(open.delegate.received().last(), &reply));
    QCOMPARE(reply.type(), ZuBlipMessage::Error);
    QCOMPARE(reply.number, quint64(1));
}

void TestQCBLWebSocket::requestedCloseReportsOnce_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("report");
    QTest::newRow("normal closure") << 1000 << "closed 0 0";
    QTest::newRow("going away") << 1001 << "closed 6 1001";
}

void TestQCBLWebSocket::requestedCloseReportsOnce()
{
    QFETCH(int, status);
    QFETCH(QString, report);
    OpenSocket open(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(open.delegate.count("opened"), 1);
    QTRY_COMPARE(m_gateway->connectionCount(), 1);

    ZuSocketFactory::socketFactoryRequestClose(&open.socket, status, QByteArray("bye\0junk", 8));
    QTRY_COMPARE(open.delegate.count("closed"), 1);
    QCOMPARE(open.delegate.events().last(), report);
    // The socket's later disconnected signal reports nothing more.
    QTRY_COMPARE(m_gateway->connectionCount(), 0);
    QTest::qWait(100);
    QCOMPARE(open.delegate.count("closed"), 1);
}

void TestQCBLWebSocket::serverDropReportsAbnormalClosureOnce()
{
    OpenSocket open(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(open.delegate.count("opened"), 1);
    QTRY_COMPARE(m_gateway->connectionCount(), 1);
    LogCapture log;
    m_gateway->dropConnections();
    QTRY_COMPARE(open.delegate.count("closed"), 1);
    QCOMPARE(open.delegate.events().last(), QString("closed 6 1006"));
    int lines = 0;
    for (const QString& line : log.lines())
        lines += line.contains("QCBLWebSocket:disconnected") ? 1 : 0;
    QCOMPARE(lines, 1);
}

void TestQCBLWebSocket::refusedHandshakeReportsAbnormalClosure()
{
    OpenSocket open(m_gateway->port(), m_gateway->path(), "SyncGatewaySession=wrong");
    QTRY_COMPARE(open.delegate.count("closed"), 1);
    QCOMPARE(open.delegate.count("opened"), 0);
    QCOMPARE(open.delegate.events().last(), QString("closed 6 1006"));
    QCOMPARE(m_gateway->cookiesSeen(), QList<QByteArray>{"SyncGatewaySession=wrong"});
}

void TestQCBLWebSocket::socketsRunOnThreadsOfTheirOwn()
{
    OpenSocket first(m_gateway->port(), m_gateway->path());
    OpenSocket second(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(first.delegate.count("opened"), 1);
    QTRY_COMPARE(second.delegate.count("opened"), 1);
    QVERIFY(first.delegate.thread() != nullptr);
    QVERIFY(first.delegate.thread() != second.delegate.thread());
    QVERIFY(first.delegate.thread() != QThread::currentThread());
    QVERIFY(second.delegate.thread() != QThread::currentThread());
}

void TestQCBLWebSocket::disposeWhileTheThreadDelivers()
{
    auto open = std::make_unique<OpenSocket>(m_gateway->port(), m_gateway->path());
    QTRY_COMPARE(open->delegate.count("opened"), 1);
    open->delegate.slowDelivery.store(true);
    for (int i = 0; i < 50; ++i)
        m_gateway->sendRawFrame(QByteArray::number(i));
    QTRY_VERIFY(open->delegate.delivering.load());

    // Detaching waits for the delivery under way; disposing ends the thread.
    open->socket.detach();
    const int seen = open->delegate.events().size();
    ZuSocketFactory::socketFactoryDispose(&open->socket);
    QCOMPARE(open->delegate.events().size(), seen);
    QVERIFY(open->socket.nativeHandle() == nullptr);
    QVERIFY(open->delegate.received().size() < 50);
}

KORVO_TEST_MAIN(TestQCBLWebSocket)
#include "tst_qcblwebsocket.moc"
