#include "FakeClock.h"
#include "KorvoTest.h"
#include "SongFixture.h"

#include <QRectF>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {
// The engine stepping on a thread of its own, as the audio callback will,
// paced by a clock moved one step interval per attempt.
class AudioThread
{
public:
    explicit AudioThread(ZuSong& song)
        : m_song(song)
    {
        song.engine()->setClock(&m_clock);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                m_clock.advance(20833334ull);
                m_song.engine()->tick();
                m_steps.fetch_add(1);
                // A real callback leaves the mutex free between blocks.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    ~AudioThread() { stop(); }

    // Until the step has run a few times, so that the test overlaps it.
    void waitForSteps(int count)
    {
        while (m_steps.load() < count)
            std::this_thread::yield();
    }

    int stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
        return m_steps.load();
    }

private:
    ZuSong& m_song;
    FakeClock m_clock;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_steps{0};
    std::thread m_thread;
};

// A song whose first track plays and records its first slot's looping
// clip, two beats long, from the input "Keys" to the output "Synth".
struct RecordingRig
{
    ZuSong song;
    RecordingOutput output;
    RecordingOutput keys{QStringLiteral("Keys")};
    ZuTrack* track = nullptr;
    ZuClip* clip = nullptr;

    RecordingRig()
    {
        buildGrid(song, 2, 2);
        track = song.tracks().first();
        track->setOutputMidiDevice(output.device.get());
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        clip = addClip(track->slotAt(0));
        clip->setLength(2.0f);
        for (int i = 0; i < 32; ++i)
            addNote(clip, i * 0.0625, 0.05f, 48 + i % 24);
        track->slotAt(0)->fire();
        song.setRecording(true);
    }
};

// What the GUI reads and edits while a recording plays.
void readAndEdit(ZuSong& song, ZuClip* clip, int i)
{
    song.toJson();
    clip->fitViewport();
    clip->selectNotes(QRectF(0.0, 40.0, 2.0, 40.0));
    clip->clearSelection();
    clip->note(0.5f, 60);
    clip->hasNote(0.25f);
    clip->notes();
    clip->recordingNotes();
    if (i % 10 == 0) {
        // Both copy the playing clip's notes.
        song.duplicateScene(0);
        song.duplicateTrack(0);
        song.undo();
        song.undo();
    }
    if (i % 7 == 0)
        song.setOverdub(!song.overdub());
}
} // namespace

// The GUI thread reads and edits the song while the engine steps it on
// another thread: the step must never walk a list, a slot or a note being
// changed, and no reader may see a list the step is changing.
class TestZuSongEngineConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void editsAgainstTheStep()
    {
        ZuSong song;
        buildGrid(song, 2, 2);
        addNote(addClip(song.tracks().first()->slotAt(0)), 0.0, 1.0, 60);
        AudioThread audio(song);
        audio.waitForSteps(3);
        song.tracks().first()->slotAt(0)->fire();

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
        QVERIFY(audio.stop() > 0);
        for (ZuTrack* track : song.tracks())
            QCOMPARE(track->slotCount(), song.scenes().size());
    }

    void recordingAgainstGuiReaders()
    {
        RecordingRig rig;
        AudioThread audio(rig.song);
        audio.waitForSteps(3);
        for (int i = 0; i < 300; ++i) {
            // The input arrives where a queued connection would deliver it.
            if (i % 2 == 0)
                rig.song.midiIn("Keys", 0x90, 60 + i % 5, 100, 0.0f);
            else
                rig.song.midiIn("Keys", 0x80, 60 + (i - 1) % 5, 0, 0.0f);
            readAndEdit(rig.song, rig.clip, i);
            // The continuations of notes held across the loop end.
            QCoreApplication::sendPostedEvents();
        }
        QVERIFY(audio.stop() > 0);
        QVERIFY(rig.clip->noteCount() <= ZuClip::MaxNotes);
    }

    void recordingFromAMidiThread()
    {
        RecordingRig rig;
        AudioThread audio(rig.song);
        audio.waitForSteps(3);
        std::atomic<bool> done{false};
        std::thread midi([&] {
            for (int i = 0; i < 400; ++i) {
                const int pitch = 60 + (i / 2) % 5;
                rig.song.midiIn("Keys", i % 2 ? 0x80 : 0x90, pitch, i % 2 ? 0 : 100, 0.0f);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            done.store(true);
        });
        for (int i = 0; !done.load(); ++i) {
            readAndEdit(rig.song, rig.clip, i);
            // The notes the input asked for are made here.
            QCoreApplication::sendPostedEvents();
        }
        midi.join();
        QVERIFY(audio.stop() > 0);
        QCoreApplication::sendPostedEvents();
        // Every note-on was followed by its note-off.
        QVERIFY(rig.clip->recordingNotes().isEmpty());
    }

    void launchesAgainstTheStep()
    {
        ZuSong song;
        buildGrid(song, 2, 3);
        ZuTrack* track = song.tracks().first();
        addNote(addClip(track->slotAt(0)), 0.0, 1.0, 60);
        addNote(addClip(track->slotAt(1)), 0.5, 1.0, 64);
        song.setClipTriggerQuantization(0);
        AudioThread audio(song);
        audio.waitForSteps(3);
        for (int i = 0; i < 2000; ++i) {
            track->slotAt(i % 2)->fire();
            switch (i % 8) {
            case 1:
                song.fireScene(song.scenes().at(i % 3));
                break;
            case 3:
                track->stop();
                break;
            case 5:
                song.stopAllClips();
                break;
            case 6:
                song.setPlaying(false);
                break;
            case 7:
                // An empty slot gets the clip a launch needs.
                song.tracks().last()->slotAt(i % 3)->setTriggered(true);
                song.setPlaying(true);
                break;
            }
            if (i % 16 == 0)
                song.setClipTriggerQuantization(i % 32 ? 4 : 0);
        }
        QVERIFY(audio.stop() > 0);
        song.setPlaying(false);
    }

    void readingAgainstTheStep()
    {
        ZuSong song;
        buildGrid(song, 2, 2);
        for (ZuTrack* track : song.tracks())
            addNote(addClip(track->slotAt(0)), 0.0, 0.5, 60);
        QJsonObject saved;
        connect(&song, &ZuSong::songChanged, [&](const QJsonObject& object) { saved = object; });
        song.toJson();
        AudioThread audio(song);
        audio.waitForSteps(3);
        for (int i = 0; i < 100; ++i) {
            song.fromJson(saved);
            song.tracks().at(i % 2)->slotAt(0)->fire();
            // The replaced objects go while the step runs on.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY(audio.stop() > 0);
        QCOMPARE(song.tracks().size(), 2);
    }
};

KORVO_TEST_MAIN(TestZuSongEngineConcurrency)
#include "tst_zusongengineconcurrency.moc"
