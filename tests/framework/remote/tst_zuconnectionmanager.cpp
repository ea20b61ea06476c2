#include "BonjourServiceRegister.h"
#include "FakeDnsSdAccess.h"
#include "KorvoTest.h"
#include "RemoteTestClient.h"
#include "ZuConnectionManager.h"

#include <QHostInfo>
#include <QTcpServer>
#include <QtEndian>

#include <memory>
#include <vector>

namespace {

// Collects the connections the manager hands out and deletes them, as the
// product controller would.
struct Offered
{
    QList<QPointer<ZuConnection>> connections;
    ~Offered()
    {
        for (const QPointer<ZuConnection>& c : connections)
            delete c.data();
    }
};

} // namespace

class TestZuConnectionManager : public QObject
{
    Q_OBJECT

private:
    FakeDnsSdState* fake = nullptr;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Korvo");
        fake = fakeDnsSd();
        QVERIFY2(fake, "the fake DNS-SD library is not first on the library path");
    }

    void init()
    {
        resetFakeDnsSd(fake);
        ZuDnsSd::setLibraryName(QStringLiteral("libdns_sd.so.1"));
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void serviceHostName_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("domain cut") << "studio.example.org" << "STUDIO";
        QTest::newRow("no domain") << "Mac-Mini" << "MAC-MINI";
        QTest::newRow("leading dot") << ".hidden" << "";
        QTest::newRow("empty") << "" << "";
    }

    void serviceHostName()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        QCOMPARE(ZuConnectionManager::serviceHostName(host), name);
    }

    void greetsEachClientAndOffersIt()
    {
        ZuConnectionManager manager;
        const QString host = QHostInfo::localHostName().toUpper().split('.').first();
        QCOMPARE(manager.hostname(), host);
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        QVERIFY(manager.listeningPort() != 0);

        RemoteTestClient client;
        QVERIFY(client.connectTo(manager.listeningPort()));
        QTRY_COMPARE(offered.count(), 1);
        Offered owned;
        auto* connection = offered[0][0].value<ZuConnection*>();
        owned.connections << connection;
        QCOMPARE(connection->name(), QStringLiteral("Remote Connection"));
        QCOMPARE(connection->type(), int(ZuConnection::Wired));
        QVERIFY(connection->active());
        QCOMPARE(manager.pendingRemoteConnection(), connection);
        QVERIFY(manager.connections().isEmpty());

        QVERIFY(client.waitForFrames(1));
        QCOMPARE(client.received()[0].object,
                 (QJsonObject{{"device_name", host}, {"recipient", "app"}, {"sender", "Korvo"}}));
        QVERIFY(client.waitForPings(1));
        QCOMPARE(client.pings()[0].object.value("connection_type").toString(), QStringLiteral("wired"));

        // The peer drives it like any connection.
        QSignalSpy data(connection, &ZuConnection::incomingData);
        client.sendObject(QJsonObject{{"command", "noteOn"}, {"note", 64}, {"velocity", 100}});
        QTRY_COMPARE(data.count(), 1);
        QCOMPARE(data[0][0].toJsonObject().value("command").toString(), QStringLiteral("noteOn"));
    }

    void listensAndRegistersOnce()
    {
        ZuConnectionManager manager;
        manager.startListening("_korvo._tcp.");
        const quint16 port = manager.listeningPort();
        manager.startListening("_other._tcp.");
        QCOMPARE(manager.listeningPort(), port);
        QCOMPARE(fake->registerCalls, 1);
        QCOMPARE(QString::fromUtf8(fake->name), manager.hostname());
        QCOMPARE(QByteArray(fake->regtype), QByteArray("_korvo._tcp."));
        QCOMPARE(fake->port, qToBigEndian<quint16>(port));
        QTRY_COMPARE(manager.bridgeManager()->registerObject()->registeredRecord().serviceName,
                     manager.hostname());
    }

    void realServicePort()
    {
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 19002);
        ZuConnectionManager manager;
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        QCOMPARE(fake->port, qToBigEndian<quint16>(19002));
        if (manager.listeningPort() != 19002)
            QSKIP("port 19002 is taken by another program");
        RemoteTestClient client;
        QVERIFY(client.connectTo(19002));
        QTRY_COMPARE(offered.count(), 1);
        Offered owned;
        owned.connections << offered[0][0].value<ZuConnection*>();
        QVERIFY(client.waitForFrames(1));
    }

    void anUnansweredRequestKeepsLaterClientsAway_data()
    {
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("while the question stands") << false;
        QTest::newRow("after it timed out") << true;
    }

    void anUnansweredRequestKeepsLaterClientsAway()
    {
        QFETCH(bool, timedOut);
        ZuConnectionManager manager;
        manager.setPendingRequestTimeout(timedOut ? 0 : 60000);
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        Offered owned;
        RemoteTestClient first;
        QVERIFY(first.connectTo(manager.listeningPort()));
        QTRY_COMPARE(offered.count(), 1);
        owned.connections << offered[0][0].value<ZuConnection*>();

        RemoteTestClient second;
        QVERIFY(second.connectTo(manager.listeningPort()));
        if (timedOut) {
            // The stale request gives way to the newcomer.
            QTRY_COMPARE(offered.count(), 2);
            owned.connections << offered[1][0].value<ZuConnection*>();
            QVERIFY(first.waitForClose());
            QCOMPARE(manager.pendingRemoteConnection(), owned.connections[1].data());
            QVERIFY(second.isConnected());
        } else {
            QVERIFY(second.waitForClose());
            QCOMPARE(offered.count(), 1);
            QCOMPARE(manager.pendingRemoteConnection(), owned.connections[0].data());
            QVERIFY(first.isConnected());
        }
    }

    // A client that closes and reconnects at once is greeted, even when its
    // close has not been seen before the new connection comes in.
    void aQuickReconnectIsGreeted()
    {
        ZuConnectionManager manager;
        manager.setPendingRequestTimeout(60000);
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        Offered owned;
        for (int round = 0; round < 3; ++round) {
            RemoteTestClient client;
            QVERIFY(client.connectTo(manager.listeningPort()));
            QTRY_COMPARE(offered.count(), round + 1);
            owned.connections << offered.last()[0].value<ZuConnection*>();
            QVERIFY(client.waitForFrames(1));
            client.socket()->disconnectFromHost();
            if (client.socket()->state() != QAbstractSocket::UnconnectedState)
                QVERIFY(client.socket()->waitForDisconnected(1000));
            // No event reaches the manager between the close and the next
            // connection: it sees both at once.
        }
        QCOMPARE(offered.count(), 3);
    }

    void oneAddressOpensOnlySoManyConnections()
    {
        ZuConnectionManager manager;
        manager.setPendingRequestTimeout(0); // every client gets its turn
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        Offered owned;
        connect(&manager, &ZuConnectionManager::incomingMasterConnection, this,
                [&owned](ZuConnection* connection) { owned.connections << connection; });
        std::vector<std::unique_ptr<RemoteTestClient>> clients;
        for (int i = 0; i < ZuConnectionManager::MaxConnectionsPerAddress + 3; ++i) {
            clients.emplace_back(new RemoteTestClient);
            QVERIFY(clients.back()->connectTo(manager.listeningPort()));
        }
        QVERIFY(clients.back()->waitForClose());
        QTest::qWait(50);
        QCOMPARE(offered.count(), ZuConnectionManager::MaxConnectionsPerAddress);
    }

    void anAcceptedMasterIsNotClosedByTheNextClient()
    {
        QObject controller;
        auto* manager = new ZuConnectionManager(&controller);
        QSignalSpy offered(manager, &ZuConnectionManager::incomingMasterConnection);
        manager->startListening("_korvo._tcp.");
        RemoteTestClient master;
        QVERIFY(master.connectTo(manager->listeningPort()));
        QTRY_COMPARE(offered.count(), 1);
        Offered owned;
        owned.connections << offered[0][0].value<ZuConnection*>();
        // The user accepted it: the controller now calls it its master.
        controller.setProperty("masterConnection", QVariant::fromValue(owned.connections[0].data()));

        RemoteTestClient next;
        QVERIFY(next.connectTo(manager->listeningPort()));
        QTRY_COMPARE(offered.count(), 2);
        owned.connections << offered[1][0].value<ZuConnection*>();
        QTest::qWait(50);
        QVERIFY(master.isConnected());
        QVERIFY(!owned.connections[0].isNull());
    }

    void withoutDnsSdClientsStillConnect()
    {
        ZuDnsSd::setLibraryName(QStringLiteral("libkorvo-no-such-dns-sd.so.1"));
        LogCapture log;
        ZuConnectionManager manager;
        QSignalSpy offered(&manager, &ZuConnectionManager::incomingMasterConnection);
        manager.startListening("_korvo._tcp.");
        QVERIFY(log.contains("DNS-SD library not available"));
        QCOMPARE(fake->registerCalls, 0);

        RemoteTestClient client;
        QVERIFY(client.connectTo(manager.listeningPort()));
        QTRY_COMPARE(offered.count(), 1);
        Offered owned;
        owned.connections << offered[0][0].value<ZuConnection*>();
        QVERIFY(client.waitForFrames(1));
        QCOMPARE(client.received()[0].object.value("device_name").toString(), manager.hostname());
    }

    void unchangedActiveConnectionEmitsNothing()
    {
        ZuConnectionManager manager;
        QSignalSpy changed(&manager, &ZuConnectionManager::activeConnectionChanged);
        manager.setActiveConnection(nullptr);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager.activeConnection(), nullptr);
    }

    void bridgeConnectionLifecycle()
    {
        QTcpServer bridge;
        QVERIFY(bridge.listen(QHostAddress::LocalHost, 0));
        ZuConnectionManager manager;
        QSignalSpy listChanged(&manager, &ZuConnectionManager::connectionsChanged);
        QSignalSpy activeChanged(&manager, &ZuConnectionManager::activeConnectionChanged);
        QSignalSpy midiAdded(&manager, &ZuConnectionManager::remoteMidiAdded);
        QSignalSpy midiRemoved(&manager, &ZuConnectionManager::remoteMidiRemoved);

        manager.bridgeAdded("Pad", "127.0.0.1", bridge.serverPort());
        manager.bridgeAdded("Pad", "127.0.0.1", bridge.serverPort()); // replaces the first
        QCOMPARE(manager.connections().size(), 1);
        ZuConnection* pad = manager.connections().first();
        QCOMPARE(pad->type(), int(ZuConnection::Wireless));

        manager.setActiveConnection(pad);
        QCOMPARE(manager.activeConnection(), pad);
        QCOMPARE(midiAdded.count(), 1);
        QCOMPARE(activeChanged.last()[0].value<ZuConnection*>(), pad);

        // Connecting sends a ping at once.
        QVERIFY(bridge.waitForNewConnection(5000));
        QTcpSocket* peer = bridge.nextPendingConnection();
        QTRY_VERIFY(peer->bytesAvailable() > 4);
        QVERIFY(peer->readAll().contains("\"connection_type\": \"wireless\""));

        manager.bridgeRemoved("Pad");
        QCOMPARE(midiRemoved.count(), 1);
        QCOMPARE(activeChanged.last()[0].value<ZuConnection*>(), nullptr);
        QVERIFY(manager.connections().isEmpty());
        QCOMPARE(manager.activeConnection(), nullptr);
        QVERIFY(listChanged.count() >= 3);
    }
};

KORVO_TEST_MAIN(TestZuConnectionManager)
#include "tst_zuconnectionmanager.moc"
