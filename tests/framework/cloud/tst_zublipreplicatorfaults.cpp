/*
 * Runs one or two devices against a gateway double in the same process that loses replies, refuses
 * revisions, stops answering or breaks the protocol. A typical test gets a fresh gateway from
 * init(), waits until its devices are idle, arms one fault, makes an edit and polls the gateway,
 * the other device and the log for the outcome. Being idle first matters: the traffic of getting
 * in step could otherwise use up a fault meant for the edit. The timeouts set in initTestCase()
 * are static and hold for the tests that follow.
 */
#include "FakeSyncGateway.h"
#include "GatewayDevice.h"
#include "KorvoTest.h"
#include "LogCapture.h"
#include "QCBLWebSocket.h"
#include "ZuBlipReplicator.h"
#include "ZuBlobStore.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

// The replicator against a gateway that fails the way networks and real
// gateways do: replies lost after a write, refused revisions, requests never
// answered. Each case ends with every edit on the gateway and on a second
// device, or with the failure named and bounded.
namespace {

const char* const kFaultsCookieName = GatewayDevice::kCookieName;
const char* const kFaultsSession = GatewayDevice::kSession;
using Device = GatewayDevice;

QJsonObject faultsPatch(const QString& id, const QString& name)
{
    return GatewayDevice::patch(id, name);
}

// Edits a copy of the document's present data, so its channels and attachments survive the change
// of name. Returns false when the device has no such document or the save is refused.
bool rename(Device& device, const QString& id, const QString& name)
{
    ZuC4Document* document = device.find(id);
    if (!document)
        return false;
    QJsonObject data = document->data();
    data["name"] = name;
    return device.database->updateDocument(document, data);
}

// A body without a name gives an empty string, which the polling checks take as not there yet.
QString gatewayName(const FakeSyncGateway& gateway, const QString& id)
{
    return gateway.currentBody(id).value("name").toString();
}

// Waits for the device's connection to end and a new one to get in step.
bool reconnects(Device& device)
{
    // The loss must be seen first: right after a drop the device may still count as idle, and the
    // second wait would pass on the old connection.
    if (!QTest::qWaitFor([&device] { return !device.isIdle(); }, 10000))
        return false;
    return QTest::qWaitFor([&device] { return device.isIdle(); }, 20000);
}

} // namespace

class TestZuBlipReplicatorFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pullResumesFromTheLastSequenceAfterAnEmptyRun();
    void editAfterALostReplyReachesTheOtherDevice();
    void refusedRevisionGoesAgainOnTheNextConnection_data();
    void refusedRevisionGoesAgainOnTheNextConnection();
    void finalRefusalIsNamedAndLaterEditsGo();
    void unansweredRequestEndsTheConnection();
    void givenUpGatewayKeepsBackingOffAfterIdle();
    void oversizedAttachmentSkipsItsPatchOnly();
    void longMessagesFlowAsTheDeviceAcknowledges();

private:
    // Replaced by init() for each test, so armed faults, counters and stored documents do not
    // carry over.
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestZuBlipReplicatorFaults::initTestCase()
{
    QCBLWebSocket::setTimeouts(1000, 2000);
    // These 3000 ms are the "within 3 s" that unansweredRequestEndsTheConnection() expects in the
    // log; change both together.
    ZuBlipReplicator::setReplyTimeout(3000);
}

void TestZuBlipReplicatorFaults::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession(kFaultsCookieName, kFaultsSession, "u1");
}

void TestZuBlipReplicatorFaults::cleanup()
{
    m_gateway.reset();
}

