/*
 * Checks the step editor ZuSequencer against the song, track and clip it edits. A Rig connects one
 * track with a clip in pattern 0; a step is 0.25 of clip length, and a page shows up to sixteen
 * steps. An entry in steps() is either a note of the clip or a placeholder with a negative time.
 * Tests toggle or edit steps and then read the clip itself; after adding notes directly to the
 * clip they refresh or change page before reading steps(). Results also leave through
 * modelChanged, the track's noteOff signal and the note callback.
 */
#include "../song/SongFixture.h"
#include "KorvoTest.h"
#include "ZuSequencer.h"

#include <QJsonArray>
#include <QSignalSpy>

namespace {
// Filled by position from the callback's arguments, so the field order has to match them.
struct SequencerMessage
{
    int status, data1, data2, offset;
};

struct SequencerRecorder
{
    QList<SequencerMessage> messages;
    // Writes through self without a null check, so the sequencer must not call it when self is
    // null; notesGoThroughTheCallback relies on that.
    static void callback(void* self, int status, int data1, int data2, int offset)
    {
        static_cast<SequencerRecorder*>(self)->messages.append({status, data1, data2, offset});
    }
};

// A sequencer editing a track of four patterns; pattern 0 holds a clip of
// the given length.
struct Rig
{
    // Owns the song, and through it the track and clip below. Those two pointers are borrowed: a
    // test that deletes the clip must not use rig.clip afterwards.
    ZuSequencer sequencer;
    ZuTrack* track = nullptr;
    ZuClip* clip = nullptr;

    // The grid and the clip are built before setTrack, so the steps are ready as soon as the Rig
    // exists. A slotCount below four leaves some patterns without a slot.
    explicit Rig(float length = 4.0f, int slotCount = 4)
    {
        ZuSong* song = sequencer.song();
        buildGrid(*song, 1, slotCount);
        track = song->tracks().first();
        clip = addClip(track->slotAt(0));
        clip->setLength(length);
        sequencer.setTrack(track);
    }

    // The index counts within the page shown, not within the pattern, and must be inside steps().
    // Fetch the pointer again after a refresh, since a placeholder may have been replaced.
    ZuClipNote* step(int index) const { return sequencer.steps().at(index); }
};

// Looks at the first slot of the first track. Missing keys turn into empty JSON values, so a slot
// without a clip counts as 0 notes.
int notesInModel(const QJsonObject& song)
{
    const QJsonObject slot = song["tracks"].toArray().first().toObject()["slots"].toArray().first().toObject();
    return slot["clip"].toObject()["notes"].toArray().size();
}
} // namespace

class TestZuSequencer : public QObject
{
    Q_OBJECT

private slots:
    void ownsItsSongWithEngine()
    {
        ZuSequencer sequencer;
        QCOMPARE(sequencer.song()->parent(), &sequencer);
        QVERIFY(sequencer.song()->engine());
        QCOMPARE(sequencer.song()->tempo(), 120.0f);
        QVERIFY(sequencer.steps().isEmpty());
        QCOMPARE(sequencer.stepsLength(), 0);

        QSignalSpy model(&sequencer, &ZuSequencer::modelChanged);
        // Writing the song out is itself what triggers the announcement; nothing was edited here.
        sequencer.song()->toJson();
        QCOMPARE(model.count(), 1);
    }

    void pagesFollowTheClipLength()
    {
        Rig rig(4.0f);
        QCOMPARE(rig.sequencer.stepsLength(), 16);
        QCOMPARE(rig.sequencer.steps().size(), 16);
        // 16 steps fill page 0 exactly, so there is no page 1 yet and the request has no effect.
        rig.sequencer.setCurrentPage(1);
        QCOMPARE(rig.sequencer.currentPage(), 0);

        // 8.0 is 32 steps, which makes pages 0 and 1.
        rig.clip->setLength(8.0f);
        rig.sequencer.setCurrentPage(1);
        QCOMPARE(rig.sequencer.currentPage(), 1);
        QCOMPARE(rig.sequencer.steps().size(), 16);
        rig.sequencer.setCurrentPage(8);
        QCOMPARE(rig.sequencer.currentPage(), 1);
        rig.sequencer.setCurrentPage(0);
        QCOMPARE(rig.sequencer.currentPage(), 0);
    }

