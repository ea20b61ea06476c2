#include "FakeSyncGateway.h"
#include "GatewayDevice.h"
#include "KorvoTest.h"
#include "ZuBlipReplicator.h"
#include "ZuBlobStore.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"

#include <QJsonArray>
#include <QTemporaryDir>

namespace {

const char* const kCookieName = GatewayDevice::kCookieName;
const char* const kSession = GatewayDevice::kSession;
using Device = GatewayDevice;

QJsonObject patch(const QString& id, const QString& name)
{
    return GatewayDevice::patch(id, name);
}

// Whether the gateway's `_attachments` of a document hold a stub of these
// bytes.
bool hasStubOf(const QJsonObject& attachments, const QByteArray& bytes)
{
    for (const QJsonValue& entry : attachments) {
        const QJsonObject stub = entry.toObject();
        if (stub.value("digest").toString() == ZuBlobStore::keyForBytes(bytes)
            && stub.value("length").toInt() == bytes.size() && stub.value("stub").toBool())
            return true;
    }
    return false;
}

} // namespace

class TestZuBlipReplicator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void patchLifeReachesTheOtherDevice_data();
    void patchLifeReachesTheOtherDevice();
    void gatewayDocumentsArePulledWithTheirAttachments_data();
    void gatewayDocumentsArePulledWithTheirAttachments();
    void offlineEditsConvergeOnOneRevision_data();
    void offlineEditsConvergeOnOneRevision();
    void threeHundredPatchesReplicate();
    void eachSessionSeesOnlyItsUsersChannel();
    void wrongCookieStopsAndIsTriedAgain();
    void badFramesCloseTheConnectionAndLoseNothing_data();
    void badFramesCloseTheConnectionAndLoseNothing();
    void serverCloseIsFollowedByARestart_data();
    void serverCloseIsFollowedByARestart();

private:
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestZuBlipReplicator::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession(kCookieName, kSession, "u1");
}

void TestZuBlipReplicator::cleanup()
{
    m_gateway.reset();
}

void TestZuBlipReplicator::patchLifeReachesTheOtherDevice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("compression");
    QTest::newRow("gateway as it comes") << int(FakeSyncGateway::ConflictFree) << true;
    // An older gateway: no proposeChanges (404), nothing compressed.
    QTest::newRow("gateway that takes changes") << int(FakeSyncGateway::AcceptsChanges) << false;
}

void TestZuBlipReplicator::patchLifeReachesTheOtherDevice()
{
    QFETCH(int, mode);
    QFETCH(bool, compression);
    m_gateway->setMode(FakeSyncGateway::Mode(mode));
    m_gateway->setCompression(compression);
    Device a(*m_gateway);
    Device b(*m_gateway);
    QTRY_VERIFY(a.isIdle());
    QTRY_VERIFY(b.isIdle());

    ZuC4Document* created = a.database->createDocument(patch("p1", "Warm Pad"));
    QVERIFY(created);
    const QByteArray resource("resource bytes of the patch");
    QVERIFY(a.database->addAttachment(created, "r1", resource));
    const QString digest = ZuBlobStore::keyForBytes(resource);

    QTRY_COMPARE(b.name("p1"), QString("Warm Pad"));
    QTRY_COMPARE(b.database->getAttachment(b.find("p1"), digest), resource);
    QCOMPARE(m_gateway->blob(digest), resource);
    QVERIFY(hasStubOf(m_gateway->attachmentsOf("p1"), resource));
    QCOMPARE(b.find("p1")->data().value("channels").toArray(), QJsonArray{"u1-korvo"});

    // A listing on idle replaces the document objects: each is looked up.
    QJsonObject changed = a.find("p1")->data();
    changed["name"] = "Cold Pad";
    QVERIFY(a.database->updateDocument(a.find("p1"), changed));
    const QString revision = a.find("p1")->currentRevision();
    QTRY_COMPARE(b.name("p1"), QString("Cold Pad"));
    QCOMPARE(b.find("p1")->currentRevision(), revision);
    QCOMPARE(m_gateway->currentRevision("p1"), revision);
    // The resource stays attached through the edit.
    QVERIFY(hasStubOf(m_gateway->attachmentsOf("p1"), resource));

    QVERIFY(a.database->deleteDocument(a.find("p1")));
    QTRY_VERIFY(m_gateway->isDeleted("p1"));
    QTRY_VERIFY(!b.find("p1"));
    QTRY_VERIFY(b.isIdle());
    QCOMPARE(b.database->documentCount(), 0);
    QCOMPARE(m_gateway->leafRevisions("p1").size(), 1);
    if (mode == FakeSyncGateway::AcceptsChanges)
        QVERIFY(m_gateway->profilesSeen().contains("changes"));
}

void TestZuBlipReplicator::gatewayDocumentsArePulledWithTheirAttachments_data()
{
    // Whether the gateway's document also lists its attachment as the
    // program does, or names it in _attachments alone (another program).
    QTest::addColumn<bool>("listed");
    QTest::newRow("made by another device") << true;
    QTest::newRow("made by another program") << false;
}