void TestZuBlipReplicatorFaults::pullResumesFromTheLastSequenceAfterAnEmptyRun()
{
    // The first document in a fresh gateway gets sequence 1, which is the "1" the later
    // connections are expected to resume from.
    m_gateway->injectDocument("p1", QJsonObject{{"id", "p1"}, {"name", "Pad"}, {"channels", QJsonArray{"u1-korvo"}}});
    Device device(*m_gateway);
    QTRY_COMPARE(device.name("p1"), QString("Pad"));
    QTRY_VERIFY(device.isIdle());
    // Dropping the connection before a checkpoint with the gateway's sequence is saved would leave
    // the next run nothing to resume from.
    QTRY_VERIFY(!m_gateway->checkpointsSaved().isEmpty()
                && QJsonDocument::fromJson(m_gateway->checkpointsSaved().last()).object().contains("remote"));
    // Runs that pull nothing keep the sequence the gateway gave last.
    for (int run = 0; run < 3; ++run) {
        m_gateway->dropConnections();
        QVERIFY(reconnects(device));
    }
    const QList<QByteArray> sinces = m_gateway->sincesSeen();
    // One for the first connection and one for each of the three reconnects. The first has no
    // checkpoint yet and so names no sequence.
    QCOMPARE(sinces.size(), 4);
    QCOMPARE(sinces.first(), QByteArray());
    for (int i = 1; i < sinces.size(); ++i)
        QCOMPARE(sinces.at(i), QByteArray("1"));
    // Once the gateway's sequence is in the checkpoint, it stays there.
    bool remoteKnown = false;
    // Goes through the checkpoints in the order they were saved: without, with, with passes, while
    // with, without fails at the second.
    for (const QByteArray& saved : m_gateway->checkpointsSaved()) {
        const bool hasRemote = QJsonDocument::fromJson(saved).object().contains("remote");
        QVERIFY2(hasRemote || !remoteKnown, saved.constData());
        remoteKnown = remoteKnown || hasRemote;
    }
    // Without this the loop would also pass if no checkpoint had ever held the sequence.
    QVERIFY(remoteKnown);
}

void TestZuBlipReplicatorFaults::editAfterALostReplyReachesTheOtherDevice()
{
    Device a(*m_gateway);
    Device b(*m_gateway);
    QTRY_VERIFY(a.isIdle() && b.isIdle());
    // The gateway stores the patch, and the connection drops before it says
    // so; the musician edits it before the device is back.
    m_gateway->setLostReplies(1);
    // From here the gateway holds p1 at its first revision while device a still has no
    // confirmation of it.
    QVERIFY(a.database->createDocument(faultsPatch("p1", "First")));
    QTRY_COMPARE(gatewayName(*m_gateway, "p1"), QString("First"));
    // The edit has to be made while the device is offline, so that it meets a revision whose fate
    // the device does not know.
    QTRY_VERIFY(!a.isIdle());
    QVERIFY(rename(a, "p1", "Second"));

    QTRY_COMPARE_WITH_TIMEOUT(gatewayName(*m_gateway, "p1"), QString("Second"), 15000);
    QTRY_COMPARE(b.name("p1"), QString("Second"));
    QTRY_VERIFY(a.isIdle() && b.isIdle());
    QCOMPARE(a.find("p1")->currentRevision(), m_gateway->currentRevision("p1"));
    QCOMPARE(b.find("p1")->currentRevision(), m_gateway->currentRevision("p1"));
    // A single leaf means the second edit was put on top of the revision already stored, not
    // beside it as a conflicting branch.
    QCOMPARE(m_gateway->leafRevisions("p1").size(), 1);

    // Nothing is left over for later connections to propose.
    const int proposals = m_gateway->profilesSeen().count("proposeChanges");
    // A fresh connection would propose again whatever the device still believed unsent, so an
    // unchanged count shows that both edits are settled.
    m_gateway->dropConnections();
    QVERIFY(reconnects(a));
    QCOMPARE(m_gateway->profilesSeen().count("proposeChanges"), proposals);
}

void TestZuBlipReplicatorFaults::refusedRevisionGoesAgainOnTheNextConnection_data()
{
    // The number picks the branch in the test: 503 and 409 go to refuseRevisions(), 0 makes the
    // gateway fail one proof instead.
    QTest::addColumn<int>("status"); // the refusal; 0 for a failed attachment proof
    QTest::newRow("gateway busy") << 503;
    QTest::newRow("a write crossed ours") << 409;
    QTest::newRow("attachment proof failed") << 0;
}

