#include "FakeClock.h"
#include "KorvoTest.h"
#include "ZuAbletonLink.h"
#include "ZuAudioHost.h"
#include "ZuClock.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// Counts the clock messages instead of sending them to MIDI outputs.
class CountingHost : public ZuAudioHost
{
public:
    int clocks = 0;

protected:
    void sendMidiClock() override { ++clocks; }
};

ZuAudioTransport block(int frames)
{
    ZuAudioTransport t;
    t.frames = frames;
    return t;
}

} // namespace

class TestZuAudioHost : public QObject
{
    Q_OBJECT

private slots:
    void derivedCounts_data()
    {
        QTest::addColumn<double>("tempo");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("perBeat");
        QTest::addColumn<int>("perBar");
        QTest::addColumn<qulonglong>("period");
        QTest::newRow("120 at 44100") << 120.0 << 44100 << 22050 << 88200 << 20833333ull;
        QTest::newRow("999 at 44100") << 999.0 << 44100 << 2648 << 10594 << 2502502ull;
        QTest::newRow("20 at 44100") << 20.0 << 44100 << 132300 << 529200 << 125000000ull;
        QTest::newRow("120 at 48000") << 120.0 << 48000 << 24000 << 96000 << 20833333ull;
    }

    void derivedCounts()
    {
        QFETCH(double, tempo);
        QFETCH(int, rate);
        QFETCH(int, perBeat);
        QFETCH(int, perBar);
        QFETCH(qulonglong, period);
        ZuAudioHost host;
        host.setSampleRate(rate);
        QSignalSpy spy(&host, &ZuAudioHost::tempoChanged);
        host.setTempo(tempo);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(host.samplesPerBeat(), perBeat);
        QCOMPARE(host.samplesPerBar(), perBar);
        QCOMPARE(host.clockPeriod(), uint64_t(period));
    }

    // Every entry point: out-of-range tempos clamp, non-finite ones are dropped.
    void tempoEntryPoints_data()
    {
        QTest::addColumn<int>("entry"); // 0 setTempo, 1 MIDI clock, 2 Link
        QTest::addColumn<double>("tempo");
        QTest::addColumn<double>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const char* names[] = {"set", "midi", "link"};
        for (int entry = 0; entry < 3; ++entry) {
            QTest::newRow(qPrintable(QString("%1 10").arg(names[entry]))) << entry << 10.0 << 20.0;
            QTest::newRow(qPrintable(QString("%1 1200").arg(names[entry]))) << entry << 1200.0 << 999.0;
            QTest::newRow(qPrintable(QString("%1 -5").arg(names[entry]))) << entry << -5.0 << 20.0;
            QTest::newRow(qPrintable(QString("%1 90").arg(names[entry]))) << entry << 90.0 << 90.0;
            QTest::newRow(qPrintable(QString("%1 nan").arg(names[entry]))) << entry << nan << 120.0;
            QTest::newRow(qPrintable(QString("%1 inf").arg(names[entry]))) << entry << inf << 120.0;
        }
    }

    void tempoEntryPoints()
    {
        QFETCH(int, entry);
        QFETCH(double, tempo);
        QFETCH(double, expected);
        ZuAudioHost host;
        host.setSampleRate(44100);
        if (entry == 0) {
            host.setTempo(tempo);
        } else if (entry == 1) {
            host.setClockSource(ZuAudioHost::MidiClock);
            host.midiTempoChanged(tempo);
        } else {
            host.setClockSource(ZuAudioHost::AbletonLink);
            host.linkTempoChanged(tempo);
        }
        QCOMPARE(host.tempo(), expected);
        QVERIFY(host.samplesPerBeat() > 0);
        QVERIFY(host.clockPeriod() > 0);
    }

    void tempoSources()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.midiTempoChanged(140.0); // ignored: the source is internal
        QCOMPARE(host.tempo(), 120.0);

        host.setClockSource(ZuAudioHost::AbletonLink);
        QVERIFY(host.link()->enabled());
        host.setTempo(130.0); // goes to the session, comes back later
        QCOMPARE(host.tempo(), 120.0);
        emit host.link()->tempoChanged(130.0);
        QCOMPARE(host.tempo(), 130.0);

        host.setClockSource(ZuAudioHost::Internal);
        QVERIFY(!host.link()->enabled());
        emit host.link()->tempoChanged(150.0);
        QCOMPARE(host.tempo(), 130.0);

