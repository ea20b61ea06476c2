#include "KorvoTest.h"
#include "TestInstrument.h"
#include "ZuAudioHost.h"

#include <atomic>
#include <thread>
#include <vector>

// Notes from two threads and switches from the GUI thread against an offline
// render thread. Run under ThreadSanitizer, every unguarded access shows.
class TestZuAudioInstrumentConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void notesFromTwoThreadsWhileRendering_data()
    {
        QTest::addColumn<bool>("hosted");
        QTest::newRow("standalone") << false;
        QTest::newRow("hosted") << true;
    }

    void notesFromTwoThreadsWhileRendering()
    {
        QFETCH(bool, hosted);
        TestInstrument instrument;
        ZuAudioHost host;
        host.setType(hosted ? ZuAudioHost::Hosted : ZuAudioHost::Standalone);
        instrument.setHost(&host);
        ZuPatch patch(nullptr, "p");
        patch.setParameter(5, 0.5, false);
        // Direct: the count comes from the emitting threads, outside the lock.
        std::atomic<int> stateSignals{0};
        connect(&instrument, &ZuAudioInstrument::voiceStateChanged, this, [&] { ++stateSignals; },
                Qt::DirectConnection);

        constexpr int kRounds = 2000;
        std::atomic<bool> playing{true};
        std::atomic<int> blocks{0};
        std::atomic<int> senders{2};
        // Senders keep pace with the renderer now and then, so the queues
        // see both a few and many events per block.
        auto keepPace = [&](int i) {
            if (i % 64 != 0)
                return;
            const int seen = blocks.load();
            while (blocks.load() == seen)
                std::this_thread::yield();
        };

        std::thread render([&] {
            std::vector<float> block(2 * 256);
            while (playing.load()) {
                instrument.processInterleaved(block.data(), nullptr, 256);
                blocks.fetch_add(1);
            }
        });
        // Remote-style notes through the entry points, queued and at once.
        std::thread remote([&] {
            for (int i = 0; i < kRounds; ++i) {
                const int note = 40 + i % 24;
                const bool deferred = i % 3 != 0;
                instrument.noteOnAt(note, 100, (i * 37) % 300, deferred);
                instrument.noteOffAt(-1, note, (i * 53) % 300, deferred);
                keepPace(i);
            }
            senders.fetch_sub(1);
        });
        // MIDI-port-style messages: notes, pedal, bends, member channels.
        std::thread midi([&] {
            for (int i = 0; i < kRounds; ++i) {
                const int channel = i % 4;
                const int note = 70 + i % 12;
                instrument.processMidiMessage(0x90 | channel, note, 90, 0);
                if (i % 50 == 0)
                    instrument.processMidiMessage(0xB0, 64, i % 100 == 0 ? 127 : 0, 0);
                instrument.processMidiMessage(0xE0 | channel, i % 128, 64, 0);
                instrument.processMidiMessage(0xD0 | channel, i % 128, 0, 0);
                instrument.processMidiMessage(0x80 | channel, note, 0, 0);
                keepPace(i);
            }
            senders.fetch_sub(1);
        });
        // The GUI thread switches modes, voices, MPE, arpeggiator and patches
        // for as long as the notes come, leaving each switch off most of the time.
        for (int i = 0; senders.load() > 0; ++i) {
            instrument.setMode(i % 3);
            instrument.setVoices(1 + i % 8);
            instrument.setMpeEnabled(i % 7 == 0);
            instrument.setArpeggiatorEnabled(i % 11 == 0);
            if (i % 13 == 0)
                instrument.setPatch(&patch);
            instrument.setMpePitchBendRange(float(i % 49));
            std::this_thread::yield();
        }
        remote.join();
        midi.join();

        // Let everything go: play out what is queued, then every key and the
        // pedal up, in standalone form.
        keepPace(0);
        keepPace(0);
        instrument.setArpeggiatorEnabled(false);
        instrument.setMpeEnabled(false);
        instrument.setMode(ZuAudioInstrument::Poly);
        instrument.setHost(nullptr);
        instrument.processMidiMessage(0xB0, 64, 0, 0);
        for (int note = 0; note < 128; ++note)
            instrument.processMidiMessage(0x80, note, 0, 0);
        playing.store(false);
        render.join();

        std::vector<float> block(2 * 512);
        instrument.processInterleaved(block.data(), nullptr, 512);
        QCOMPARE(instrument.heldNoteCount(), 0);
        for (int v = 0; v < ZuAudioInstrument::kMaxVoices; ++v)
            QVERIFY2(!instrument.voice(v)->isActive(true), qPrintable(QString("voice %1 held").arg(v)));
        QVERIFY(stateSignals.load() > 0);
    }
};

KORVO_TEST_MAIN(TestZuAudioInstrumentConcurrency)
#include "tst_zuaudioinstrumentconcurrency.moc"
