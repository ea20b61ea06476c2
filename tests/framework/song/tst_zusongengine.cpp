#include "FakeClock.h"
#include "KorvoTest.h"
#include "SongFixture.h"

#include "LogCapture.h"
#include "ZuSongCommands.h"

#include <QMap>
#include <QSignalSpy>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zusongengine_fixture {
constexpr float kTick = 1.0f / 24.0f;

// A song of one track per clip column, its engine paced by a clock the test
// moves one step interval at a time.
struct EngineRig
{
    ZuSong song;
    FakeClock clock;
    RecordingOutput output;

    EngineRig(int tracks, int scenes)
    {
        buildGrid(song, tracks, scenes);
        song.engine()->setClock(&clock);
        for (ZuTrack* track : song.tracks())
            track->setOutputMidiDevice(output.device.get());
        // The first attempt only reads the clock.
        song.engine()->tick();
    }

    ZuTrack* track(int i) const { return song.tracks().at(i); }
    ZuClipSlot* slot(int t, int s) const { return track(t)->slotAt(s); }

    void step(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(song.engine()->stepInterval() ? song.engine()->stepInterval() : 20833334u);
            song.engine()->tick();
        }
    }

    // Steps until the predicate holds; the number of steps taken, or -1.
    template <typename Predicate>
    int stepUntil(Predicate done, int limit = 1000)
    {
        for (int i = 1; i <= limit; ++i) {
            step();
            if (done())
                return i;
        }
        return -1;
    }

    QList<QVector<int>> sent() const { return output.sent(); }
};

// The pitches the messages leave sounding: their last note message is a
// note-on.
QList<int> leftSounding(const QList<QVector<int>>& sent)
{
    QMap<int, bool> on;
    for (const QVector<int>& message : sent) {
        const int kind = message.at(0) & 0xF0;
        if (kind == 0x90 || kind == 0x80)
            on[message.at(1)] = kind == 0x90 && message.at(2) > 0;
    }
    QList<int> sounding;
    for (auto it = on.cbegin(); it != on.cend(); ++it)
        if (it.value())
            sounding << it.key();
    return sounding;
}

// Every way a clip leaves play while one of its notes sounds.
enum class Route {
    SceneLaunch,
    RecordingReplaces,
    UndoCreateClip,
    UndoDuplicateScene,
    UndoDuplicateTrack,
    RedoDeleteTrack,
    SecondSlot,
    StopPlayback,
    DeleteScene,
};
} // namespace zusongengine_fixture
using namespace zusongengine_fixture;
Q_DECLARE_METATYPE(Route)

