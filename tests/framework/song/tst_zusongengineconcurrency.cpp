#include "FakeClock.h"
#include "KorvoTest.h"
#include "SongFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

// Structural edits on the GUI thread while the engine steps on another
// thread: the step must never walk a list or read a slot being changed.
class TestZuSongEngineConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void editsAgainstTheStep()
    {
        ZuSong song;
        FakeClock clock;
        buildGrid(song, 2, 2);
        addNote(addClip(song.tracks().first()->slotAt(0)), 0.0, 1.0, 60);
        song.engine()->setClock(&clock);
        song.tracks().first()->slotAt(0)->fire();

        std::atomic<bool> stop{false};
        std::atomic<int> steps{0};
        std::thread audio([&] {
            while (!stop.load()) {
                clock.advance(20833334ull);
                song.engine()->tick();
                steps.fetch_add(1);
                // A real callback leaves the mutex free between blocks.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });

        for (int i = 0; i < 40; ++i) {
            song.addScene();
            song.addMidiTrack();
            ZuTrack* track = song.tracks().last();
            song.createClip(track->slotAt(0));
            song.duplicateScene(0);
            song.undo();
            song.undo();
            song.redo();
            if (i % 3 == 0)
                song.deleteTrack(song.tracks().size() - 1);
            if (i % 5 == 0)
                song.deleteScene(song.scenes().size() - 1);
        }
        stop.store(true);
        audio.join();

        QVERIFY(steps.load() > 0);
        for (ZuTrack* track : song.tracks())
            QCOMPARE(track->slotCount(), song.scenes().size());
    }
};

KORVO_TEST_MAIN(TestZuSongEngineConcurrency)
#include "tst_zusongengineconcurrency.moc"
