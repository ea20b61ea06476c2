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
#include <QTemporaryDir>

// The replicator against a gateway that misbehaves: everything the gateway
// sends is outside input, and each case ends with the connection given up
// or the input refused, never with memory or the interface held hostage.
namespace {

const char* const kCookieName = GatewayDevice::kCookieName;
const char* const kSession = GatewayDevice::kSession;
using Device = GatewayDevice;

QJsonObject patch(const QString& id, const QString& name)
{
    return GatewayDevice::patch(id, name);
}

} // namespace

class TestZuBlipReplicatorBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hugeWebSocketFrameEndsTheConnectionAtItsHeader();
    void silentOrMuteGatewayIsGivenUp_data();
    void silentOrMuteGatewayIsGivenUp();
    void refusedCookieIsAskedAgainLessAndLessOften();
    void changesWithoutTheirRevisionsAreCutOff();
    void attachmentRequestsWaitForTheSocket();
    void overlongHistoryIsRefused();
    void refusedCheckpointIsSavedAgain();
    void largestAttachmentIsPulledAndLargerOnesAreRefusedAtSave();

private:
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestZuBlipReplicatorBounds::initTestCase()
{
    // Short spans, so that a gateway that never answers shows in seconds.
    QCBLWebSocket::setTimeouts(1000, 500);
    ZuBlipReplicator::setRevisionTimeout(3000);
}

void TestZuBlipReplicatorBounds::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession(kCookieName, kSession, "u1");
}

void TestZuBlipReplicatorBounds::cleanup()
{
    m_gateway.reset();
}

void TestZuBlipReplicatorBounds::hugeWebSocketFrameEndsTheConnectionAtItsHeader()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    LogCapture log;
    // A binary frame that announces 1.5 GiB and brings a few bytes of it:
    // the header alone must end the connection, nothing waits for the rest.
    QByteArray header("\x82\x7F", 2);
    const quint64 length = quint64(3) << 29;
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((length >> shift) & 0xFF));
    m_gateway->writeRawBytes(header + QByteArray(1000, 'x'));
    QTRY_VERIFY(log.contains("replicator: stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);
}

void TestZuBlipReplicatorBounds::silentOrMuteGatewayIsGivenUp_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("never answers the handshake") << true;
    QTest::newRow("stops talking once connected") << false;
}

void TestZuBlipReplicatorBounds::silentOrMuteGatewayIsGivenUp()
{
    QFETCH(bool, silent);
    LogCapture log;
    m_gateway->setSilent(silent);
    Device device(*m_gateway);
    if (!silent) {
        QTRY_VERIFY(device.isIdle());
        m_gateway->setMute(true);
    }
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(silent ? "no answer to the opening handshake" : "no answer to a ping"), 5000);
    QTRY_VERIFY(log.contains("replicator: stopped"));
    // Once it talks again, the restart gets in.
    m_gateway->setSilent(false);
    m_gateway->setMute(false);
    QTRY_VERIFY_WITH_TIMEOUT(device.isIdle(), 15000);
}

void TestZuBlipReplicatorBounds::refusedCookieIsAskedAgainLessAndLessOften()
{
    Device device(*m_gateway, "not-the-session");
    QTRY_VERIFY_WITH_TIMEOUT(m_gateway->cookiesSeen().size() >= 3, 10000);
    // After three refusals in a row the next try waits eight seconds, and
    // the wait doubles up to five minutes.
    QTRY_COMPARE(device.database->restartDelay(), 8000);
    QVERIFY(m_gateway->cookiesSeen().size() <= 4);
}

void TestZuBlipReplicatorBounds::changesWithoutTheirRevisionsAreCutOff()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    LogCapture log;
    // Batch after batch of changes whose revisions never come.
    int batch = 0;
    for (; batch < 40 && !log.contains("replicator: stopped"); ++batch) {
        QJsonArray changes;
        for (int i = 0; i < 50; ++i) {
            const QString id = QString("flood-%1-%2").arg(batch).arg(i);
            changes.append(QJsonArray{1000 + batch * 50 + i, id, "1-abcdef"});
        }
        m_gateway->sendRequest("changes", {{"Profile", "changes"}}, QJsonDocument(changes).toJson(QJsonDocument::Compact));
        QTest::qWait(2);
    }
    QTRY_VERIFY(log.contains("replicator: closing the connection"));
    QVERIFY(log.contains("changes faster than their revisions") || log.contains("did not come"));
    QCOMPARE(device.database->documentCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);
}

