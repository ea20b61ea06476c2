/*
 * Runs the song's editing operations, which add, delete and duplicate tracks, scenes and clips,
 * and checks that undo and redo restore what was there. Edits go through the song's undo stack as
 * commands, and the last test runs such commands directly. A removed object keeps its parent, so
 * undo and redo bring back the very same pointers, which is why the tests compare pointers and not
 * just contents. Slots must stay in step with scenes, so a scene edit touches the tracks as well,
 * and deleting something that sounds also sends note-offs to the track's output.
 */
#include "KorvoTest.h"
#include "SongFixture.h"
#include "ZuSongCommands.h"

#include <QSignalSpy>

namespace {
QStringList trackNames(ZuSong& song)
{
    return song.trackNames();
}

// Adding or removing a scene has to change the slot count of the tracks with it, and this puts all
// the counts into one list to compare.
QList<int> slotCounts(const ZuSong& song)
{
    QList<int> counts;
    for (const ZuTrack* track : song.tracks())
        counts << track->slotCount();
    return counts;
}
} // namespace

class TestZuSongEditing : public QObject
{
    Q_OBJECT

private slots:
    void addMidiTrackAndItsUndo()
    {
        ZuSong song;
        buildGrid(song, 3, 2);
        QSignalSpy songChanged(&song, &ZuSong::songChanged);
        ZuTrack* track = song.addMidiTrack();
        // Copied before the undo, because the undo empties the track's own list. The redo check
        // needs the old pointers to show that the same slots return in the same order.
        const QList<ZuClipSlot*> newSlots = track->slotList();
        // The name counts from one and the id from zero, so the fourth track is named "4" and has
        // id 3.
        QCOMPARE(track->name(), QStringLiteral("4"));
        QCOMPARE(track->id(), 3);
        QCOMPARE(track->slotCount(), 2);
        QVERIFY(track->slotAt(0)->hasStopButton() && track->slotAt(1)->hasStopButton());
        QCOMPARE(song.selectedTrackType(), 1);
        QCOMPARE(song.selectedTrack(), 3);
        QCOMPARE(songChanged.count(), 2);

        song.undo();
        QCOMPARE(song.tracks().size(), 3);
        QCOMPARE(song.selectedTrack(), 2);
        // Undo takes the slots out with the track; they stay its children.
        QCOMPARE(track->slotCount(), 0);
        QCOMPARE(track->parent(), &song);
        QCOMPARE(newSlots.first()->parent(), track);
        song.redo();
        QCOMPARE(song.tracks().at(3), track);
        QCOMPARE(track->slotList(), newSlots);
    }

