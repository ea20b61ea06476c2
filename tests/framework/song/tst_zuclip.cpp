#include "KorvoTest.h"
#include "SongFixture.h"

#include <QSignalSpy>

#include <cmath>

class TestZuClip : public QObject
{
    Q_OBJECT

private slots:
    void newClipDefaults()
    {
        ZuClipSlot slot(nullptr, QString());
        ZuClip clip(&slot, QString());
        QCOMPARE(clip.length(), 4.0f);
        QCOMPARE(clip.loopStart(), 0.0f);
        QCOMPARE(clip.loopEnd(), 4.0f);
        QVERIFY(clip.looping());
        QCOMPARE(clip.viewport(), QRectF(0, 55, 4, 12));
        QVERIFY(clip.color().isValid());
        QVERIFY(clip.color().red() < 255 && clip.color().green() < 255 && clip.color().blue() < 255);
        QCOMPARE(clip.color().alpha(), 255);
        QCOMPARE(clip.progress(), 0.0f);
        QCOMPARE(clip.blinkPhase(), 0.0f);
        QCOMPARE(clip.signatureNumerator(), 0);
        QCOMPARE(clip.signatureDenominator(), 0);
        QCOMPARE(clip.slot(), &slot);
        QVERIFY(clip.isMidi());
    }

    void lengthWriter_data()
    {
        QTest::addColumn<float>("loopStart");
        QTest::addColumn<float>("loopEnd");
        QTest::addColumn<float>("length");
        QTest::addColumn<float>("expectedStart");
        QTest::addColumn<float>("expectedEnd");
        QTest::addColumn<float>("expectedLength");
        QTest::addColumn<double>("expectedViewportWidth");
        QTest::newRow("shorter resets the loop") << 0.0f << 4.0f << 2.0f << 0.0f << 2.0f << 2.0f << 2.0;
        QTest::newRow("longer keeps the loop") << 0.0f << 4.0f << 8.0f << 0.0f << 4.0f << 8.0f << 4.0;
        QTest::newRow("same length resets the loop") << 1.0f << 3.0f << 4.0f << 0.0f << 4.0f << 4.0f << 4.0;
        QTest::newRow("shorter than the loop start") << 2.0f << 4.0f << 1.0f << 0.0f << 1.0f << 1.0f << 1.0;
        QTest::newRow("zero is refused") << 1.0f << 3.0f << 0.0f << 1.0f << 3.0f << 4.0f << 4.0;
        QTest::newRow("negative is refused") << 1.0f << 3.0f << -2.0f << 1.0f << 3.0f << 4.0f << 4.0;
    }

    void lengthWriter()
    {
        QFETCH(float, loopStart);
        QFETCH(float, loopEnd);
        QFETCH(float, length);
        ZuClip clip(nullptr, QString());
        clip.setLoopEnd(loopEnd);
        clip.setLoopStart(loopStart);
        clip.setLength(length);
        QTEST(clip.loopStart(), "expectedStart");
        QTEST(clip.loopEnd(), "expectedEnd");
        QTEST(clip.length(), "expectedLength");
        QTEST(clip.viewport().width(), "expectedViewportWidth");
        QCOMPARE(clip.viewport().x(), 0.0);
    }

    void loopWriters()
    {
        ZuClip clip(nullptr, QString());
        clip.setLoopEnd(6.0f);
        QCOMPARE(clip.length(), 6.0f);
        QCOMPARE(clip.viewport().width(), 6.0);

        QSignalSpy endChanged(&clip, &ZuClip::loopEndChanged);
        clip.setLoopEnd(5000.0f);
        QCOMPARE(clip.loopEnd(), 6.0f);
        QCOMPARE(clip.length(), 6.0f);
        QCOMPARE(endChanged.count(), 0);

        clip.setLoopStart(-1.0f);
        QCOMPARE(clip.loopStart(), 0.0f);

        // The start stays below the end, whichever side is written.
        clip.setLoopStart(6.0f);
        QCOMPARE(clip.loopStart(), 0.0f);
        clip.setLoopStart(2.0f);
        clip.setLoopEnd(2.0f);
        QCOMPARE(clip.loopEnd(), 6.0f);
        clip.setLoopEnd(1.0f);
        QCOMPARE(clip.loopEnd(), 6.0f);
        QVERIFY(clip.loopStart() < clip.loopEnd());
    }