class TestZuSongEngine : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void stepIntervalAt120()
    {
        EngineRig rig(1, 1);
        rig.step();
        QCOMPARE(rig.song.engine()->stepInterval(), uint64_t(20833334));
    }

    void noStepBeforeTheInterval()
    {
        EngineRig rig(1, 1);
        QSignalSpy bang(&rig.song, &ZuSong::bang);
        rig.clock.advance(20833334 - 1);
        rig.song.engine()->tick();
        QCOMPARE(bang.count(), 0);
        rig.clock.advance(1);
        rig.song.engine()->tick();
        QCOMPARE(bang.count(), 1);
        // A long pause carries at most one interval: the step that ends it
        // and one more.
        rig.clock.advance(3 * 20833334ull);
        for (int i = 0; i < 5; ++i)
            rig.song.engine()->tick();
        QCOMPARE(bang.count(), 3);
    }

    void stalledCallbackPlaysNoBurst()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        for (int i = 0; i < 64; ++i)
            addNote(clip, i * 0.25, 0.125f, 60);
        rig.slot(0, 0)->fire();
        rig.step();
        const int before = rig.sent().size();
        // The callback stalls for a minute, then runs 0.12 s of frames.
        rig.clock.advance(60ull * 1000000000ull);
        QSignalSpy bang(&rig.song, &ZuSong::bang);
        for (int frame = 0; frame < 5292; ++frame) {
            rig.song.engine()->tick();
            rig.clock.advanceFrames(1, 44100);
        }
        // 0.12 s at 120 beats per minute is under six steps; one more for
        // the stall, none of the 2880 it missed.
        QVERIFY2(bang.count() <= 7, qPrintable(QString::number(bang.count())));
        // At most a quarter beat of notes: about one note-on and its note-off.
        QVERIFY(rig.sent().size() - before <= 4);
    }

    void blockRunsOneAttemptPerFrame()
    {
        EngineRig rig(1, 1);
        QSignalSpy bang(&rig.song, &ZuSong::bang);
        rig.clock.advance(2 * 20833334ull);
        float buffer[2 * 8] = {};
        rig.song.processInterleaved(buffer, buffer, 8);
        QCOMPARE(bang.count(), 2);
        rig.clock.advance(20833334ull);
        rig.song.processPlanar(buffer, buffer, buffer, buffer, 8);
        QCOMPARE(bang.count(), 3);
    }

    void launchesEvery96Steps()
    {
        EngineRig rig(1, 1);
        addClip(rig.slot(0, 0));
        rig.song.setPlaying(true);
        QList<int> boundaries;
        float previous = rig.song.launchCounter();
        for (int i = 1; i <= 300; ++i) {
            rig.step();
            if (rig.song.launchCounter() < previous)
                boundaries.append(i);
            previous = rig.song.launchCounter();
        }
        // The counter is reset at the step and then counts that step's tick.
        QCOMPARE(boundaries, (QList<int>{1, 97, 193, 289}));
    }

    void firedWhilePlayingStartsAtTheBoundary_data()
    {
        QTest::addColumn<int>("quantization");
        QTest::addColumn<int>("steps");
        // Fired right after the first step, a boundary.
        QTest::newRow("one bar") << 4 << 96;
        QTest::newRow("one beat") << 7 << 24;
        QTest::newRow("none") << 0 << 1;
    }

    void firedWhilePlayingStartsAtTheBoundary()
    {
        QFETCH(int, quantization);
        EngineRig rig(2, 1);
        rig.song.setClipTriggerQuantization(quantization);
        addClip(rig.slot(0, 0));
        ZuClip* later = addClip(rig.slot(1, 0));
        rig.slot(0, 0)->fire();
        rig.step();
        rig.slot(1, 0)->fire();
        QVERIFY(rig.slot(1, 0)->triggered());
        QTEST(rig.stepUntil([&] { return later->playing(); }), "steps");
        QVERIFY(!rig.slot(1, 0)->triggered());
        QVERIFY(!later->triggered());
    }

    void firedWhileStoppedStartsAtTheFirstStep()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addNote(clip, 0.0, 0.5, 60);
        rig.slot(0, 0)->fire();
        QVERIFY(rig.song.playing());
        rig.step();
        QCOMPARE(rig.sent(), (QList<QVector<int>>{{0x90, 60, 100}}));
        QCOMPARE(clip->playingPosition(), kTick);
    }

    void notesReachTheOutputAtTheirSteps()
    {
        EngineRig rig(1, 1);
        rig.track(0)->setOutputMidiChannel(2);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addNote(clip, 1.0, 0.5, 64);
        rig.slot(0, 0)->fire();
        QList<float> positions;
        int seen = 0;
        for (int i = 0; i < 48; ++i) {
            const float p = clip->playingPosition();
            rig.step();
            if (rig.sent().size() > seen) {
                seen = rig.sent().size();
                positions.append(p);
            }
        }
        QCOMPARE(rig.sent(), (QList<QVector<int>>{{0x92, 64, 100}, {0x82, 64, 100}}));
        // On at the first step at or past its start, off one tick before its end.
        QVERIFY(positions.at(0) >= 1.0f && positions.at(0) < 1.0f + kTick);
        QVERIFY(positions.at(1) + kTick >= 1.5f && positions.at(1) < 1.5f);
    }

    void velocityFollowsTheVolumes_data()
    {
        QTest::addColumn<float>("trackVolume");
        QTest::addColumn<float>("masterVolume");
        QTest::addColumn<int>("sentVelocity");
        QTest::newRow("full") << 1.0f << 1.0f << 100;
        QTest::newRow("half track") << 0.5f << 1.0f << 50;
        QTest::newRow("half master") << 1.0f << 0.5f << 50;
    }

    void velocityFollowsTheVolumes()
    {
        QFETCH(float, trackVolume);
        QFETCH(float, masterVolume);
        EngineRig rig(1, 1);
        rig.track(0)->setVolume(trackVolume);
        rig.song.masterTrack()->setVolume(masterVolume);
        addNote(addClip(rig.slot(0, 0)), 0.0, 1.0, 60);
        QSignalSpy noteOn(rig.track(0), &ZuTrack::noteOn);
        rig.slot(0, 0)->fire();
        rig.step();
        QCOMPARE(rig.sent().size(), 1);
        QTEST(rig.sent().at(0).at(2), "sentVelocity");
        QCOMPARE(noteOn.count(), 1);
        QCOMPARE(noteOn.at(0), (QList<QVariant>{60, 100}));
        QCOMPARE(rig.track(0)->outputMeterLeft(), trackVolume * ZuClipNote::DefaultVelocity);
    }

    void secondSlotStopsTheFirstAtTheBoundary()
    {
        EngineRig rig(1, 2);
        ZuClip* first = addClip(rig.slot(0, 0));
        ZuClip* second = addClip(rig.slot(0, 1));
        addNote(first, 0.0, 8.0, 60);
        rig.slot(0, 0)->fire();
        rig.step(10);
        QCOMPARE(rig.sent().size(), 1);
        QSignalSpy noteOff(rig.track(0), &ZuTrack::noteOff);
        rig.slot(0, 1)->fire();
        const int steps = rig.stepUntil([&] { return second->playing(); });
        QCOMPARE(steps, 97 - 10);
        QVERIFY(!first->playing());
        QCOMPARE(first->playingPosition(), 0.0f);
        QCOMPARE(rig.sent().last(), (QVector<int>{0x80, 60, 100}));
        QCOMPARE(noteOff.count(), 1);
    }

    void sceneStopLeavesAnEmptySlotWithoutAClip()
    {
        EngineRig rig(1, 2);
        addClip(rig.slot(0, 0));
        rig.song.fireScene(rig.song.scenes().at(0));
        QVERIFY(rig.slot(0, 1)->stopPending());
        rig.step();
        QVERIFY(rig.slot(0, 0)->clip()->playing());
        QVERIFY(!rig.slot(0, 1)->stopPending());
        QVERIFY(!rig.slot(0, 1)->triggered());
        QVERIFY(!rig.slot(0, 1)->clip());
    }

    void sceneLaunchStopsTheOtherSlot()
    {
        EngineRig rig(1, 2);
        ZuClip* first = addClip(rig.slot(0, 0));
        ZuClip* second = addClip(rig.slot(0, 1));
        rig.slot(0, 0)->fire();
        rig.step();
        rig.song.fireScene(rig.song.scenes().at(1));
        QCOMPARE(rig.stepUntil([&] { return second->playing(); }), 96);
        QVERIFY(!first->playing());
        QVERIFY(!rig.slot(0, 0)->stopPending());
    }

    void clipWithoutLoopStopsAtItsEnd()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        clip->setLooping(false);
        addNote(clip, 3.5, 2.0, 67);
        rig.slot(0, 0)->fire();
        float last = 0.0f;
        const int steps = rig.stepUntil([&] {
            if (!clip->playing())
                return true;
            last = clip->playingPosition();
            return false;
        });
        QVERIFY(steps > 0);
        QVERIFY(last <= 4.0f && last + kTick > 4.0f);
        QCOMPARE(clip->playingPosition(), 0.0f);
        QCOMPARE(rig.sent().last(), (QVector<int>{0x80, 67, 100}));
        rig.step(100);
        QVERIFY(!clip->playing());
    }

    void loopWraps()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        clip->setLoopStart(1.0f);
        clip->setLoopEnd(3.0f);
        rig.slot(0, 0)->fire();
        // Started at once, the new clip plays on from 0 up to its first wrap.
        float previous = 0.0f;
        rig.stepUntil([&] {
            const bool wrapped = clip->playingPosition() < previous;
            previous = clip->playingPosition();
            return wrapped;
        });
        QVERIFY(previous >= 1.0f && previous < 1.0f + kTick);
        float lowest = 10.0f;
        float highest = 0.0f;
        for (int i = 0; i < 24 * 5; ++i) {
            lowest = qMin(lowest, clip->playingPosition());
            highest = qMax(highest, clip->playingPosition());
            rig.step();
        }
        QVERIFY(lowest >= 1.0f && lowest < 1.0f + kTick);
        QVERIFY(highest < 3.0f && highest > 3.0f - 2 * kTick);
        QVERIFY(clip->playing());
    }

    void stoppingPlaybackSilencesAndRetriggers()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addNote(clip, 0.0, 4.0, 60);
        rig.slot(0, 0)->fire();
        rig.step(5);
        rig.song.setPlaying(false);
        QCOMPARE(rig.sent(), (QList<QVector<int>>{{0x90, 60, 100}, {0x80, 60, 100}}));
        QVERIFY(!clip->playing());
        QVERIFY(rig.slot(0, 0)->triggered());
        rig.step(5);
        QCOMPARE(rig.sent().size(), 2);
        rig.song.setPlaying(true);
        rig.step();
        QCOMPARE(rig.sent().last(), (QVector<int>{0x90, 60, 100}));
    }

    void mutedTrackRepeatsNoteOffs()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addNote(clip, 0.0, 1.0, 60);
        rig.slot(0, 0)->fire();
        rig.step();
        rig.track(0)->setMute(true);
        rig.step(3);
        QCOMPARE(rig.sent(), (QList<QVector<int>>{{0x90, 60, 100},
                                                 {0x80, 60, 100},
                                                 {0x80, 60, 100},
                                                 {0x80, 60, 100}}));
        // Unmuted, the note ends once and does not start again.
        rig.track(0)->setMute(false);
        rig.step(24);
        QCOMPARE(rig.sent().size(), 5);
        QCOMPARE(rig.sent().last(), (QVector<int>{0x80, 60, 100}));
    }

    void everyRouteEndsWithAllNotesOff_data()
    {
        QTest::addColumn<Route>("route");
        QTest::newRow("a scene launch replaces the clip") << Route::SceneLaunch;
        QTest::newRow("recording replaces a note as it ends") << Route::RecordingReplaces;
        QTest::newRow("undo of a created clip") << Route::UndoCreateClip;
        QTest::newRow("undo of a duplicated scene") << Route::UndoDuplicateScene;
        QTest::newRow("undo of a duplicated track") << Route::UndoDuplicateTrack;
        QTest::newRow("redo of a deleted track") << Route::RedoDeleteTrack;
        QTest::newRow("another slot of the track") << Route::SecondSlot;
        QTest::newRow("playback stops") << Route::StopPlayback;
        QTest::newRow("the scene is deleted") << Route::DeleteScene;
    }

    // Whatever takes a sounding clip out of play, the device is left with
    // every note off.
    void everyRouteEndsWithAllNotesOff()
    {
        QFETCH(Route, route);
        EngineRig rig(2, 2);
        auto sounding = [](ZuClip* clip) {
            addNote(clip, 0.0, 8.0f, 60);
            return clip;
        };
        auto playFor = [&](ZuClipSlot* slot, int steps) {
            slot->fire();
            rig.step(steps);
        };

        switch (route) {
        case Route::SceneLaunch:
            sounding(addClip(rig.slot(0, 0)));
            addClip(rig.slot(0, 1));
            playFor(rig.slot(0, 0), 10);
            rig.song.fireScene(rig.song.scenes().at(1));
            QVERIFY(rig.stepUntil([&] { return rig.slot(0, 1)->clip()->playing(); }) > 0);
            break;
        case Route::RecordingReplaces: {
            rig.track(0)->setArm(true);
            ZuClip* clip = addClip(rig.slot(0, 0));
            // Ends half a tick after the step at 1.0 begins.
            addNote(clip, 0.0, 1.02f, 60);
            playFor(rig.slot(0, 0), 1);
            rig.stepUntil([&] { return clip->playingPosition() >= 1.0f; });
            rig.song.setRecording(true);
            break;
        }
        case Route::UndoCreateClip:
            rig.song.createClip(rig.slot(0, 0));
            sounding(rig.slot(0, 0)->clip());
            playFor(rig.slot(0, 0), 5);
            rig.song.undo();
            break;
        case Route::UndoDuplicateScene:
            addClip(rig.slot(0, 0));
            rig.song.duplicateScene(0);
            sounding(rig.slot(0, 1)->clip());
            playFor(rig.slot(0, 1), 5);
            rig.song.undo();
            break;
        case Route::UndoDuplicateTrack:
            addClip(rig.slot(0, 0));
            rig.song.duplicateTrack(0);
            sounding(rig.slot(1, 0)->clip());
            playFor(rig.slot(1, 0), 5);
            rig.song.undo();
            break;
        case Route::RedoDeleteTrack: {
            ZuClipSlot* slot = rig.slot(1, 0);
            sounding(addClip(slot));
            rig.song.deleteTrack(1);
            rig.song.undo();
            playFor(slot, 5);
            rig.song.redo();
            break;
        }
        case Route::SecondSlot:
            sounding(addClip(rig.slot(0, 0)));
            addClip(rig.slot(0, 1));
            playFor(rig.slot(0, 0), 5);
            rig.slot(0, 1)->fire();
            QVERIFY(rig.stepUntil([&] { return rig.slot(0, 1)->clip()->playing(); }) > 0);
            break;
        case Route::StopPlayback:
            sounding(addClip(rig.slot(0, 0)));
            playFor(rig.slot(0, 0), 5);
            rig.song.setPlaying(false);
            break;
        case Route::DeleteScene:
            sounding(addClip(rig.slot(0, 1)));
            playFor(rig.slot(0, 1), 5);
            rig.song.deleteScene(1);
            break;
        }
        rig.step(5);

        QVERIFY(rig.sent().contains(QVector<int>{0x90, 60, 100}));
        QCOMPARE(leftSounding(rig.sent()), QList<int>());
    }

    // A receiver of the step's signals may call into the song: the step
    // emits them once it has let go of the song mutex.
    void stepSignalsArriveUnlocked()
    {
        EngineRig rig(1, 1);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addNote(clip, 0.0, 0.5f, 60);
        int seen = 0;
        int locked = 0;
        auto probe = [&] {
            ++seen;
            if (rig.song.mutex().try_lock())
                rig.song.mutex().unlock();
            else
                ++locked;
        };
        connect(&rig.song, &ZuSong::bang, probe);
        connect(rig.track(0), &ZuTrack::noteOn, probe);
        connect(rig.track(0), &ZuTrack::noteOff, probe);
        connect(rig.track(0), &ZuTrack::outputMeterLeftChanged, probe);
        connect(rig.slot(0, 0), &ZuClipSlot::repaint, probe);
        connect(clip, &ZuClip::playingPositionChanged, probe);
        connect(clip, &ZuClip::playingChanged, probe);
        rig.slot(0, 0)->fire();
        rig.step(30);
        QVERIFY(seen > 60);
        QCOMPARE(locked, 0);
    }

    void outOfRangePitchesAreNotRecorded_data()
    {
        QTest::addColumn<int>("pitch");
        QTest::newRow("128") << 128;
        QTest::newRow("-1") << -1;
        QTest::newRow("200") << 200;
    }

    void outOfRangePitchesAreNotRecorded()
    {
        QFETCH(int, pitch);
        EngineRig rig(1, 1);
        RecordingOutput keys(QStringLiteral("Keys"));
        ZuTrack* track = rig.track(0);
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        rig.song.setSelectedSlot(rig.slot(0, 0));
        rig.song.setRecording(true);
        rig.song.midiIn("Keys", 0x90, pitch, 100, 0.0f);
        QCOMPARE(clip->noteCount(), 0);
        QVERIFY(track->heldNotes().isEmpty());
        rig.song.midiIn("Keys", 0x90, 64, 100, 0.0f);
        QCOMPARE(clip->noteCount(), 1);
    }

    void noteOffEndsItsRecordingWhereverItIs()
    {
        EngineRig rig(1, 2);
        RecordingOutput keys(QStringLiteral("Keys"));
        ZuTrack* track = rig.track(0);
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        addClip(rig.slot(0, 1));
        rig.song.setSelectedSlot(rig.slot(0, 0));
        rig.song.setRecording(true);
        rig.song.midiIn("Keys", 0x90, 62, 100, 0.0f);
        // The key is released after the selection moved and recording stopped.
        rig.song.setSelectedSlot(rig.slot(0, 1));
        rig.song.setRecording(false);
        rig.song.midiIn("Keys", 0x80, 62, 0, 0.0f);
        QVERIFY(clip->recordingNotes().isEmpty());
        // Nor does a continuation queued before the release bring it back.
        clip->continueRecordingNote(62, 0.5f);
        QVERIFY(clip->recordingNotes().isEmpty());
    }

    void recordingStopsAtAFullClip()
    {
        EngineRig rig(1, 1);
        RecordingOutput keys(QStringLiteral("Keys"));
        ZuTrack* track = rig.track(0);
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        for (int i = 0; i < ZuClip::MaxNotes; ++i)
            addNote(clip, 0.0, 0.1f, 10);
        QVERIFY(!clip->addNote(ZuClipNote::create(clip, 0.0f, 0.1f, 11, 0.5f)));
        rig.song.setSelectedSlot(rig.slot(0, 0));
        rig.song.setRecording(true);
        LogCapture log;
        rig.song.midiIn("Keys", 0x90, 62, 100, 0.0f);
        QCOMPARE(clip->noteCount(), ZuClip::MaxNotes);
        QVERIFY(clip->recordingNotes().isEmpty());
        QVERIFY(log.contains(ZuClip::fullText()));
        // The continuation of a held note refuses the same way.
        clip->createRecordingNote(0.0f, 0.0f, 62, 0.5f);
        QCOMPARE(clip->noteCount(), ZuClip::MaxNotes);
    }

    void recordsANoteAcrossSteps()
    {
        EngineRig rig(1, 1);
        RecordingOutput keys(QStringLiteral("Keys"));
        ZuTrack* track = rig.track(0);
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        rig.slot(0, 0)->fire();
        rig.song.setRecording(true);
        rig.stepUntil([&] { return clip->playingPosition() >= 1.5f; });
        const float start = clip->playingPosition();
        rig.song.midiIn("Keys", 0x90, 62, 127, 0.0f);
        QCOMPARE(clip->recordingNotes().size(), 1);
        ZuClipNote* note = clip->recordingNotes().first();
        QCOMPARE(note->time(), double(start));
        QCOMPARE(note->duration(), 0.0f);
        rig.step(12);
        QVERIFY(qAbs(note->duration() - 11 * kTick) < 1e-4f);
        rig.song.midiIn("Keys", 0x80, 62, 0, 0.0f);
        QVERIFY(clip->recordingNotes().isEmpty());
        rig.step(12);
        QVERIFY(qAbs(note->duration() - 11 * kTick) < 1e-4f);
        QCOMPARE(note->velocity(), 1.0f);
    }

    void heldNoteContinuesAfterTheLoopEnd()
    {
        EngineRig rig(1, 1);
        RecordingOutput keys(QStringLiteral("Keys"));
        ZuTrack* track = rig.track(0);
        track->setInputMidiDevice(keys.device.get());
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        rig.slot(0, 0)->fire();
        rig.song.setRecording(true);
        rig.stepUntil([&] { return clip->playingPosition() >= 3.5f; });
        rig.song.midiIn("Keys", 0x90, 62, 127, 0.0f);
        ZuClipNote* held = clip->recordingNotes().first();
        rig.stepUntil([&] { return clip->recordingNotes().isEmpty(); });
        QCOMPARE(held->end(), 4.0f);
        // The continuation is created on the clip's thread.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(clip->recordingNotes().size(), 1);
        ZuClipNote* next = clip->recordingNotes().first();
        QCOMPARE(next->time(), 0.0);
        QCOMPARE(next->pitch(), 62);
        QCOMPARE(next->velocity(), 1.0f);
        QVERIFY(clip->notes().contains(held));
    }

    void recordingReplacesOrOverdubs_data()
    {
        QTest::addColumn<bool>("overdub");
        QTest::addColumn<float>("from");
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("kept");
        QTest::newRow("shortened") << false << 2.5f << 2.5 << true;
        QTest::newRow("removed near its end") << false << 2.98f << 2.0 << false;
        QTest::newRow("overdub keeps it") << true << 2.5f << 2.0 << true;
    }

    void recordingReplacesOrOverdubs()
    {
        QFETCH(bool, overdub);
        QFETCH(float, from);
        EngineRig rig(1, 1);
        ZuTrack* track = rig.track(0);
        track->setArm(true);
        ZuClip* clip = addClip(rig.slot(0, 0));
        ZuClipNote* existing = addNote(clip, 2.0, 1.0, 60);
        rig.slot(0, 0)->fire();
        rig.song.setOverdub(overdub);
        rig.stepUntil([&] { return clip->playingPosition() >= 1.9f; });
        // Record from the given position on.
        clip->setPlayingPosition(from);
        rig.song.setRecording(true);
        rig.step();
        QTEST(clip->notes().contains(existing), "kept");
        QTEST(existing->time(), "start");
        QCOMPARE(existing->end(), 3.0f);
    }
};

KORVO_TEST_MAIN(TestZuSongEngine)
#include "tst_zusongengine.moc"
