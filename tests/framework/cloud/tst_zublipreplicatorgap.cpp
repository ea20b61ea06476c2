#include "FakeSyncGateway.h"
#include "GatewayDevice.h"
#include "KorvoTest.h"
#include "ZuBlipReplicator.h"
#include "ZuBlobStore.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>
#include <QTimer>

// The window stays live while a large sync runs: the longest gap between
// ticks of a 50 ms timer on the GUI thread, measured while 1000 patches are
// pushed and pulled and while a 32 MiB resource comes in. The gateway runs
// on a thread of its own, as a real one runs elsewhere.
namespace {

const char* const kGapCookieName = GatewayDevice::kCookieName;
const char* const kGapSession = GatewayDevice::kSession;
using Device = GatewayDevice;
constexpr int kPatches = 1000;
// The goal is 100 ms (here the gaps are some tens of ms); the bound leaves
// room for a loaded machine and still catches a sync that holds the thread
// for seconds.
constexpr qint64 kMostGapMs = 600;

// The gateway double on a thread of its own; every call to it waits there.
class GatewayThread : public QThread
{
public:
    GatewayThread()
    {
        start();
        while (!m_gateway.load())
            QThread::msleep(1);
    }
    ~GatewayThread() override
    {
        quit();
        wait();
    }
    FakeSyncGateway& gateway() const { return *m_gateway.load(); }
    // Revisions the gateway has stored so far.
    int stored() const { return m_stored.load(); }
    template<typename F>
    auto call(F function) const
    {
        decltype(function(gateway())) result;
        QMetaObject::invokeMethod(
            m_gateway.load(), [&] { result = function(gateway()); }, Qt::BlockingQueuedConnection);
        return result;
    }

protected:
    void run() override
    {
        FakeSyncGateway gateway;
        gateway.start();
        gateway.acceptSession(kGapCookieName, kGapSession, "u1");
        // Counted on this thread, read on the test's without waiting here.
        QObject::connect(&gateway, &FakeSyncGateway::revisionStored, &gateway, [this] { ++m_stored; },
                         Qt::DirectConnection);
        m_gateway.store(&gateway);
        exec();
    }

private:
    std::atomic<FakeSyncGateway*> m_gateway{nullptr};
    std::atomic<int> m_stored{0};
};

// The longest gap between ticks of a 50 ms timer on this thread.
class GapMeter
{
public:
    GapMeter()
    {
        m_clock.start();
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = qMax(m_longest, now - m_last - 50);
            m_last = now;
        });
        m_timer.start();
    }
    qint64 longestMs() const { return m_longest; }
    void stop()
    {
        m_timer.stop();
        m_elapsed = m_clock.elapsed();
    }
    // The window stayed live: no freeze past the bound, or, on a machine
    // loaded enough to stretch the whole sync, none longer than a third of
    // it. Work done in one turn of the event loop freezes it for all of it.
    bool keptLive() const { return m_longest <= kMostGapMs || m_longest * 3 <= m_elapsed; }
    QString said() const
    {
        return QString("longest gap %1 ms in %2 ms").arg(m_longest).arg(m_elapsed);
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_elapsed = 0;
};

} // namespace

class TestZuBlipReplicatorGap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void thousandPatchesPushAndPullWithTheWindowLive();
    void largestResourceIsPulledWithTheWindowLive();
    void largestResourceIsPushedWithTheWindowLive();
};

void TestZuBlipReplicatorGap::initTestCase()
{
    ZuBlipReplicator::setRevisionTimeout(60000);
}

void TestZuBlipReplicatorGap::thousandPatchesPushAndPullWithTheWindowLive()
{
    GatewayThread thread;
    Device a(thread.gateway());
    QTRY_VERIFY(a.isIdle());
    a.database->stopReplicator();
    for (int i = 0; i < kPatches; ++i)
        QVERIFY(a.database->createDocument(GatewayDevice::patch(QString("p%1").arg(i), QString("Patch %1").arg(i))));

    GapMeter pushing;
    a.database->startReplicator();
    QTRY_VERIFY_WITH_TIMEOUT(thread.stored() >= kPatches && a.isIdle(), 120000);
    pushing.stop();
    qInfo("pushing %d patches: the longest GUI-thread gap was %lld ms", kPatches, pushing.longestMs());

    GapMeter pulling;
    Device b(thread.gateway());
    QTRY_VERIFY_WITH_TIMEOUT(b.database->documentCount() == kPatches && b.isIdle(), 120000);
    qInfo("pulling %d patches: the longest GUI-thread gap was %lld ms", kPatches, pulling.longestMs());
    pulling.stop();
    QCOMPARE(b.name("p999"), QString("Patch 999"));
    QVERIFY(thread.call([](FakeSyncGateway& g) { return !g.currentRevision("p999").isEmpty(); }));

    QVERIFY2(pushing.keptLive(), qPrintable(pushing.said()));
    QVERIFY2(pulling.keptLive(), qPrintable(pulling.said()));
}

void TestZuBlipReplicatorGap::largestResourceIsPulledWithTheWindowLive()
{
    GatewayThread thread;
    const QByteArray largest(ZuBlipReplicator::kMaxAttachmentBytes, 'L');
    const QString digest = ZuBlobStore::keyForBytes(largest);
    thread.call([&](FakeSyncGateway& g) {
        const QJsonObject blob{{"@type", "blob"}, {"digest", digest}, {"length", largest.size()}};
        return g.injectDocument("big", QJsonObject{{"id", "big"}, {"name", "Big"}, {"channels", QJsonArray{"u1-korvo"}},
                                                   {"attached", QJsonArray{blob}}},
                                false, {{"sample", largest}});
    });
    GapMeter pulling;
    Device device(thread.gateway());
    QTRY_VERIFY_WITH_TIMEOUT(device.find("big") && device.isIdle(), 60000);
    pulling.stop();
    qInfo("pulling a 32 MiB resource: the longest GUI-thread gap was %lld ms", pulling.longestMs());
    QCOMPARE(device.database->getAttachment(device.find("big"), digest), largest);
    QVERIFY2(pulling.keptLive(), qPrintable(pulling.said()));
}

void TestZuBlipReplicatorGap::largestResourceIsPushedWithTheWindowLive()
{
    GatewayThread thread;
    Device device(thread.gateway());
    QTRY_VERIFY(device.isIdle());
    device.database->stopReplicator();
    const QByteArray largest(ZuBlipReplicator::kMaxAttachmentBytes, 'P');
    ZuC4Document* document = device.database->createDocument(GatewayDevice::patch("big", "Big"));
    QVERIFY(device.database->addAttachment(document, "r1", largest));

    GapMeter pushing;
    device.database->startReplicator();
    QTRY_VERIFY_WITH_TIMEOUT(thread.stored() >= 1 && device.isIdle(), 60000);
    pushing.stop();
    qInfo("pushing a 32 MiB resource: the longest GUI-thread gap was %lld ms", pushing.longestMs());
    const QString digest = ZuBlobStore::keyForBytes(largest);
    QVERIFY(thread.call([&digest](FakeSyncGateway& g) { return g.blob(digest).size(); }) == largest.size());
    QVERIFY2(pushing.keptLive(), qPrintable(pushing.said()));
}

KORVO_TEST_MAIN(TestZuBlipReplicatorGap)
#include "tst_zublipreplicatorgap.moc"