void TestZuBlipReplicator::gatewayDocumentsArePulledWithTheirAttachments()
{
    QFETCH(bool, listed);
    // Written on the gateway before this device ever connected.
    const QByteArray pushed(100000, 'z');
    Device writer(*m_gateway);
    QTRY_VERIFY(writer.isIdle());
    ZuC4Document* document = writer.database->createDocument(patch("p2", "Bass"));
    QVERIFY(writer.database->addAttachment(document, "r", pushed));
    QTRY_VERIFY(!m_gateway->currentRevision("p2").isEmpty());
    QTRY_COMPARE(m_gateway->blob(ZuBlobStore::keyForBytes(pushed)), pushed);
    QVERIFY(hasStubOf(m_gateway->attachmentsOf("p2"), pushed));
    writer.database.reset();

    // Made elsewhere, with an attachment whose bytes only the gateway holds.
    const QByteArray injected("a sample another device attached");
    QJsonObject body{{"id", "p3"}, {"name", "Lead"}, {"channels", QJsonArray{"u1-korvo"}}};
    if (listed) {
        body.insert("attached", QJsonArray{QJsonObject{{"@type", "blob"},
                                                       {"id", "sample"},
                                                       {"digest", ZuBlobStore::keyForBytes(injected)},
                                                       {"length", injected.size()},
                                                       {"content_type", "text/plain"}}});
    }
    m_gateway->injectDocument("p3", body, false, {{"sample", injected}});
    Device reader(*m_gateway);
    QTRY_COMPARE(reader.name("p3"), QString("Lead"));
    QTRY_COMPARE(reader.name("p2"), QString("Bass"));
    QTRY_VERIFY(reader.isIdle());
    QCOMPARE(reader.database->getAttachment(reader.find("p2"), ZuBlobStore::keyForBytes(pushed)), pushed);
    QCOMPARE(reader.database->getAttachment(reader.find("p3"), ZuBlobStore::keyForBytes(injected)), injected);
}

void TestZuBlipReplicator::offlineEditsConvergeOnOneRevision_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("mostLeaves");
    // B meets A's edit on the way in and settles it before pushing: the
    // gateway keeps one branch, and both devices end on it.
    QTest::newRow("gateway as it comes") << int(FakeSyncGateway::ConflictFree) << 1;
    // A gateway that keeps both edits as branches if they come.
    QTest::newRow("gateway that takes changes") << int(FakeSyncGateway::AcceptsChanges) << 2;
}

void TestZuBlipReplicator::offlineEditsConvergeOnOneRevision()
{
    QFETCH(int, mode);
    QFETCH(int, mostLeaves);
    m_gateway->setMode(FakeSyncGateway::Mode(mode));
    m_gateway->setCompression(mode == FakeSyncGateway::ConflictFree);
    Device a(*m_gateway);
    Device b(*m_gateway);
    QVERIFY(a.database->createDocument(patch("p1", "Start")));
    QTRY_COMPARE(b.name("p1"), QString("Start"));
    QTRY_VERIFY(a.isIdle() && b.isIdle());

    b.database->stopReplicator();
    QJsonObject edit = a.find("p1")->data();
    edit["name"] = "Edited on A";
    QVERIFY(a.database->updateDocument(a.find("p1"), edit));
    edit["name"] = "Edited on B";
    QVERIFY(b.database->updateDocument(b.find("p1"), edit));
    QTRY_COMPARE(QJsonValue(m_gateway->currentBody("p1").value("name")).toString(), QString("Edited on A"));

    b.database->startReplicator();
    QTRY_VERIFY(a.isIdle() && b.isIdle() && a.find("p1") && b.find("p1")
                && a.find("p1")->currentRevision() == m_gateway->currentRevision("p1")
                && b.find("p1")->currentRevision() == m_gateway->currentRevision("p1"));
    QVERIFY(m_gateway->leafRevisions("p1").size() <= mostLeaves);
    QCOMPARE(a.name("p1"), b.name("p1"));
    QCOMPARE(m_gateway->currentBody("p1").value("name").toString(), a.name("p1"));
}

