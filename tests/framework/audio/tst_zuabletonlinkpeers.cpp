#include "FakeLinkSession.h"
#include "NetworkNamespace.h"
#include "ZuAbletonLink.h"
#include "ZuAbletonLinkSession.h"
#include "ZuAudioHost.h"

#include <QSignalSpy>

#include <cmath>
#include <memory>

using std::chrono::microseconds;

// Real sessions of the library, two of them in one process, in a private
// network namespace where only loopback is up (see NetworkNamespace.h for
// what the namespace needs). They find each other over loopback multicast.
class TestZuAbletonLinkPeers : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ZuAudioHost> m_a;
    std::unique_ptr<ZuAudioHost> m_b;

    static ZuAudioTransport block()
    {
        ZuAudioTransport t;
        t.frames = 256;
        return t;
    }

    static bool blockPlaying(ZuAudioHost& host)
    {
        host.process(block());
        return host.link()->blockPlaying();
    }

private slots:
    void initTestCase()
    {
        if (!NetworkNamespace::isolated())
            QSKIP(qPrintable("Link sessions need a private network namespace: " + NetworkNamespace::reason()));
        ZuAbletonLink::setSessionFactory(nullptr); // the library, from here on
    }

    void cleanupTestCase()
    {
        m_b.reset();
        m_a.reset();
        ZuAbletonLink::setSessionFactory(&FakeLinkSession::create);
    }

    // Alone in the session: a start puts beat 0 at the start time and the
    // host's beat time (phase / 4) runs 0 -> 1 over each four beats.
    void beatTimeRunsOverFourBeats()
    {
        ZuAbletonLink link(nullptr, 120.0);
        QVERIFY(dynamic_cast<ZuAbletonLinkSession*>(link.session()));
        link.setEnabled(true);
        QVERIFY(link.enabled());
        const microseconds start = link.session()->now();
        const microseconds beat(500000); // at 120 BPM
        link.play();
        link.processAudio(start);
        QVERIFY(link.blockPlaying());
        QVERIFY(std::fabs(link.blockPhase()) < 1e-3);
        for (int k = 1; k <= 8; ++k) {
            const microseconds t = start + k * beat - microseconds(1000);
            link.processAudio(t); // just before beat k
            const double beatTime = link.blockPhase() * 0.25;
            const double expected = (k % 4 == 0 ? 4 : k % 4) / 4.0;
            QVERIFY2(std::fabs(beatTime - expected) < 1e-2,
                     qPrintable(QString("beat %1: beat time %2").arg(k).arg(beatTime)));
        }
        // The application side follows once the session thread has taken
        // the block's commit.
        QTRY_VERIFY_WITH_TIMEOUT(link.playing(), 15000);
        link.setEnabled(false);
    }

    void peersSeeEachOther()
    {
        m_a = std::make_unique<ZuAudioHost>();
        m_b = std::make_unique<ZuAudioHost>();
        m_a->setSampleRate(44100);
        m_b->setSampleRate(44100);
        QSignalSpy peersA(m_a->link(), &ZuAbletonLink::peersCountChanged);
        QSignalSpy peersB(m_b->link(), &ZuAbletonLink::peersCountChanged);
        m_a->setClockSource(ZuAudioHost::AbletonLink);
        m_b->setClockSource(ZuAudioHost::AbletonLink);
        QVERIFY(m_a->link()->enabled());
        QVERIFY(m_b->link()->enabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_a->link()->peersCount(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_b->link()->peersCount(), 1, 15000);
        QTRY_VERIFY(peersA.count() >= 1);
        QTRY_VERIFY(peersB.count() >= 1);
    }

    // A tempo set on one host goes out with its next block and comes back
    // to both transports through the session.
    void tempoReachesThePeer()
    {
        if (!m_a || m_a->link()->peersCount() != 1)
            QSKIP("the peers did not find each other");
        m_a->setTempo(140.0);
        QCOMPARE(m_a->tempo(), 120.0);
        m_a->process(block());
        // The session keeps tempo as whole microseconds per beat.
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(m_b->tempo() - 140.0) < 1e-3, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(m_a->tempo() - 140.0) < 1e-3, 15000);

        // Out of range: the session holds the nearest tempo it allows.
        m_b->setTempo(1200.0);
        m_b->process(block());
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(m_a->tempo() - 999.0) < 1e-2, 15000);
    }

    // Link chosen again after MIDI clock and the internal tempo: the session
    // still plays at 90 and reports no change on joining, yet the transport
    // runs at 90 from the moment Link is chosen, each time.
    void choosingLinkAgainTakesTheSessionTempo()
    {
        if (!m_a || m_a->link()->peersCount() != 1)
            QSKIP("the peers did not find each other");
        m_b->setTempo(90.0);
        m_b->process(block());
        QTRY_VERIFY_WITH_TIMEOUT(std::fabs(m_a->tempo() - 90.0) < 1e-3, 15000);

        for (int round = 0; round < 2; ++round) {
            m_a->setClockSource(ZuAudioHost::MidiClock);
            m_a->midiTempoChanged(120.0);
            QCOMPARE(m_a->tempo(), 120.0);
            m_a->setClockSource(ZuAudioHost::Internal);
            m_a->setTempo(100.0);
            QCOMPARE(m_a->tempo(), 100.0);
            // Long enough for the session to count A as gone.
            QTRY_COMPARE_WITH_TIMEOUT(m_b->link()->peersCount(), 0, 15000);

            m_a->setClockSource(ZuAudioHost::AbletonLink);
            QVERIFY2(std::fabs(m_a->tempo() - 90.0) < 1e-3, qPrintable(QString::number(m_a->tempo())));
            QTRY_COMPARE_WITH_TIMEOUT(m_a->link()->peersCount(), 1, 15000);
            // Rejoined, it stays with the session.
            QTest::qWait(200);
            QVERIFY2(std::fabs(m_a->tempo() - 90.0) < 1e-3, qPrintable(QString::number(m_a->tempo())));
            QVERIFY(std::fabs(m_b->tempo() - 90.0) < 1e-3);
        }
    }

    // With start/stop sync on both, a start and a stop on one reach the
    // other's transport.
    void startStopSync()
    {
        if (!m_a || m_a->link()->peersCount() != 1)
            QSKIP("the peers did not find each other");
        m_a->link()->setSync(true);
        m_b->link()->setSync(true);
        QVERIFY(m_a->link()->sync());

        m_a->setPlaying(true);
        QVERIFY(blockPlaying(*m_a));
        QTRY_VERIFY_WITH_TIMEOUT(blockPlaying(*m_b), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_b->playing(), 15000);

        m_a->setPlaying(false);
        QVERIFY(!blockPlaying(*m_a));
        QTRY_VERIFY_WITH_TIMEOUT(!blockPlaying(*m_b), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_b->playing(), 15000);
    }
};

KORVO_TEST_MAIN_PRIVATE_NETWORK(TestZuAbletonLinkPeers)
#include "tst_zuabletonlinkpeers.moc"