void TestZuBlipReplicatorFaults::refusedRevisionGoesAgainOnTheNextConnection()
{
    QFETCH(int, status);
    Device a(*m_gateway);
    Device b(*m_gateway);
    QTRY_VERIFY(a.isIdle() && b.isIdle());
    const QByteArray resource("the patch's resource");
    QVERIFY(a.database->createDocument(faultsPatch("p1", "Start")));
    QVERIFY(a.database->addAttachment(a.find("p1"), "r1", resource));
    // Once b can read the resource, the gateway must hold it too, which the proof case needs: the
    // gateway can only ask for proof of bytes it has.
    QTRY_COMPARE(b.database->getAttachment(b.find("p1"), ZuBlobStore::keyForBytes(resource)), resource);
    QTRY_VERIFY(a.isIdle());

    LogCapture log;
    if (status == 0) {
        // The gateway holds the resource: it has the device prove it.
        m_gateway->setProveAttachments(true);
        m_gateway->setFailedProofs(1);
    } else {
        // Refuses one revision, so the same edit is accepted when it is sent again.
        m_gateway->refuseRevisions(status, 1);
    }
    QVERIFY(rename(a, "p1", "Edited"));
    // Seeing the refusal first makes sure that the name found on the gateway below came from a
    // second attempt.
    QTRY_VERIFY(log.contains("replicator: the gateway refused the patch \"Edited\" (p1) for now"));
    QTRY_COMPARE_WITH_TIMEOUT(gatewayName(*m_gateway, "p1"), QString("Edited"), 15000);
    QTRY_COMPARE(b.name("p1"), QString("Edited"));
    QCOMPARE(b.database->getAttachment(b.find("p1"), ZuBlobStore::keyForBytes(resource)), resource);
    // One proof that failed and one that passed on the next connection.
    if (status == 0)
        QCOMPARE(m_gateway->proofsChecked(), 2);
    QTRY_VERIFY(a.isIdle());
    QCOMPARE(a.find("p1")->currentRevision(), m_gateway->currentRevision("p1"));
}

// A status of 400 is final: the revision is not sent again, unlike the 503 and 409 of the test
// above, yet the connection and the other patches carry on.
void TestZuBlipReplicatorFaults::finalRefusalIsNamedAndLaterEditsGo()
{
    Device a(*m_gateway);
    QTRY_VERIFY(a.isIdle());
    QVERIFY(a.database->createDocument(faultsPatch("p1", "Start")));
    QTRY_COMPARE(gatewayName(*m_gateway, "p1"), QString("Start"));
    QTRY_VERIFY(a.isIdle());

    LogCapture log;
    m_gateway->refuseRevisions(400, 1);
    QVERIFY(rename(a, "p1", "Refused"));
    // Saved after the refused edit, so the one refusal falls on p1 and p2 shows that the same
    // connection still carries work.
    QVERIFY(a.database->createDocument(faultsPatch("p2", "Beside it")));
    QTRY_VERIFY(log.contains("replicator: the gateway refused the patch \"Refused\" (p1) for good (HTTP 400"));
    QTRY_COMPARE(gatewayName(*m_gateway, "p2"), QString("Beside it"));
    QTRY_VERIFY(a.isIdle());
    QVERIFY(!log.contains("replicator: stopped"));
    // The refused name stays on the device alone until the next edit replaces it.
    QCOMPARE(gatewayName(*m_gateway, "p1"), QString("Start"));
    // The next edit of the patch goes on top of what the gateway holds.
    QVERIFY(rename(a, "p1", "Accepted"));
    QTRY_COMPARE(gatewayName(*m_gateway, "p1"), QString("Accepted"));
}

void TestZuBlipReplicatorFaults::unansweredRequestEndsTheConnection()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    LogCapture log;
    // Pings are answered, requests are not.
    m_gateway->setAnswering(false);
    QVERIFY(device.database->createDocument(faultsPatch("p1", "Waiting")));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: closing the connection: the gateway did not answer a request "
                                          "within 3 s"),
                             10000);
    QTRY_VERIFY(log.contains("replicator: stopped"));
    // Tells the two timeouts apart: the connection ended over the missing reply, not over a dead
    // socket.
    QVERIFY(!log.contains("no answer to a ping"));
    m_gateway->setAnswering(true);
    // The edit was not lost with the connection: it is proposed again after the restart, which the
    // longer wait leaves room for.
    QTRY_COMPARE_WITH_TIMEOUT(gatewayName(*m_gateway, "p1"), QString("Waiting"), 20000);
    QTRY_VERIFY(device.isIdle());
}