void TestZuBlipReplicator::threeHundredPatchesReplicate()
{
    Device a(*m_gateway);
    Device b(*m_gateway);
    QTRY_VERIFY(a.isIdle() && b.isIdle());
    for (int i = 0; i < 300; ++i)
        QVERIFY(a.database->createDocument(patch(QString("p%1").arg(i), QString("Patch %1").arg(i))));
    QTRY_COMPARE_WITH_TIMEOUT(b.database->documentCount(), 300, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(a.isIdle() && b.isIdle(), 30000);
    for (int i = 0; i < 300; i += 37)
        QCOMPARE(b.name(QString("p%1").arg(i)), QString("Patch %1").arg(i));
    QCOMPARE(m_gateway->currentRevision("p299"), a.find("p299")->currentRevision());

    // A device that starts afresh takes them in batches.
    Device c(*m_gateway);
    QTRY_COMPARE_WITH_TIMEOUT(c.database->documentCount(), 300, 60000);
}

void TestZuBlipReplicator::eachSessionSeesOnlyItsUsersChannel()
{
    m_gateway->acceptSession(kCookieName, "session-2-secret", "u2");
    m_gateway->injectDocument("mine", QJsonObject{{"id", "mine"}, {"name", "U1"}, {"channels", QJsonArray{"u1-korvo"}}});
    m_gateway->injectDocument("theirs", QJsonObject{{"id", "theirs"}, {"name", "U2"}, {"channels", QJsonArray{"u2-korvo"}}});
    Device u2(*m_gateway, "session-2-secret", "u2");
    QTRY_COMPARE(u2.name("theirs"), QString("U2"));
    QTRY_VERIFY(u2.isIdle());
    QVERIFY(!u2.find("mine"));
}

void TestZuBlipReplicator::wrongCookieStopsAndIsTriedAgain()
{
    LogCapture log;
    Device device(*m_gateway, "not-the-session");
    QTRY_VERIFY_WITH_TIMEOUT(log.lines().filter("replicator: stopped").size() >= 2, 10000);
    QVERIFY(log.contains("replicator: connecting"));
    QVERIFY(!log.contains("replicator: idle"));
    QVERIFY(log.lines().filter("Replication error occured, aborted").size() >= 2);
    // Every attempt carried the cookie, and none was let in.
    QVERIFY(m_gateway->cookiesSeen().size() >= 2);
    QCOMPARE(m_gateway->cookiesSeen().first(), QByteArray("SyncGatewaySession=not-the-session"));
    QCOMPARE(m_gateway->connectionCount(), 0);
    QVERIFY(device.database->status() == ZuC4Database::Stopped
            || device.database->status() == ZuC4Database::Connecting);
}

void TestZuBlipReplicator::badFramesCloseTheConnectionAndLoseNothing_data()
{
    QTest::addColumn<QByteArray>("frame");
    // Who ends the connection: the replicator, or the web socket before the
    // frame is ever buffered.
    QTest::addColumn<QString>("closer");
    const QString replicator = "replicator: closing the connection";
    QTest::newRow("malformed") << QByteArray("\x80", 1) << replicator;
    QTest::newRow("unknown type") << QByteArray("\x01\x03\x00\x00\x00\x00\x00", 7) << replicator;
    QTest::newRow("bad checksum") << QByteArray("\x01\x00\x00\xDE\xAD\xBE\xEF", 7) << replicator;
    QTest::newRow("oversized") << QByteArray("\x01\x00", 2) + QByteArray(2 << 20, 'x') << "QCBLWebSocket:disconnected";
    QTest::newRow("compressed, not deflate") << QByteArray("\x01\x08\xFF\xFF\xFF\x00\x00\x00\x00", 9) << replicator;
}

void TestZuBlipReplicator::badFramesCloseTheConnectionAndLoseNothing()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, closer);
    Device device(*m_gateway);
    QVERIFY(device.database->createDocument(patch("p1", "Keep me")));
    QTRY_VERIFY(!m_gateway->currentRevision("p1").isEmpty());
    QTRY_VERIFY(device.isIdle());

    LogCapture log;
    m_gateway->sendRawFrame(frame);
    QTRY_VERIFY(log.contains(closer));
    QTRY_VERIFY(log.contains("replicator: stopped"));
    QCOMPARE(device.database->documentCount(), 1);
    // It comes back a second later and goes on replicating.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);
    QCOMPARE(device.name("p1"), QString("Keep me"));
    ZuC4Document* document = device.find("p1");
    QJsonObject edit = document->data();
    edit["name"] = "Still here";
    QVERIFY(device.database->updateDocument(document, edit));
    QTRY_COMPARE(m_gateway->currentBody("p1").value("name").toString(), QString("Still here"));
}

void TestZuBlipReplicator::serverCloseIsFollowedByARestart_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("normal closure") << 1000;
    QTest::newRow("going away") << 1001;
    QTest::newRow("dropped") << 0;
}

void TestZuBlipReplicator::serverCloseIsFollowedByARestart()
{
    QFETCH(int, code);
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    LogCapture log;
    if (code == 0)
        m_gateway->dropConnections();
    else
        m_gateway->closeConnections(code);
    QTRY_VERIFY(log.contains("replicator: stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);

    // Changes made on the gateway meanwhile arrive over the new connection.
    m_gateway->injectDocument("late", QJsonObject{{"id", "late"}, {"name", "Late"}, {"channels", QJsonArray{"u1-korvo"}}});
    QTRY_COMPARE(device.name("late"), QString("Late"));
}

KORVO_TEST_MAIN(TestZuBlipReplicator)
#include "tst_zublipreplicator.moc"