    void addAndRemoveSteps()
    {
        Rig rig(4.0f);
        rig.sequencer.addStep();
        QCOMPARE(rig.clip->length(), 4.25f);
        // 4.25 / 0.25 = 17 steps.
        QCOMPARE(rig.sequencer.stepsLength(), 17);

        // 32.0 is 128 steps, the longest pattern that addStep allows.
        Rig full(32.0f);
        full.sequencer.addStep();
        QCOMPARE(full.clip->length(), 32.0f);

        // Shortening below the page shown goes back a page.
        Rig longer(4.5f);
        // 4.5 is 18 steps, so page 1 shows two. The first removal leaves 17, and page 1 still has
        // a step; the second leaves 16, and the view returns to page 0 with a single signal.
        longer.sequencer.setCurrentPage(1);
        QCOMPARE(longer.sequencer.currentPage(), 1);
        QSignalSpy page(&longer.sequencer, &ZuSequencer::currentPageChanged);
        longer.sequencer.removeStep();
        QCOMPARE(longer.sequencer.currentPage(), 1);
        longer.sequencer.removeStep();
        QCOMPARE(longer.clip->length(), 4.0f);
        QCOMPARE(longer.sequencer.currentPage(), 0);
        QCOMPARE(page.count(), 1);

        // One step is the shortest length: removing it would leave an empty pattern.
        Rig shortest(0.25f);
        shortest.sequencer.removeStep();
        QCOMPARE(shortest.clip->length(), 0.25f);
    }

    void removeStepAnnouncesTheNewLength()
    {
        Rig rig(4.0f);
        QSignalSpy model(&rig.sequencer, &ZuSequencer::modelChanged);
        rig.sequencer.removeStep();
        QVERIFY(!model.isEmpty());
        // One edit may announce more than once, so the last announcement is read; it has to carry
        // the length after the change, 4.0 - 0.25 = 3.75.
        const QJsonObject song = model.last().first().toJsonObject();
        const QJsonObject slot = song["tracks"].toArray().first().toObject()["slots"].toArray().first().toObject();
        QCOMPARE(slot["clip"].toObject()["length"].toDouble(), 3.75);
    }