void TestZuBlipReplicatorFaults::givenUpGatewayKeepsBackingOffAfterIdle()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    LogCapture log;
    // Each run gets in step, then the gateway breaks the protocol.
    for (int run = 0; run < 3; ++run) {
        m_gateway->sendRawFrame(QByteArray("\x80", 1));
        QVERIFY(reconnects(device));
    }
    // The delay doubles with each connection given up, 2000, 4000, then 8000 ms after the third,
    // although the device was idle in between.
    QCOMPARE(device.database->restartDelay(), 8000);
    QCOMPARE(log.lines().filter("replicator: closing the connection").size(), 3);
    // A connection that merely drops after getting in step starts over.
    m_gateway->dropConnections();
    QVERIFY(reconnects(device));
    // Back to the value after a single stop; without the reset it would have gone on to 16000.
    QCOMPARE(device.database->restartDelay(), 2000);
}

void TestZuBlipReplicatorFaults::oversizedAttachmentSkipsItsPatchOnly()
{
    // One byte over the limit, the smallest size that must be turned down.
    const QByteArray huge(ZuBlipReplicator::kMaxAttachmentBytes + 1, 'H');
    const QJsonObject blob{{"@type", "blob"}, {"digest", ZuBlobStore::keyForBytes(huge)}, {"length", huge.size()}};
    m_gateway->injectDocument("big", QJsonObject{{"id", "big"}, {"name", "Huge"}, {"channels", QJsonArray{"u1-korvo"}},
                                                 {"attached", QJsonArray{blob}}},
                              false, {{"sample", huge}});
    m_gateway->injectDocument("small", QJsonObject{{"id", "small"}, {"name", "Small"}, {"channels", QJsonArray{"u1-korvo"}}});
    LogCapture log;
    Device device(*m_gateway);
    // The spy is in place before the event loop runs again, so an alert raised during the first
    // pull is counted.
    QSignalSpy alerts(device.database.get(), &ZuC4Database::alert);
    QTRY_COMPARE(device.name("small"), QString("Small"));
    QTRY_VERIFY(device.isIdle());
    QTRY_COMPARE(alerts.count(), 1);
    QVERIFY(alerts.first().first().toString().contains("\"Huge\""));
    QVERIFY(!device.find("big"));
    QVERIFY(!log.contains("replicator: stopped"));
    // The length in the descriptor is enough to turn the attachment down, so its bytes are never
    // asked for.
    QVERIFY(!m_gateway->profilesSeen().contains("getAttachment"));
    // The checkpoint passes it: the next connection does not ask again.
    QTRY_VERIFY(!m_gateway->checkpointsSaved().isEmpty()
                && QJsonDocument::fromJson(m_gateway->checkpointsSaved().last()).object().value("remote").toInt() == 2);
    // The checkpoint stands at 2, since big was injected as sequence 1 and small as sequence 2; a
    // reconnect must not bring big, and its alert, back.
    m_gateway->dropConnections();
    QVERIFY(reconnects(device));
    QCOMPARE(alerts.count(), 1);
}

void TestZuBlipReplicatorFaults::longMessagesFlowAsTheDeviceAcknowledges()
{
    // The gateway sends no more of a long message than the device has
    // acknowledged, give or take a window.
    m_gateway->setWaitForAcks(true);
    const QByteArray sample(3 << 20, 's');
    const QJsonObject blob{{"@type", "blob"}, {"digest", ZuBlobStore::keyForBytes(sample)}, {"length", sample.size()}};
    m_gateway->injectDocument("long", QJsonObject{{"id", "long"}, {"name", "Long"}, {"channels", QJsonArray{"u1-korvo"}},
                                                  {"attached", QJsonArray{blob}}},
                              false, {{"sample", sample}});
    Device device(*m_gateway);
    QTRY_VERIFY_WITH_TIMEOUT(device.find("long") && device.isIdle(), 20000);
    QCOMPARE(device.database->getAttachment(device.find("long"), ZuBlobStore::keyForBytes(sample)), sample);
    // The 3 MiB need at least one acknowledgement for each full window; the division drops a
    // window begun but not filled.
    QVERIFY(m_gateway->acknowledgementsSeen() >= sample.size() / FakeSyncGateway::kAckWindow);
}

KORVO_TEST_MAIN(TestZuBlipReplicatorFaults)
#include "tst_zublipreplicatorfaults.moc"