        host.setType(ZuAudioHost::Hosted);
        QCOMPARE(host.clockSource(), int(ZuAudioHost::Host));
    }

    void beatsAndBars()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setTempo(120.0);
        int changes = 0;
        int beat = host.currentBeat();
        QList<int> changeBlocks;
        for (int b = 0; b < 360; ++b) { // 360 x 256 frames: a little over 4 beats
            host.process(block(256));
            if (host.currentBeat() != beat) {
                beat = host.currentBeat();
                ++changes;
                changeBlocks.append(b);
            }
            // The position is taken at the end of the block: it may pass the
            // bar end by less than one block before the next beat is counted.
            QVERIFY(host.beatTime() >= 0.0 && host.beatTime() < 1.0 + 256.0 / 88200.0);
        }
        QCOMPARE(changes, 4);
        QCOMPARE(beat, 0); // after beat 3 the bar starts again
        // A beat begins in the block after 22050 frames have passed.
        QCOMPARE(changeBlocks.first(), 22050 / 256 + 1);
        QCOMPARE(host.framesProcessed(), uint64_t(360 * 256));
    }

    void playingRestartsTheBar()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        for (int b = 0; b < 2 * 22050 / 256 + 3; ++b)
            host.process(block(256));
        QCOMPARE(host.currentBeat(), 2);
        host.setPlaying(true);
        QVERIFY(host.playing());
        host.process(block(256));
        QCOMPARE(host.currentBeat(), 0);
        QCOMPARE(host.barPosition(), 256.0 / 88200.0);
        QCOMPARE(host.beatTime(), 256.0 / 88200.0);
    }

    // The interface hears of the beat while the transport plays, and of
    // every change while it stands; a count running on its own while
    // stopped is not news.
    void stateUpdateTellsWhatChanged()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        QSignalSpy update(&host, &ZuAudioHost::updateState);
        host.setTempo(90.0);
        QTRY_COMPARE(update.count(), 1);
        for (int b = 0; b < 20; ++b)
            host.process(block(256));
        QTest::qWait(100);
        QCOMPARE(update.count(), 1);

        host.setPlaying(true);
        QTRY_COMPARE(update.count(), 2);
        const int playing = update.count();
        host.process(block(256));
        QTRY_COMPARE(update.count(), playing + 1);
        QCOMPARE(host.beatTime(), 256.0 / 117600.0);

        host.setPlaying(false);
        host.process(block(256));
        QTRY_VERIFY(update.count() > playing + 1);
        QVERIFY(!host.property("playing").toBool());
        QCOMPARE(host.beatTime(), 256.0 / 117600.0);
        const int stopped = update.count();
        host.process(block(256));
        QTest::qWait(100);
        QCOMPARE(update.count(), stopped);
    }

    // A steady stream of blocks must give 24 clocks per beat.
    void midiClockKeepsTempo_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<double>("tempo");
        QTest::newRow("1024 frames 180 bpm") << 1024 << 180.0;
        QTest::newRow("256 frames 120 bpm") << 256 << 120.0;
        QTest::newRow("1024 frames 999 bpm") << 1024 << 999.0;
        QTest::newRow("64 frames 20 bpm") << 64 << 20.0;
    }

    void midiClockKeepsTempo()
    {
        QFETCH(int, frames);
        QFETCH(double, tempo);
        CountingHost host;
        FakeClock clock;
        host.setClock(&clock);
        host.setSampleRate(44100);
        host.setTempo(tempo);
        host.setMidiClockOut(true);

        const int blocks = 4000;
        for (int b = 0; b < blocks; ++b) {
            host.process(block(frames));
            QVERIFY(host.clockBacklog() < host.clockPeriod());
            clock.advanceFrames(frames, 44100);
        }
        const double seconds = double(blocks - 1) * frames / 44100.0;
        const double expected = seconds * tempo / 60.0 * 24.0;
        QVERIFY2(std::abs(host.clocks - expected) <= 1.0,
                 qPrintable(QString("%1 clocks, %2 expected").arg(host.clocks).arg(expected)));
    }

    void midiClockRestartsWhenSwitchedOn()
    {
        CountingHost host;
        FakeClock clock;
        host.setClock(&clock);
        host.setSampleRate(44100);
        host.setMidiClockOut(true);
        host.process(block(256));
        clock.advance(15000000); // 15 ms owed, below one 20.8 ms period
        host.process(block(256));
        QCOMPARE(host.clocks, 0);
        QVERIFY(host.clockBacklog() > 0);

        host.setMidiClockOut(false);
        clock.advance(3000000000ull); // three seconds off
        host.process(block(256));
        host.setMidiClockOut(true);
        host.process(block(256));
        QCOMPARE(host.clocks, 0);
        QCOMPARE(host.clockBacklog(), uint64_t(0));
        clock.advance(20833333);
        host.process(block(256));
        QCOMPARE(host.clocks, 1);
    }

    void stalledStreamSendsNoBurst()
    {
        CountingHost host;
        FakeClock clock;
        host.setClock(&clock);
        host.setSampleRate(44100);
        host.setTempo(120.0);
        host.setMidiClockOut(true);
        host.process(block(256));
        clock.advance(10000000000ull); // ten seconds without a block
        host.process(block(256));
        QVERIFY2(host.clocks <= 2, qPrintable(QString::number(host.clocks)));
        QVERIFY(host.clockBacklog() < host.clockPeriod());
    }

    void hostedTransportFollowsTheRecord()
    {
        ZuAudioHost host;
        host.setSampleRate(44100);
        host.setType(ZuAudioHost::Hosted);
        ZuAudioTransport t = block(256);
        t.tempo = 100.0;
        t.beatTime = 0.75;
        t.playing = true;
        host.process(t);
        QCOMPARE(host.tempo(), 100.0);
        QCOMPARE(host.beatTime(), 0.75);
        QVERIFY(host.playing());
        host.process(block(256)); // no host tempo: the own count again
        QCOMPARE(host.beatTime(), host.barPosition());
    }

    void clockNeverDecreases()
    {
        ZuClock clock;
        uint64_t last = clock.now();
        QVERIFY(last > 0);
        for (int i = 0; i < 100000; ++i) {
            const uint64_t now = clock.now();
            QVERIFY(now >= last);
            last = now;
        }
    }
};

KORVO_TEST_MAIN(TestZuAudioHost)
#include "tst_zuaudiohost.moc"