    void positionWrapAndProgress_data()
    {
        QTest::addColumn<bool>("looping");
        QTest::addColumn<float>("position");
        QTest::addColumn<float>("expectedPosition");
        QTest::addColumn<float>("expectedProgress");
        QTest::newRow("looping wraps once") << true << 4.5f << 0.5f << 0.125f;
        QTest::newRow("not looping runs on") << false << 4.5f << 4.5f << 1.125f;
        QTest::newRow("inside the loop") << true << 2.0f << 2.0f << 0.5f;
    }

    void positionWrapAndProgress()
    {
        QFETCH(bool, looping);
        QFETCH(float, position);
        ZuClip clip(nullptr, QString());
        clip.setLooping(looping);
        QSignalSpy progressChanged(&clip, &ZuClip::progressChanged);
        clip.setPlayingPosition(position);
        QTEST(clip.playingPosition(), "expectedPosition");
        QTEST(clip.progress(), "expectedProgress");
        QCOMPARE(progressChanged.count(), 1);
    }

    void recordingMovesTheLoopEnd()
    {
        ZuClip clip(nullptr, QString());
        clip.setLooping(false);
        clip.setRecording(true);
        clip.setPlayingPosition(5.0f);
        QCOMPARE(clip.loopEnd(), 5.0f);
        QCOMPARE(clip.length(), 5.0f);
    }

    void stoppingRewinds_data()
    {
        QTest::addColumn<bool>("looping");
        QTest::addColumn<float>("expectedPosition");
        QTest::newRow("looping goes to the loop start") << true << 1.0f;
        QTest::newRow("not looping goes to 0") << false << 0.0f;
    }

    void stoppingRewinds()
    {
        QFETCH(bool, looping);
        ZuClip clip(nullptr, QString());
        clip.setLoopStart(1.0f);
        clip.setLoopEnd(3.0f);
        clip.setLooping(looping);
        clip.setPlaying(true);
        clip.setPlayingPosition(2.5f);
        clip.setStopPending(true);
        clip.setPlaying(false);
        QTEST(clip.playingPosition(), "expectedPosition");
        QVERIFY(!clip.stopPending());
    }

    void triggeringASlotWithoutClip()
    {
        ZuClipSlot slot(nullptr, QStringLiteral("1,2"));
        QSignalSpy clipChanged(&slot, &ZuClipSlot::clipChanged);
        slot.setTriggered(true);
        QVERIFY(slot.clip());
        QCOMPARE(slot.clip()->path(), QStringLiteral("1,2"));
        QVERIFY(!slot.hasClip());
        QCOMPARE(clipChanged.count(), 0);
        // A second trigger reaches the clip.
        slot.setTriggered(true);
        QVERIFY(slot.clip()->triggered());
    }

    void slotClipWriterSignalOrder()
    {
        ZuClipSlot slot(nullptr, QString());
        auto* clip = new ZuClip(&slot, QString());
        QStringList order;
        connect(&slot, &ZuClipSlot::repaint, [&] { order << "repaint"; });
        connect(&slot, &ZuClipSlot::hasClipChanged, [&] { order << "hasClip"; });
        connect(&slot, &ZuClipSlot::clipChanged, [&] { order << "clip"; });
        slot.setClip(clip);
        QCOMPARE(order, QStringList({"repaint", "hasClip", "repaint", "clip"}));
        QVERIFY(slot.hasClip());
        slot.setClip(nullptr);
        QVERIFY(!slot.hasClip());
    }

    void bangCyclesTheBlinkPhase()
    {
        ZuClip clip(nullptr, QString());
        clip.bang();
        QCOMPARE(clip.blinkPhase(), 0.0f);
        clip.setTriggered(true);
        for (int i = 0; i < 10; ++i)
            clip.bang();
        QVERIFY(std::fabs(clip.blinkPhase() - float(M_PI)) < 1e-5f);
        for (int i = 0; i < 10; ++i)
            clip.bang();
        QVERIFY(clip.blinkPhase() < 1e-5f || std::fabs(clip.blinkPhase() - float(2 * M_PI)) < 1e-5f);
    }

