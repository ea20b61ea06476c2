#include "FakeLinkSession.h"
#include "KorvoTest.h"
#include "ZuAbletonLink.h"
#include "ZuAudioHost.h"

#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

using std::chrono::microseconds;

namespace {

constexpr microseconds kBeatAt120{500000};

// A wrapper over a fake session the test keeps a handle on.
struct Fixture
{
    explicit Fixture(ZuAudioHost* host = nullptr)
        : fake(new FakeLinkSession(120.0))
        , link(host, std::unique_ptr<ZuLinkSession>(fake))
    {
    }
    FakeLinkSession* fake;
    ZuAbletonLink link;
};

// Distance on the circle of one quantum, so that 3.9999 and 0 are close.
double phaseDistance(double a, double b, double quantum)
{
    const double d = std::fmod(std::fabs(a - b), quantum);
    return std::min(d, quantum - d);
}

} // namespace

class TestZuAbletonLink : public QObject
{
    Q_OBJECT

private slots:
    // Requests made between two blocks, and what the session holds after
    // the next one. With both pending, stop wins.
    void playAndStopRequests_data()
    {
        QTest::addColumn<bool>("wasPlaying");
        QTest::addColumn<QString>("requests"); // p = play, s = stop
        QTest::addColumn<bool>("playing");
        QTest::newRow("play") << false << "p" << true;
        QTest::newRow("stop") << true << "s" << false;
        QTest::newRow("play then stop") << false << "ps" << false;
        QTest::newRow("stop then play") << true << "sp" << false;
        QTest::newRow("play twice") << false << "pp" << true;
        QTest::newRow("none keeps playing") << true << "" << true;
    }

    void playAndStopRequests()
    {
        QFETCH(bool, wasPlaying);
        QFETCH(QString, requests);
        QFETCH(bool, playing);
        Fixture f;
        f.fake->shared().playing = wasPlaying;
        for (QChar r : requests) {
            if (r == 'p')
                f.link.play();
            else
                f.link.stop();
        }
        f.link.processAudio(microseconds(2000000));
        QCOMPARE(f.fake->shared().playing, playing);
        QCOMPARE(f.link.blockPlaying(), playing);
        QCOMPARE(f.link.playing(), playing);

        // Taken once: the next block finds nothing pending.
        const int edits = f.fake->playEdits().size();
        f.link.processAudio(microseconds(2100000));
        QCOMPARE(f.fake->playEdits().size(), edits);
        QCOMPARE(f.fake->shared().playing, playing);
    }