    void hugeStoredLengthStaysCountable()
    {
        ZuSequencer sequencer;
        ZuSong* song = sequencer.song();
        QVERIFY(song->readJson(R"({"scenes": [{}], "tracks": [{"slots": [
            {"has_clip": true, "clip": {"length": 3e9}}]}]})"));
        sequencer.setTrack(song->tracks().first());
        // 3e9 × 4 is far beyond the largest int, 2147483647, and converting such a float is
        // undefined in C++. The stored length must therefore be limited to MaxLoopEnd before steps
        // are counted.
        QCOMPARE(sequencer.stepsLength(), int(ZuClip::MaxLoopEnd * 4.0f));
    }

    void toggleStepAddsAndRemoves_data()
    {
        QTest::addColumn<float>("length");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("time");
        QTest::newRow("first step") << 4.0f << 0 << 0 << 0.0;
        QTest::newRow("last step of page 0") << 4.0f << 0 << 15 << 3.75;
        // Step 1 × 16 + 3 = 19 of the pattern, and 19 × 0.25 = 4.75.
        QTest::newRow("index 3 on page 1") << 8.0f << 1 << 3 << 4.75;
        // Step 7 × 16 + 15 = 127, the last one possible, starts at 31.75.
        QTest::newRow("last step of the last page") << 32.0f << 7 << 15 << 31.75;
    }

    void toggleStepAddsAndRemoves()
    {
        QFETCH(float, length);
        QFETCH(int, page);
        QFETCH(int, index);
        QFETCH(double, time);
        Rig rig(length);
        for (int p = 1; p <= page; ++p)
            rig.sequencer.setCurrentPage(p);
        QCOMPARE(rig.sequencer.currentPage(), page);
        rig.sequencer.setSelectedPitch(64);

        // Taken before the toggle, because the checks below require this same placeholder object
        // to become the clip's note, with the clip as its new parent.
        ZuClipNote* note = rig.step(index);
        rig.sequencer.toggleStep(index);
        QCOMPARE(rig.clip->notes(), QList<ZuClipNote*>{note});
        QCOMPARE(note->parent(), rig.clip);
        QCOMPARE(note->time(), time);
        QCOMPARE(note->pitch(), 64);
        QCOMPARE(note->duration(), 0.25f);
        QCOMPARE(note->velocity(), ZuClipNote::DefaultVelocity);
        QCOMPARE(rig.clip->note(float(time), 64), note);

        // Changed while the note is in the clip, since removing it is what stores the values for
        // the step.
        note->setVelocity(0.5f);
        note->setDuration(0.75f);
        rig.sequencer.toggleStep(index);
        QVERIFY(rig.clip->notes().isEmpty());
        QCOMPARE(rig.step(index), note);
        // The note object lives on as a placeholder; its negative time marks it as not part of the
        // clip.
        QVERIFY(note->time() < 0.0);

        // Back on: the step remembers what it held.
        rig.sequencer.updateSteps();
        // Fetched again after the refresh, without assuming that it is still the same object.
        ZuClipNote* again = rig.step(index);
        QCOMPARE(again->velocity(), 0.5f);
        QCOMPARE(again->duration(), 0.75f);
        rig.sequencer.toggleStep(index);
        QCOMPARE(rig.clip->notes(), QList<ZuClipNote*>{again});
        QCOMPARE(again->time(), time);
        QCOMPARE(again->velocity(), 0.5f);
        QCOMPARE(again->duration(), 0.75f);
    }

    void toggleStepSplitsALongerNote()
    {
        Rig rig;
        // The note runs from 0.0 to 1.0 and covers steps 0 to 3, so step 2 shows this same note
        // after the refresh.
        ZuClipNote* held = addNote(rig.clip, 0.0, 1.0f, 60, 0.4f);
        rig.sequencer.updateSteps();
        QCOMPARE(rig.step(2), held);

        rig.sequencer.toggleStep(2);
        // Step 2 starts at 2 × 0.25 = 0.5. The held note is cut there and a new one fills 0.5 to
        // 0.75; the rest of the old note, up to 1.0, is dropped.
        QCOMPARE(held->duration(), 0.5f);
        QCOMPARE(held->end(), 0.5f);
        QCOMPARE(rig.clip->notes().size(), 2);
        ZuClipNote* added = rig.clip->notes().last();
        QCOMPARE(added->time(), 0.5);
        QCOMPARE(added->duration(), 0.25f);
        QCOMPARE(added->pitch(), 60);
        QCOMPARE(added->velocity(), ZuClipNote::DefaultVelocity);
    }

    void placeholdersCarryTheStepMemory()
    {
        Rig rig;
        ZuClipNote* fresh = rig.step(5);
        QVERIFY(fresh->time() < 0.0);
        // -1 means that the step has no remembered pitch yet.
        QCOMPARE(fresh->pitch(), -1);
        QCOMPARE(fresh->velocity(), 0.787401556968689f);
        QCOMPARE(fresh->duration(), 0.25f);

        rig.sequencer.toggleStep(5);
        rig.step(5)->setVelocity(0.2f);
        rig.step(5)->setDuration(2.0f);
        // Switching the step off stores pitch 60, velocity 0.2 and duration 2.0 for step 5.
        rig.sequencer.toggleStep(5);

        // Another pitch keeps the remembered pitch, not its values.
        rig.sequencer.setSelectedPitch(62);
        ZuClipNote* other = rig.step(5);
        QCOMPARE(other->pitch(), 60);
        QCOMPARE(other->velocity(), ZuClipNote::DefaultVelocity);
        QCOMPARE(other->duration(), 0.25f);

        rig.sequencer.setSelectedPitch(60);
        // Selecting a pitch refreshes the steps by itself, so no updateSteps() is needed. The
        // stored values return because the pitch matches again.
        QCOMPARE(rig.step(5)->velocity(), 0.2f);
        QCOMPARE(rig.step(5)->duration(), 2.0f);
    }

    void leavingAPatternRemembersThePageShown()
    {
        // The memory is kept per step of the whole pattern, not per place
        // on the page.
        Rig rig(8.0f);
        addClip(rig.track->slotAt(1));
        // 4.5 / 0.25 = 18, and page 1 starts at step 16, so the note appears there at index 2.
        ZuClipNote* note = addNote(rig.clip, 4.5, 0.5f, 60, 0.3f);
        rig.sequencer.setCurrentPage(1);
        QCOMPARE(rig.step(2), note);

        rig.sequencer.setSelectedPattern(1);
        QCOMPARE(rig.sequencer.clip(), rig.track->slotAt(1)->clip());
        QCOMPARE(rig.sequencer.song()->selectedSlot(), rig.track->slotAt(1));
        // Removed while another pattern is shown. The values read at the end can then come just
        // from what was stored on leaving pattern 0.
        rig.clip->removeNote(note);
        rig.sequencer.setSelectedPattern(0);
        QCOMPARE(rig.sequencer.currentPage(), 0);
        // This is step 2 of the pattern. The stored values belong to step 18, so a memory kept per
        // place on the page would fail here.
        QCOMPARE(rig.step(2)->velocity(), ZuClipNote::DefaultVelocity);
        rig.sequencer.setCurrentPage(1);
        QCOMPARE(rig.step(2)->pitch(), 60);
        QCOMPARE(rig.step(2)->velocity(), 0.3f);
        QCOMPARE(rig.step(2)->duration(), 0.5f);
    }

    void clamps_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("read");
        QTest::newRow("pitch above") << QByteArray("selectedPitch") << 200 << 127;
        QTest::newRow("pitch below") << QByteArray("selectedPitch") << -5 << 0;
        QTest::newRow("pitch inside") << QByteArray("selectedPitch") << 64 << 64;
        // There are four patterns, so 9 ends at 3. The limit does not depend on how many slots the
        // track has.
        QTest::newRow("pattern above") << QByteArray("selectedPattern") << 9 << 3;
        QTest::newRow("pattern below") << QByteArray("selectedPattern") << -1 << 0;
        QTest::newRow("pattern inside") << QByteArray("selectedPattern") << 2 << 2;
    }

    void clamps()
    {
        QFETCH(QByteArray, property);
        QFETCH(int, written);
        QFETCH(int, read);
        Rig rig;
        // setProperty returns true when a declared property took the value. A misspelt name would
        // create a dynamic property and return false, so the row cannot pass by accident.
        QVERIFY(rig.sequencer.setProperty(property, written));
        QCOMPARE(rig.sequencer.property(property).toInt(), read);
    }

    void everyToggleAnnouncesTheSong()
    {
        Rig rig;
        QSignalSpy model(&rig.sequencer, &ZuSequencer::modelChanged);
        // Step 0 on, step 4 on, step 0 off: the clip holds 1, 2 and then 1 note.
        const int indexes[] = {0, 4, 0};
        const int notes[] = {1, 2, 1};
        for (int i = 0; i < 3; ++i) {
            const int before = model.count();
            rig.sequencer.toggleStep(indexes[i]);
            QVERIFY(model.count() > before);
            // The last announcement must already contain the toggle, so the song has to be written
            // out after the clip has changed.
            QCOMPARE(notesInModel(model.last().first().toJsonObject()), notes[i]);
        }
    }

    void outOfRangeIsIgnored()
    {
        Rig rig;
        QSignalSpy model(&rig.sequencer, &ZuSequencer::modelChanged);
        rig.sequencer.toggleStep(-1);
        // A clip of length 4.0 has steps 0 to 15, so 16 is the first index past the end.
        rig.sequencer.toggleStep(16);
        rig.sequencer.toggleStep(1000);
        QVERIFY(rig.clip->notes().isEmpty());
        QCOMPARE(model.count(), 0);

        rig.sequencer.setStepsMods(-1, 1.0f);
        // Valid modulation indexes are 0 to 127. A write outside is dropped, and a read outside
        // gives 0.
        rig.sequencer.setStepsMods(128, 1.0f);
        QCOMPARE(rig.sequencer.stepsModsValue(-1), 0.0f);
        QCOMPARE(rig.sequencer.stepsModsValue(128), 0.0f);
        for (int i = 0; i < ZuSequencer::MaxSteps; ++i)
            QCOMPARE(rig.sequencer.stepsModsValue(i), 0.0f);

        rig.sequencer.setPlayingClip(-1);
        rig.sequencer.setPlayingClip(9);
        QVERIFY(!rig.sequencer.playingClip());
        rig.sequencer.setPlayingClip(0);
        QCOMPARE(rig.sequencer.playingClip(), rig.clip);

        // A pattern without a slot, and one whose slot holds no clip.
        Rig shortTrack(4.0f, 2);
        shortTrack.sequencer.setSelectedPattern(3);
        QVERIFY(!shortTrack.sequencer.clip());
        QVERIFY(shortTrack.sequencer.steps().isEmpty());
        shortTrack.sequencer.toggleStep(0);
        shortTrack.sequencer.launchPattern();
        shortTrack.sequencer.songStopped();
        shortTrack.sequencer.setSelectedPattern(1);
        QVERIFY(!shortTrack.sequencer.clip());
        shortTrack.sequencer.toggleStep(0);
        shortTrack.sequencer.addStep();
        shortTrack.sequencer.removeStep();
        QCOMPARE(shortTrack.sequencer.stepsLength(), 0);

        // Without a track these calls have nothing to act on, but the selected pattern is still
        // kept.
        ZuSequencer bare;
        bare.toggleStep(0);
        bare.launchPattern();
        bare.songStopped();
        bare.setSelectedPattern(2);
        QCOMPARE(bare.selectedPattern(), 2);
    }

    void stepsOfAClipThatWentAwayAreIgnored()
    {
        Rig rig;
        rig.sequencer.toggleStep(0);
        // The clip is the parent of its notes, so this also destroys the note behind step 0. The
        // sequencer must drop both the clip and its steps, or the toggles below would reach freed
        // objects.
        delete rig.clip;
        QVERIFY(!rig.sequencer.clip());
        rig.sequencer.toggleStep(0);
        rig.sequencer.toggleStep(1);
        rig.sequencer.updateSteps();
        QVERIFY(rig.sequencer.steps().isEmpty());
    }

    void modulationsArePerPattern()
    {
        Rig rig;
        // Index 127 can be written although the clip has just 16 steps: the modulation values are
        // not tied to the clip length.
        rig.sequencer.setStepsMods(127, 0.7f);
        QCOMPARE(rig.sequencer.stepsModsValue(127), 0.7f);
        rig.sequencer.setSelectedPattern(1);
        QCOMPARE(rig.sequencer.stepsModsValue(127), 0.0f);
        rig.sequencer.setSelectedPattern(0);
        QCOMPARE(rig.sequencer.stepsModsValue(127), 0.7f);
    }

    void removingASoundingNoteEndsIt()
    {
        Rig rig;
        RecordingOutput output;
        rig.track->setOutputMidiDevice(output.device.get());
        rig.track->setOutputMidiChannel(2);
        QSignalSpy noteOff(rig.track, &ZuTrack::noteOff);
        rig.sequencer.setSelectedPitch(67);
        rig.sequencer.toggleStep(3);
        ZuClipNote* note = rig.step(3);
        // Set by hand, because no playback runs in this test to mark the note as sounding.
        note->setSounding(true);

        rig.sequencer.toggleStep(3);
        QVERIFY(!note->sounding());
        QCOMPARE(noteOff.count(), 1);
        QCOMPARE(noteOff.first().first().toInt(), 67);
        // 0x82 is a note-off, 0x80, with channel 2 in the low bits, followed by the pitch and a
        // velocity of 0. The signal and the MIDI device are both told.
        QCOMPARE(output.sent(), QList<QVector<int>>{QVector<int>({0x82, 67, 0})});

        // A silent note sends nothing.
        rig.sequencer.stopNoteWhenPitchChanged(note);
        rig.sequencer.stopNoteWhenPitchChanged(nullptr);
        QCOMPARE(noteOff.count(), 1);
        // The note is no longer in the clip, yet marking it as sounding is enough for a second
        // note-off: the flag decides, not membership of the clip.
        note->setSounding(true);
        rig.sequencer.stopNoteWhenPitchChanged(note);
        QCOMPARE(noteOff.count(), 2);
        QCOMPARE(output.sent().size(), 2);
    }

    void notesGoThroughTheCallback()
    {
        ZuSequencer sequencer;
        SequencerRecorder recorder;
        sequencer.noteOn(60, 100);
        // A function without an object counts as no callback. Calling it would append through a
        // null pointer and crash.
        sequencer.setNoteCallback(&SequencerRecorder::callback, nullptr);
        sequencer.noteOn(60, 100);
        QVERIFY(recorder.messages.isEmpty());

        sequencer.setNoteCallback(&SequencerRecorder::callback, &recorder);
        sequencer.noteOn(61, 90);
        sequencer.noteOff(61);
        QCOMPARE(recorder.messages.size(), 2);
        const SequencerMessage on = recorder.messages.at(0);
        const SequencerMessage off = recorder.messages.at(1);
        // Both messages go out on channel 0, and the offset rises from 0 to 1 in sending order.
        // The parentheses keep the braced commas from splitting the macro's arguments.
        QCOMPARE(QVector<int>({on.status, on.data1, on.data2, on.offset}), QVector<int>({0x90, 61, 90, 0}));
        QCOMPARE(QVector<int>({off.status, off.data1, off.data2, off.offset}), QVector<int>({0x80, 61, 0, 1}));
    }

    void launchAndStop()
    {
        Rig rig;
        addNote(rig.clip, 0.0, 0.25f, 60);
        addNote(rig.clip, 1.0, 0.25f, 62);
        rig.sequencer.setSelectedPattern(2);
        rig.sequencer.setSelectedPattern(0);
        rig.sequencer.launchPattern();
        QCOMPARE(rig.sequencer.song()->selectedSlot(), rig.track->slotAt(0));
        QVERIFY(rig.sequencer.song()->playing());
        // Accepts both outcomes of a launch: the slot still waiting as triggered, or its clip
        // already playing.
        QVERIFY(rig.track->slotAt(0)->triggered() || rig.clip->playing());

        // Set by hand so that songStopped() has a playing clip to stop, whatever the launch did.
        rig.clip->setPlaying(true);
        QSignalSpy noteOff(rig.track, &ZuTrack::noteOff);
        rig.sequencer.songStopped();
        QVERIFY(!rig.clip->playing());
        // With no note callback set, stopping clears the playing flag but sends no note-offs.
        QCOMPARE(noteOff.count(), 0);

        SequencerRecorder recorder;
        rig.sequencer.setNoteCallback(&SequencerRecorder::callback, &recorder);
        // The first stop cleared the flag, so it is set again before the second run, this time
        // with a callback.
        rig.clip->setPlaying(true);
        rig.sequencer.songStopped();
        QVERIFY(!rig.clip->playing());
        // With a callback, both notes of the clip get a note-off, in clip order: 60 and then 62.
        QCOMPARE(noteOff.count(), 2);
        QCOMPARE(noteOff.at(1).first().toInt(), 62);
    }
};

// TestZuSequencer is declared in this .cpp, so the moc output has to be included after it for its
// signals and slots to be known to Qt.
KORVO_TEST_MAIN(TestZuSequencer)
#include "tst_zusequencer.moc"