    void viewportClamp_data()
    {
        QTest::addColumn<QRectF>("written");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("height above 128") << QRectF(0, 0, 4, 200) << QRectF(0, 0, 4, 128);
        QTest::newRow("y below 0") << QRectF(0, -5, 4, 12) << QRectF(0, 0, 4, 12);
        QTest::newRow("y + height above 128") << QRectF(0, 100, 4, 40) << QRectF(0, 88, 4, 40);
        QTest::newRow("past the clip's end") << QRectF(3, 55, 2, 12) << QRectF(3, 55, 1, 12);
        QTest::newRow("x below 0") << QRectF(-1, 55, 2, 12) << QRectF(0, 55, 2, 12);
    }

    void viewportClamp()
    {
        QFETCH(QRectF, written);
        ZuClip clip(nullptr, QString());
        clip.setViewport(written);
        QTEST(clip.viewport(), "expected");
    }

    void fitViewport()
    {
        ZuClip empty(nullptr, QString());
        empty.setLoopStart(1.0f);
        empty.setLoopEnd(3.0f);
        empty.fitViewport();
        QCOMPARE(empty.viewport(), QRectF(1, 60, 2, 12));

        ZuClip clip(nullptr, QString());
        addNote(&clip, 1.0, 1.0f, 60);
        addNote(&clip, 2.0, 1.5f, 64);
        clip.fitViewport();
        QCOMPARE(clip.viewport(), QRectF(1, 58, 2.5, 9));

        ZuClip edges(nullptr, QString());
        addNote(&edges, 0.0, 1.0f, 1);
        addNote(&edges, 0.0, 1.0f, 127);
        edges.fitViewport();
        QCOMPARE(edges.viewport(), QRectF(0, 1, 1, 127));
    }

    void noteLookup()
    {
        ZuClip clip(nullptr, QString());
        ZuClipNote* low = addNote(&clip, 1.0, 1.0f, 60);
        ZuClipNote* high = addNote(&clip, 1.5, 1.0f, 64);
        QCOMPARE(clip.note(1.5f, 60), low);
        QCOMPARE(clip.note(2.0f, 60), nullptr);
        QCOMPARE(clip.note(2.0f, 64), high);
        QCOMPARE(clip.hasNote(1.0f), low);
        QCOMPARE(clip.hasNote(2.2f), high);
        QCOMPARE(clip.hasNote(2.5f), nullptr);
    }

    void noteWriters()
    {
        ZuClipNote note;
        QCOMPARE(note.pitch(), -1);
        QCOMPARE(note.time(), -1.0);
        QCOMPARE(note.velocity(), 100.0f / 127.0f);
        note.setDuration(0.5f);
        note.setTime(2.0);
        QCOMPARE(note.end(), 2.5f);
        note.setPitch(61);
        QCOMPARE(note.rect(), QRectF(2.0, 61, 0.5, 1));
        note.setEnd(3.0f);
        QCOMPARE(note.duration(), 0.5f);
        QCOMPARE(note.time(), 2.0);
    }

    void selectNotes()
    {
        ZuClip clip(nullptr, QString());
        ZuClipNote* inside = addNote(&clip, 1.0, 2.0f, 60);
        ZuClipNote* outside = addNote(&clip, 3.0, 0.5f, 70);
        ZuClipNote* zero = addNote(&clip, 1.5, 0.0f, 60);
        outside->setSelected(true);

        const QRectF result = clip.selectNotes(QRectF(1.5, 59.5, 1.0, 2.0));
        QVERIFY(inside->selected());
        QVERIFY(!outside->selected());
        QVERIFY(!zero->selected());
        // The result grows to cover the whole selected note.
        QCOMPARE(result.x(), 1.0);
        QCOMPARE(result.right(), 3.0);

        // An empty selection leaves the notes it does not meet alone.
        outside->setSelected(true);
        clip.selectNotes(QRectF(0, 0, 0, 0));
        QVERIFY(outside->selected() && inside->selected());
        clip.clearSelection();
        QVERIFY(!outside->selected() && !inside->selected());
    }