void TestZuBlipReplicatorBounds::attachmentRequestsWaitForTheSocket()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    ZuC4Document* document = device.database->createDocument(patch("p1", "Big"));
    const QByteArray bytes(1 << 20, 'b');
    QVERIFY(device.database->addAttachment(document, "r1", bytes));
    const QString digest = ZuBlobStore::keyForBytes(bytes);
    QTRY_COMPARE(m_gateway->blob(digest), bytes);
    QTRY_VERIFY(device.isIdle());

    // The gateway stops reading and asks for the blob again and again: a
    // couple of MiB wait unwritten, the rest of the asking ends the
    // connection.
    LogCapture log;
    m_gateway->setReading(false);
    for (int i = 0; i < 400; ++i)
        m_gateway->sendRequest("getAttachment", {{"Profile", "getAttachment"}, {"digest", digest.toUtf8()}, {"docID", "p1"}},
                               QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("attachments faster than they are written"), 10000);
    m_gateway->setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);
    // One cause, one line, however many requests followed it.
    QCOMPARE(log.lines().filter("replicator: closing the connection").size(), 1);
}

void TestZuBlipReplicatorBounds::overlongHistoryIsRefused()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    QStringList history;
    for (int generation = 500000; generation > 0; --generation)
        history.append(QString("%1-a").arg(generation));
    m_gateway->sendRequest("rev",
                           {{"Profile", "rev"}, {"id", "deep"}, {"rev", "500001-a"}, {"history", history.join(',').toUtf8()}},
                           "{\"id\":\"deep\",\"channels\":[\"u1-korvo\"]}", true);
    // Refused, and the connection goes on: a document of the gateway's own
    // still arrives.
    m_gateway->injectDocument("fine", QJsonObject{{"id", "fine"}, {"channels", QJsonArray{"u1-korvo"}}});
    QTRY_VERIFY(device.database->findDocument("fine"));
    QVERIFY(!device.database->findDocument("deep"));
}

void TestZuBlipReplicatorBounds::refusedCheckpointIsSavedAgain()
{
    Device device(*m_gateway);
    QTRY_VERIFY(device.isIdle());
    m_gateway->setCheckpointRefusals(1);
    QVERIFY(device.database->createDocument(patch("p1", "One")));
    QTRY_VERIFY(!m_gateway->currentRevision("p1").isEmpty());
    QTRY_VERIFY(device.isIdle());
    QVERIFY(device.database->createDocument(patch("p2", "Two")));
    QTRY_VERIFY(!m_gateway->currentRevision("p2").isEmpty());
    QTRY_VERIFY(device.isIdle());

    // The next connection starts after both: nothing is proposed again.
    const int proposalsBefore = m_gateway->profilesSeen().count("proposeChanges");
    LogCapture log;
    m_gateway->dropConnections();
    QTRY_VERIFY(log.contains("replicator: stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(log.contains("replicator: idle"), 10000);
    QCOMPARE(m_gateway->profilesSeen().count("proposeChanges"), proposalsBefore);
}

void TestZuBlipReplicatorBounds::largestAttachmentIsPulledAndLargerOnesAreRefusedAtSave()
{
    // The double shares this thread, and serving 32 MiB keeps it from
    // answering pings or sending anything for a while.
    QCBLWebSocket::setTimeouts(1000, 30000);
    ZuBlipReplicator::setRevisionTimeout(30000);
    const QByteArray largest(ZuBlipReplicator::kMaxAttachmentBytes, 'L');
    const QString digest = ZuBlobStore::keyForBytes(largest);
    const QJsonObject blob{{"@type", "blob"}, {"digest", digest}, {"length", largest.size()}, {"content_type", "audio/wav"}};
    m_gateway->injectDocument("big", QJsonObject{{"id", "big"}, {"channels", QJsonArray{"u1-korvo"}}, {"attached", QJsonArray{blob}}},
                              false, {{"sample", largest}});
    Device device(*m_gateway);
    QTRY_VERIFY_WITH_TIMEOUT(device.database->findDocument("big") && device.isIdle(), 20000);
    QCOMPARE(device.database->getAttachment(device.database->findDocument("big"), digest), largest);

    ZuC4Document* document = device.database->createDocument(patch("huge", "Huge"));
    QVERIFY(!device.database->addAttachment(document, "r1", QByteArray(ZuBlipReplicator::kMaxAttachmentBytes + 1, 'H')));
    QVERIFY(document->data().value("attached").toArray().isEmpty());
    QCBLWebSocket::setTimeouts(1000, 500);
    ZuBlipReplicator::setRevisionTimeout(3000);
}

KORVO_TEST_MAIN(TestZuBlipReplicatorBounds)
#include "tst_zublipreplicatorbounds.moc"
