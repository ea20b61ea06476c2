#include "FakeLinkSession.h"
#include "KorvoTest.h"
#include "ZuAbletonLink.h"
#include "ZuAudioHost.h"

#include <QSignalSpy>

namespace {

ZuAudioTransport linkBlock(int frames = 256)
{
    ZuAudioTransport t;
    t.frames = frames;
    return t;
}

FakeLinkSession* fakeOf(ZuAudioHost& host)
{
    return dynamic_cast<FakeLinkSession*>(host.link()->session());
}

} // namespace

// The transport under the network tempo session (the session is the local
// fake that every test gets).
class TestZuAudioHostLink : public QObject
{
    Q_OBJECT

private slots:
    void clockSourceSwitchesTheSession()
    {
        ZuAudioHost host;
        FakeLinkSession* fake = fakeOf(host);
        QVERIFY(fake);
        QVERIFY(!fake->isEnabled());
        host.setClockSource(ZuAudioHost::AbletonLink);
        QVERIFY(fake->isEnabled());
        host.setClockSource(ZuAudioHost::Internal);
        QVERIFY(!fake->isEnabled());

        host.setType(ZuAudioHost::Hosted);
        host.link()->setEnabled(true);
        QVERIFY(!fake->isEnabled());
    }

    // The beat time is the block's phase over four beats, whatever the
    // quantum; the play state is the block's own.
    void blockStateDrivesTheTransport_data()
    {
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("beatTime");
        QTest::addColumn<int>("currentBeat");
        QTest::newRow("bar start") << 0.0 << 0.0 << 0;
        QTest::newRow("beat 2") << 2.0 << 0.5 << 2;
        QTest::newRow("end of bar") << 3.96 << 0.99 << 3;
        QTest::newRow("quantum 8, beat 6") << 6.0 << 1.5 << 6;
    }

    void blockStateDrivesTheTransport()
    {
        QFETCH(double, phase);
        QFETCH(double, beatTime);
        QFETCH(int, currentBeat);
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setClockSource(ZuAudioHost::AbletonLink);
        FakeLinkSession* fake = fakeOf(host);
        fake->shared().playing = true;
        fake->setPhaseOverride(phase);
        host.process(linkBlock());
        QCOMPARE(fake->captures(), 1);
        QCOMPARE(fake->commits(), 1);
        QCOMPARE(host.beatTime(), beatTime);
        QCOMPARE(host.currentBeat(), currentBeat);
        QVERIFY(host.playing());
    }

    // On the audio thread the host reads only the state captured for the
    // block; the application-side capture is not real-time safe.
    void audioThreadNeverCapturesTheAppState()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setClockSource(ZuAudioHost::AbletonLink);
        host.setPlaying(true);
        FakeLinkSession* fake = fakeOf(host);
        const int before = fake->appCaptures();
        for (int i = 0; i < 8; ++i)
            host.process(linkBlock());
        QCOMPARE(fake->appCaptures(), before);
        QCOMPARE(fake->captures(), 8);
    }

    // Play and stop go to the session as requests; the next block copies
    // the session's play state into the transport.
    void playingThroughTheSession()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setClockSource(ZuAudioHost::AbletonLink);
        FakeLinkSession* fake = fakeOf(host);
        host.setPlaying(true);
        QVERIFY(!fake->shared().playing);
        host.process(linkBlock());
        QVERIFY(fake->shared().playing);
        QVERIFY(host.playing());

        host.setPlaying(false);
        host.process(linkBlock());
        QVERIFY(!fake->shared().playing);
        QVERIFY(!host.playing());

        // Disabled (a QML write), the host sends nothing.
        host.link()->setEnabled(false);
        host.setPlaying(true);
        host.process(linkBlock());
        QVERIFY(!fake->shared().playing);
    }

    // A tempo set on the host reaches the session with the next block and
    // comes back through tempoChanged; until then the host keeps its tempo.
    void tempoRoundTrip()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setClockSource(ZuAudioHost::AbletonLink);
        QSignalSpy spy(&host, &ZuAudioHost::tempoChanged);
        host.setTempo(130.0);
        QCOMPARE(host.tempo(), 120.0);
        host.process(linkBlock());
        QCOMPARE(fakeOf(host)->shared().tempo, 130.0);
        QCOMPARE(host.tempo(), 120.0);
        QCoreApplication::processEvents();
        QCOMPARE(host.tempo(), 130.0);
        QCOMPARE(host.samplesPerBeat(), int(44100 * 60.0 / 130.0));
        QCOMPARE(spy.count(), 1);
    }

    // A session that plays at its own tempo reports no change when it is
    // chosen again: the transport takes its tempo at each choice, before any
    // block or report, whatever it ran at meanwhile.
    void choosingLinkTakesTheSessionTempo()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        FakeLinkSession* fake = fakeOf(host);
        fake->shared().tempo = 90.0;
        host.setClockSource(ZuAudioHost::AbletonLink);
        QCOMPARE(host.tempo(), 90.0);

        host.setClockSource(ZuAudioHost::MidiClock);
        host.midiTempoChanged(120.0);
        QCOMPARE(host.tempo(), 120.0);
        host.setClockSource(ZuAudioHost::Internal);
        host.setTempo(100.0);
        QCOMPARE(host.tempo(), 100.0);

        QSignalSpy spy(&host, &ZuAudioHost::tempoChanged);
        host.setClockSource(ZuAudioHost::AbletonLink);
        QCOMPARE(host.tempo(), 90.0);
        QCOMPARE(host.samplesPerBeat(), int(44100 * 60.0 / 90.0));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toDouble(), 90.0);
    }

    // Requests wait while another source is chosen, and are applied by the
    // first block under the session.
    void requestsWaitForTheSource()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        FakeLinkSession* fake = fakeOf(host);
        host.play();
        host.process(linkBlock());
        host.process(linkBlock());
        QCOMPARE(fake->captures(), 0);
        QVERIFY(!fake->shared().playing);
        QCOMPARE(host.beatTime(), host.barPosition());

        host.setClockSource(ZuAudioHost::AbletonLink);
        host.process(linkBlock());
        QVERIFY(fake->shared().playing);
    }
};

KORVO_TEST_MAIN(TestZuAudioHostLink)
#include "tst_zuaudiohostlink.moc"