    void noteListOperations()
    {
        ZuClip clip(nullptr, QString());
        ZuClipNote* a = addNote(&clip, 0.0, 1.0f, 60);
        ZuClipNote* b = addNote(&clip, 1.0, 1.0f, 62);
        clip.createRecordingNote(2.0f, 0.5f, 64, 0.5f);
        QCOMPARE(clip.notes().size(), 3);
        QCOMPARE(clip.recordingNotes().size(), 1);
        ZuClipNote* recorded = clip.recordingNotes().first();
        QCOMPARE(recorded->end(), 2.5f);
        QCOMPARE(recorded->parent(), &clip);
        clip.removeRecordingNote(recorded);
        QCOMPARE(clip.recordingNotes().size(), 0);
        clip.removeNotes({a, recorded});
        QCOMPARE(clip.notes(), QList<ZuClipNote*>({b}));
        // Removed notes stay the clip's children.
        QCOMPARE(a->parent(), &clip);
    }

    void parentWalksStopAtMissingLinks()
    {
        // A clip without a slot, a slot without a track, a track without a song.
        ZuClip orphan(nullptr, QString());
        QSignalSpy orphanNotes(&orphan, &ZuClip::notesChanged);
        orphan.notesEdited(true);
        orphan.setLength(2.0f);
        orphan.setLooping(false);
        QCOMPARE(orphanNotes.count(), 0);
        QCOMPARE(orphan.song(), nullptr);

        ZuClipSlot slot(nullptr, QString());
        ZuClip* clip = addClip(&slot);
        QCOMPARE(clip->song(), nullptr);
        slot.fire();
        slot.stop();
        slot.createClip();
        slot.deleteClip();
        clip->notesEdited(true);

        ZuTrack track(nullptr, QString());
        auto* trackSlot = new ZuClipSlot(&track, QString());
        track.insertSlot(trackSlot, -1);
        ZuClip* trackClip = addClip(trackSlot);
        QCOMPARE(trackClip->song(), nullptr);
        trackClip->setLength(1.0f);
        track.stop();
        track.updateSolo(1, true);
        QVERIFY(track.solo());
    }

    void notesEditedReachesTheSong()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuClip* clip = addClip(song.tracks().first()->slotAt(0));
        ZuClipNote* note = addNote(clip, 0.0, 1.0f, 60);
        note->setSelected(true);
        QSignalSpy songChanged(&song, &ZuSong::songChanged);
        QSignalSpy notesChanged(clip, &ZuClip::notesChanged);
        clip->notesEdited(true);
        QCOMPARE(clip->selectedNotes(), QList<ZuClipNote*>({note}));
        QCOMPARE(songChanged.count(), 1);
        QCOMPARE(notesChanged.count(), 1);
        clip->removeNote(note);
        QVERIFY(clip->notes().isEmpty());
        QCOMPARE(songChanged.count(), 2);
    }

    void slotColour()
    {
        ZuSong song;
        buildGrid(song, 2, 2);
        ZuTrack* first = song.tracks().at(0);
        ZuTrack* second = song.tracks().at(1);
        ZuClip* clip = addClip(second->slotAt(1));
        clip->setColor(QColor(10, 20, 30));

        // The slot's own clip, or none.
        QVERIFY(!first->slotAt(1)->color().isValid());
        QCOMPARE(second->slotAt(1)->color(), QColor(10, 20, 30));

        // A controlling slot finds its row's clips by the index in its path;
        // an index from a path that points past every track's slots finds none.
        auto* controller = new ZuClipSlot(first, QStringLiteral("0,1"));
        first->insertSlot(controller, -1);
        controller->setControlsOtherClips(true);
        QCOMPARE(controller->color(), QColor(10, 20, 30));
        auto* stray = new ZuClipSlot(first, QStringLiteral("0,99999"));
        stray->setControlsOtherClips(true);
        QVERIFY(!stray->color().isValid());
        auto* negative = new ZuClipSlot(first, QStringLiteral("0,-3"));
        negative->setControlsOtherClips(true);
        QVERIFY(!negative->color().isValid());
    }

    void slotDestructionReleasesItsClip()
    {
        auto* slot = new ZuClipSlot(nullptr, QString());
        auto* foreign = new ZuClip(nullptr, QString());
        QPointer<ZuClip> watched(foreign);
        slot->setClip(foreign);
        delete slot;
        QVERIFY(watched);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!watched);
    }
};

KORVO_TEST_MAIN(TestZuClip)
#include "tst_zuclip.moc"