    void pushAfterUndoDropsTheRedoBranch()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.addMidiTrack();
        song.undo();
        // Pushing onto the stack discards commands that were undone. The redo below therefore has
        // nothing to do, and the track is looked up by pointer without being dereferenced.
        song.addScene();
        QVERIFY(!song.undoStack()->canRedo());
        song.redo();
        QVERIFY(!song.tracks().contains(track));
        QCOMPARE(song.scenes().size(), 2);
    }

    void addScene()
    {
        ZuSong empty;
        // A song without tracks refuses a new scene and pushes no command, so there is no empty
        // step to undo.
        empty.addScene();
        QVERIFY(empty.scenes().isEmpty());
        QCOMPARE(empty.undoStack()->count(), 0);

        ZuSong song;
        buildGrid(song, 2, 1);
        // A track that holds fewer slots than there are scenes is filled up.
        auto* shortTrack = new ZuTrack(&song, QString());
        song.addTrack(shortTrack);
        song.addScene();
        QCOMPARE(song.scenes().size(), 2);
        QCOMPARE(song.scenes().at(1)->name(), QStringLiteral("2"));
        QCOMPARE(slotCounts(song), QList<int>({2, 2, 2}));
        QCOMPARE(song.selectedScene(), 1);
        song.undo();
        // The short track had received two slots to match the two scenes. Undo takes back both of
        // them, not just one per track.
        QCOMPARE(slotCounts(song), QList<int>({1, 1, 0}));
    }

    void deleteTrack()
    {
        ZuSong lonely;
        buildGrid(lonely, 1, 1);
        // The last track cannot be deleted. The literal 0 picks the overload that takes an index,
        // not the one that takes a track pointer.
        lonely.deleteTrack(0);
        QCOMPARE(lonely.tracks().size(), 1);

        ZuSong song;
        buildGrid(song, 2, 1);
        ZuTrack* first = song.tracks().first();
        ZuClip* clip = addClip(first->slotAt(0));
        RecordingOutput output;
        first->setOutputMidiDevice(output.device.get());
        addNote(clip, 0.0, 1.0f, 60, 1.0f)->setSounding(true);
        first->addHeldNote(64);
        song.deleteTrack(5);
        QCOMPARE(song.tracks().size(), 2);
        song.deleteTrack(0);
        QCOMPARE(trackNames(song), QStringList({"2"}));
        QVERIFY(!first->slotAt(0)->hasClip());
        QCOMPARE(song.selectedTrack(), 0);
        // The held note 64 is released first, with velocity 0, and then the sounding clip note 60
        // with its own velocity, 1.0 * 127.
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x80, 64, 0}, {0x80, 60, 127}}));

        song.undo();
        QCOMPARE(song.tracks().first(), first);
        QCOMPARE(first->slotAt(0)->clip(), clip);
        QVERIFY(first->slotAt(0)->hasClip());
    }

    void deleteScene()
    {
        ZuSong song;
        buildGrid(song, 2, 3);
        // An index past the end is ignored, as in deleteTrack.
        song.deleteScene(5);
        QCOMPARE(song.scenes().size(), 3);

        ZuSong pair;
        buildGrid(pair, 2, 2);
        ZuScene* scene = pair.scenes().first();
        ZuClipSlot* a = pair.tracks().at(0)->slotAt(0);
        ZuClipSlot* b = pair.tracks().at(1)->slotAt(0);
        ZuClip* clip = addClip(a);
        RecordingOutput output;
        pair.tracks().at(0)->setOutputMidiDevice(output.device.get());
        addNote(clip, 0.0, 1.0f, 67, 1.0f)->setSounding(true);
        // A track without a slot in that row is passed over.
        auto* bare = new ZuTrack(&pair, QString());
        pair.addTrack(bare);

        pair.deleteScene(0);
        QCOMPARE(pair.scenes().size(), 1);
        QCOMPARE(slotCounts(pair), QList<int>({1, 1, 0}));
        QVERIFY(!a->hasClip());
        QCOMPARE(pair.selectedScene(), 0);
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x80, 67, 127}}));

        pair.undo();
        QCOMPARE(pair.scenes().first(), scene);
        QCOMPARE(pair.tracks().at(0)->slotAt(0), a);
        QCOMPARE(pair.tracks().at(1)->slotAt(0), b);
        // Undo must put slots back just where the deletion took them, so the bare track still has
        // none.
        QCOMPARE(bare->slotCount(), 0);
        QVERIFY(a->hasClip());
    }

    void duplicateScene()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        ZuScene* source = song.scenes().first();
        source->setName("Verse");
        // Black is stored as #c9c9c9, so the copy is expected to have that colour.
        source->setColor(QColor("black"));
        ZuClip* clip = addClip(song.tracks().first()->slotAt(0));
        clip->setLength(8.0f);
        clip->setLoopStart(2.0f);
        clip->setLoopEnd(6.0f);
        clip->setLooping(false);
        clip->setColor(QColor(4, 5, 6));
        clip->setName("Riff");
        // Set so that the check on the copy means something: the playing state is not duplicated.
        clip->setPlaying(true);
        addNote(clip, 1.0, 0.5f, 62, 0.25f);

        song.duplicateScene(3);
        QCOMPARE(song.scenes().size(), 1);
        song.duplicateScene(0);
        QCOMPARE(song.scenes().size(), 2);
        QCOMPARE(song.scenes().at(1)->name(), QStringLiteral("Verse"));
        QCOMPARE(song.scenes().at(1)->color(), QColor("#c9c9c9"));
        QCOMPARE(song.selectedScene(), 1);
        QCOMPARE(slotCounts(song), QList<int>({2, 2}));
        QVERIFY(!song.tracks().at(1)->slotAt(1)->hasClip());

        ZuClip* copy = song.tracks().first()->slotAt(1)->clip();
        QVERIFY(copy && copy != clip);
        QCOMPARE(copy->length(), 8.0f);
        QCOMPARE(copy->loopStart(), 2.0f);
        QCOMPARE(copy->loopEnd(), 6.0f);
        QVERIFY(!copy->looping());
        QCOMPARE(copy->color(), QColor(4, 5, 6));
        QCOMPARE(copy->name(), QStringLiteral("Riff"));
        QVERIFY(!copy->playing());
        QCOMPARE(copy->notes().size(), 1);
        const ZuClipNote* note = copy->notes().first();
        QCOMPARE(note->pitch(), 62);
        // The end follows from start and length: 1.0 + 0.5 = 1.5.
        QCOMPARE(note->end(), 1.5f);
        QCOMPARE(note->velocity(), 0.25f);
        // The copy owns notes of its own, so deleting the source clip does not take them away.
        QCOMPARE(note->parent(), copy);
    }

    void duplicateTrack()
    {
        ZuSong song;
        buildGrid(song, 1, 2);
        ZuTrack* source = song.tracks().first();
        source->setInputMidiChannel(3);
        source->setOutputMidiChannel(5);
        source->setVolume(0.5f);
        addClip(source->slotAt(1));
        song.duplicateTrack(0);
        QCOMPARE(song.tracks().size(), 2);
        ZuTrack* copy = song.tracks().at(1);
        QCOMPARE(copy->name(), source->name());
        // Not everything is carried over: input channel and volume start at their defaults, while
        // name, output channel and clips are copied.
        QCOMPARE(copy->inputMidiChannel(), 0);
        QCOMPARE(copy->outputMidiChannel(), 5);
        QCOMPARE(copy->volume(), 1.0f);
        QCOMPARE(copy->slotCount(), 2);
        QVERIFY(!copy->slotAt(0)->hasClip());
        QVERIFY(copy->slotAt(1)->hasClip());
        QCOMPARE(song.selectedTrack(), 1);
        // One undo removes the copied track with its slots and clips, so the whole duplication is
        // a single step for the user.
        song.undo();
        QCOMPARE(song.tracks().size(), 1);
    }

    void createAndDeleteClip()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuClipSlot* slot = song.tracks().first()->slotAt(0);
        slot->createClip();
        ZuClip* clip = slot->clip();
        QVERIFY(clip && slot->hasClip());
        // A second clip would be lost on undo.
        slot->createClip();
        QCOMPARE(slot->clip(), clip);
        // The refused second creation left no command behind.
        QCOMPARE(song.undoStack()->count(), 1);
        song.undo();
        QVERIFY(!slot->hasClip());
        // The clip remains a child of its slot after undo, which keeps it alive for the redo
        // below.
        QCOMPARE(clip->parent(), slot);

        song.redo();
        RecordingOutput output;
        song.tracks().first()->setOutputMidiDevice(output.device.get());
        for (int i = 0; i < 5; ++i)
            addNote(clip, i * 0.5, 0.5f, 60 + i, 1.0f);
        slot->deleteClip();
        QCOMPARE(output.sent().size(), 5);
        QVERIFY(!slot->hasClip());
        song.undo();
        QCOMPARE(slot->clip(), clip);
    }

    void insertsPastTheEndAppend()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        auto* slot = new ZuClipSlot(track, QString());
        // The command is used without the stack, so redo has to be called by hand. Index 10 lies
        // past the single slot, and the new one lands at 1.
        ZuSongCommandAddSlot add(track, slot, 10);
        add.redo();
        QCOMPARE(track->slotAt(1), slot);
        ZuSongCommandDeleteSlot remove(track, slot, 40);
        remove.redo();
        remove.undo();
        QCOMPARE(track->slotAt(1), slot);

        auto* scene = new ZuScene(&song, QString());
        // Undo runs here without a redo before it. The scene was not in the list, so this tests
        // the insertion alone, with index 9 falling back to the end; the track command below does
        // the same.
        ZuSongCommandDeleteScene deleteScene(&song, scene, 9);
        deleteScene.undo();
        QCOMPARE(song.scenes().last(), scene);
        auto* extra = new ZuTrack(&song, QString());
        ZuSongCommandDeleteTrack deleteTrack(&song, extra, 9);
        deleteTrack.undo();
        QCOMPARE(song.tracks().last(), extra);
    }
};

KORVO_TEST_MAIN(TestZuSongEditing)
#include "tst_zusongediting.moc"