    void tempoRequests_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("session");
        QTest::newRow("1200 clamps to 999") << 1200.0 << 999.0;
        QTest::newRow("10 clamps to 20") << 10.0 << 20.0;
        QTest::newRow("20 stays") << 20.0 << 20.0;
        QTest::newRow("999 stays") << 999.0 << 999.0;
        QTest::newRow("130") << 130.0 << 130.0;
        QTest::newRow("0 is no request") << 0.0 << 120.0;
        QTest::newRow("negative is no request") << -5.0 << 120.0;
        QTest::newRow("nan is no request") << std::numeric_limits<double>::quiet_NaN() << 120.0;
        QTest::newRow("inf is no request") << std::numeric_limits<double>::infinity() << 120.0;
    }

    // The session's tempo change comes back as tempoChanged, delivered on
    // the wrapper's thread through the event loop, not from inside the block.
    void tempoRequests()
    {
        QFETCH(double, requested);
        QFETCH(double, session);
        Fixture f;
        QSignalSpy spy(&f.link, &ZuAbletonLink::tempoChanged);
        f.link.requestTempo(requested);
        f.link.processAudio(microseconds(2000000));
        QCOMPARE(f.fake->shared().tempo, session);
        QCOMPARE(spy.count(), 0);
        QCoreApplication::processEvents();
        if (session == 120.0) {
            QVERIFY(f.fake->tempoEdits().isEmpty());
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(f.fake->tempoEdits(), QVector<double>{session});
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).toDouble(), session);
        }
    }

    // While the GUI side holds the request mutex, the block goes on without
    // the requests (and with the old quantum); the next block applies them.
    void busyMutexDefersRequestsOneBlock()
    {
        Fixture f;
        f.link.play();
        f.link.requestTempo(140.0);
        f.link.setQuantum(8.0);

        std::mutex m;
        std::condition_variable cv;
        bool held = false;
        bool release = false;
        std::thread gui([&] {
            std::lock_guard<std::mutex> requests(f.link.m_requestMutex);
            std::unique_lock<std::mutex> lock(m);
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return held; });
        }
        f.link.processAudio(microseconds(2000000));
        QCOMPARE(f.fake->captures(), 1);
        QCOMPARE(f.fake->commits(), 1);
        QVERIFY(f.fake->playEdits().isEmpty());
        QVERIFY(f.fake->tempoEdits().isEmpty());
        QVERIFY(!f.fake->shared().playing);
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        gui.join();

        f.link.processAudio(microseconds(2010000));
        QCOMPARE(f.fake->playEdits(), QVector<bool>{true});
        QCOMPARE(f.fake->tempoEdits(), QVector<double>{140.0});
        QVERIFY(f.fake->shared().playing);
        QCOMPARE(f.fake->lastStartQuantum(), 8.0);
    }

    // A start puts beat 0 at the start time; the phase then runs through the
    // quantum, one unit per beat.
    void phaseFromTheStart_data()
    {
        QTest::addColumn<double>("quantum");
        QTest::newRow("quantum 4") << 4.0;
        QTest::newRow("quantum 8") << 8.0;
        QTest::newRow("quantum 3") << 3.0;
    }

    void phaseFromTheStart()
    {
        QFETCH(double, quantum);
        Fixture f;
        // The timeline has run before the start: its phase is anything.
        f.fake->shared().anchorBeat = 1.37;
        f.link.setQuantum(quantum);
        const microseconds start(5000000);
        f.link.play();
        f.link.processAudio(start);
        QVERIFY(f.link.blockPlaying());
        QVERIFY(std::fabs(f.link.blockPhase()) < 1e-9);

        for (int beat = 1; beat <= 2 * int(quantum); ++beat) {
            f.link.processAudio(start + beat * kBeatAt120);
            const double expected = std::fmod(double(beat), quantum);
            QVERIFY2(phaseDistance(f.link.blockPhase(), expected, quantum) < 1e-9,
                     qPrintable(QString("beat %1: phase %2").arg(beat).arg(f.link.blockPhase())));
        }
    }

    // A peer's start (start/stop sync) is seen at the next capture and
    // aligned the same way; a stop and a new start align again.
    void peerStartIsAlignedToo()
    {
        Fixture f;
        f.fake->shared().anchorBeat = 2.5;
        f.link.processAudio(microseconds(1000000));
        QVERIFY(!f.link.blockPlaying());

        f.fake->shared().playing = true;
        f.fake->shared().startTime = microseconds(1500000);
        f.link.processAudio(microseconds(1500000));
        QVERIFY(f.link.blockPlaying());
        QVERIFY(std::fabs(f.link.blockPhase()) < 1e-9);
        f.link.processAudio(microseconds(1500000) + kBeatAt120);
        QVERIFY(std::fabs(f.link.blockPhase() - 1.0) < 1e-9);

        f.link.stop();
        f.link.processAudio(microseconds(3000000));
        QVERIFY(!f.link.blockPlaying());
        f.link.play();
        const microseconds restart(3250000);
        f.link.processAudio(restart);
        QVERIFY(std::fabs(f.link.blockPhase()) < 1e-9);
    }

    void quantumWrites_data()
    {
        QTest::addColumn<double>("written");
        QTest::addColumn<double>("quantum");
        QTest::newRow("8") << 8.0 << 8.0;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("0 ignored") << 0.0 << 4.0;
        QTest::newRow("negative ignored") << -4.0 << 4.0;
        QTest::newRow("nan ignored") << std::numeric_limits<double>::quiet_NaN() << 4.0;
    }

    void quantumWrites()
    {
        QFETCH(double, written);
        QFETCH(double, quantum);
        Fixture f;
        f.link.setQuantum(written);
        QCOMPARE(f.link.quantum(), quantum);
        f.link.play();
        f.link.processAudio(microseconds(2000000));
        QCOMPARE(f.fake->lastStartQuantum(), quantum);
    }

    // A hosted program never joins a session; every write still notifies.
    void enabledFollowsTheHostType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("wasEnabled");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("standalone on") << int(ZuAudioHost::Standalone) << false << true << true;
        QTest::newRow("standalone off") << int(ZuAudioHost::Standalone) << true << false << false;
        QTest::newRow("hosted on stays off") << int(ZuAudioHost::Hosted) << false << true << false;
        QTest::newRow("hosted switches off") << int(ZuAudioHost::Hosted) << true << true << false;
        QTest::newRow("hosted off") << int(ZuAudioHost::Hosted) << true << false << false;
    }

    void enabledFollowsTheHostType()
    {
        QFETCH(int, type);
        QFETCH(bool, wasEnabled);
        QFETCH(bool, written);
        QFETCH(bool, enabled);
        ZuAudioHost host;
        Fixture f(&host);
        f.fake->enable(wasEnabled);
        host.setType(type);
        f.fake->enable(wasEnabled); // setType may have switched it off already
        QSignalSpy spy(&f.link, &ZuAbletonLink::enabledChanged);
        f.link.setEnabled(written);
        QCOMPARE(f.link.enabled(), enabled);
        QCOMPARE(f.fake->isEnabled(), enabled);
        QCOMPARE(spy.count(), 1);
    }

    // The peer-count callback runs on the session's thread; the signal
    // reaches receivers on the wrapper's thread.
    void peerCountArrivesOnTheWrapperThread()
    {
        Fixture f;
        QThread* seenOn = nullptr;
        int peersSeen = -1;
        connect(&f.link, &ZuAbletonLink::peersCountChanged, this, [&] {
            seenOn = QThread::currentThread();
            peersSeen = f.link.peersCount();
        }, Qt::DirectConnection);
        f.fake->setPeersFromSessionThread(1);
        QCOMPARE(peersSeen, -1);
        QCoreApplication::processEvents();
        QCOMPARE(seenOn, QThread::currentThread());
        QCOMPARE(peersSeen, 1);
    }

    // A callback posted just before the wrapper goes is dropped with it.
    void callbackAfterDestructionIsDropped()
    {
        auto* fake = new FakeLinkSession(120.0);
        auto* link = new ZuAbletonLink(nullptr, std::unique_ptr<ZuLinkSession>(fake));
        int delivered = 0;
        connect(link, &ZuAbletonLink::peersCountChanged, this, [&] { ++delivered; });
        fake->setPeersFromSessionThread(2);
        delete link;
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }

    void syncSwitchesTheSession()
    {
        Fixture f;
        QSignalSpy spy(&f.link, &ZuAbletonLink::syncChanged);
        f.link.setSync(true);
        QVERIFY(f.fake->isStartStopSyncEnabled());
        QVERIFY(f.link.sync());
        f.link.setSync(false);
        QVERIFY(!f.link.sync());
        QCOMPARE(spy.count(), 0);
    }

    // Every wrapper a test makes without naming a session gets the fake:
    // nothing in the ordinary test run can reach the network.
    void testsNeverGetTheLibrarySession()
    {
        ZuAbletonLink link(nullptr, 120.0);
        QVERIFY(dynamic_cast<FakeLinkSession*>(link.session()));
    }
};

KORVO_TEST_MAIN(TestZuAbletonLink)
#include "tst_zuabletonlink.moc"
