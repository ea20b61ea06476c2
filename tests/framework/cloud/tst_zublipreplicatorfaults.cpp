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

// The replicator against a gateway that fails the way networks and real
// gateways do: replies lost after a write, refused revisions, requests never
// answered. Each case ends with every edit on the gateway and on a second
// device, or with the failure named and bounded.
namespace {

const char* const kCookieName = GatewayDevice::kCookieName;
const char* const kSession = GatewayDevice::kSession;
using Device = GatewayDevice;

// Waits for the device's connection to end and a new one to get in step.
bool reconnects(Device& device)
{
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

private:
    std::unique_ptr<FakeSyncGateway> m_gateway;
};

void TestZuBlipReplicatorFaults::initTestCase()
{
    QCBLWebSocket::setTimeouts(1000, 2000);
}

void TestZuBlipReplicatorFaults::init()
{
    m_gateway = std::make_unique<FakeSyncGateway>();
    QVERIFY(m_gateway->start());
    m_gateway->acceptSession(kCookieName, kSession, "u1");
}

void TestZuBlipReplicatorFaults::cleanup()
{
    m_gateway.reset();
}

void TestZuBlipReplicatorFaults::pullResumesFromTheLastSequenceAfterAnEmptyRun()
{
    m_gateway->injectDocument("p1", QJsonObject{{"id", "p1"}, {"name", "Pad"}, {"channels", QJsonArray{"u1-korvo"}}});
    Device device(*m_gateway);
    QTRY_COMPARE(device.name("p1"), QString("Pad"));
    QTRY_VERIFY(device.isIdle());
    // Runs that pull nothing keep the sequence the gateway gave last.
    for (int run = 0; run < 3; ++run) {
        m_gateway->dropConnections();
        QVERIFY(reconnects(device));
    }
    const QList<QByteArray> sinces = m_gateway->sincesSeen();
    QCOMPARE(sinces.size(), 4);
    QCOMPARE(sinces.first(), QByteArray());
    for (int i = 1; i < sinces.size(); ++i)
        QCOMPARE(sinces.at(i), QByteArray("1"));
    // Once the gateway's sequence is in the checkpoint, it stays there.
    bool remoteKnown = false;
    for (const QByteArray& saved : m_gateway->checkpointsSaved()) {
        const bool hasRemote = QJsonDocument::fromJson(saved).object().contains("remote");
        QVERIFY2(hasRemote || !remoteKnown, saved.constData());
        remoteKnown = remoteKnown || hasRemote;
    }
    QVERIFY(remoteKnown);
}

KORVO_TEST_MAIN(TestZuBlipReplicatorFaults)
#include "tst_zublipreplicatorfaults.moc"
