#include "KorvoTest.h"
#include "SongFixture.h"

#include <QSignalSpy>

namespace {
class TransportMidiManager : public ZuMidiManager
{
public:
    ZuSettings* settings() const override { return nullptr; }
};
} // namespace

class TestZuSongTransport : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void triggerQuantization_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("stored");
        QTest::addColumn<float>("beats");
        const float beats[] = {0, 32, 16, 8, 4, 2, 2, 1, 1, 0.5f, 0.25f, 0.25f, 0.125f};
        for (int i = 0; i <= 12; ++i)
            QTest::addRow("index %d", i) << i << i << beats[i];
        QTest::newRow("13") << 13 << 13 << 0.125f;
        QTest::newRow("14") << 14 << 0 << 0.0f;
        QTest::newRow("100") << 100 << 0 << 0.0f;
        QTest::newRow("negative") << -1 << 13 << 0.125f;
    }

    void triggerQuantization()
    {
        QFETCH(int, written);
        ZuSong song;
        QSignalSpy changed(&song, &ZuSong::clipTriggerQuantizationChanged);
        song.setClipTriggerQuantization(written);
        // Writing again never compounds the length.
        song.setClipTriggerQuantization(written);
        QTEST(song.clipTriggerQuantization(), "stored");
        QTEST(song.launchLength(), "beats");
        QCOMPARE(changed.count(), 2);
    }

    void firingASlot()
    {
        ZuSong song;
        buildGrid(song, 1, 2);
        ZuTrack* track = song.tracks().first();
        ZuClip* first = addClip(track->slotAt(0));
        ZuClip* second = addClip(track->slotAt(1));

        // Stopped: the song starts and the triggered clip with it.
        QSignalSpy playingChanged(&song, &ZuSong::playingChanged);
        track->slotAt(0)->fire();
        QVERIFY(song.playing());
        QCOMPARE(playingChanged.count(), 1);
        QVERIFY(first->playing());
        QVERIFY(!track->slotAt(0)->triggered());
        QCOMPARE(song.selectedSlot(), track->slotAt(0));
        QCOMPARE(song.selectedTrack(), 0);
        QCOMPARE(song.selectedScene(), 0);
        QCOMPARE(song.launchCounter(), song.launchLength());

        // Playing: the new slot waits for the boundary, the old clip stops there.
        track->slotAt(1)->fire();
        QVERIFY(track->slotAt(1)->triggered());
        QVERIFY(second->triggered() && !second->playing());
        QVERIFY(first->stopPending());
        QCOMPARE(song.selectedScene(), 1);
    }

    void firingAnEmptySlot()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        ZuClipSlot* slot = track->slotAt(0);
        slot->fire();
        QVERIFY(!slot->clip());
        QVERIFY(!song.playing());

        track->setArm(true);
        slot->fire();
        QVERIFY(slot->hasClip());
        QVERIFY(song.playing());
        QCOMPARE(song.undoStack()->count(), 1);
    }

    void firingAScene()
    {
        ZuSong song;
        buildGrid(song, 2, 2);
        ZuClip* clip = addClip(song.tracks().at(0)->slotAt(1));
        ZuClipSlot* other = song.tracks().at(0)->slotAt(0);
        QSignalSpy playingChanged(&song, &ZuSong::playingChanged);
        song.scenes().at(1)->fire();
        QCOMPARE(song.selectedScene(), 1);
        QVERIFY(clip->triggered());
        QVERIFY(song.tracks().at(1)->slotAt(1)->triggered());
        QVERIFY(other->stopPending());
        QVERIFY(song.playing());
        QCOMPARE(playingChanged.count(), 1);
        // The clip waits for the first step rather than starting at once.
        QVERIFY(!clip->playing());

        ZuSong other2;
        buildGrid(other2, 1, 1);
        auto* stray = new ZuScene(&other2, QString());
        stray->fire();
        QVERIFY(!other2.playing());
    }

    void stoppingClips()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        ZuClipSlot* slot = song.tracks().at(0)->slotAt(0);
        ZuClip* clip = addClip(slot);
        slot->setTriggered(true);
        slot->setPlaying(true);
        slot->stop();
        QVERIFY(!slot->triggered() && !slot->playing());

        song.setPlaying(true);
        clip->setPlaying(true);
        song.stopAllClips();
        QVERIFY(clip->stopPending());
    }

    void stoppingPlaybackSilencesAndRearms()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        RecordingOutput output;
        track->setOutputMidiDevice(output.device.get());
        track->setOutputMidiChannel(3);
        ZuClip* clip = addClip(track->slotAt(0));
        clip->setLoopStart(1.0f);
        ZuClipNote* note = addNote(clip, 1.0, 1.0f, 60, 1.0f);
        song.setPlaying(true);
        clip->setPlaying(true);
        clip->setPlayingPosition(1.5f);
        note->setSounding(true);
        track->setOutputMeterLeft(0.8f);
        song.masterTrack()->setOutputMeterRight(0.8f);

        song.setPlaying(false);
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x83, 60, 127}}));
        QVERIFY(!note->sounding());
        QVERIFY(!clip->playing());
        QVERIFY(track->slotAt(0)->triggered());
        QCOMPARE(clip->playingPosition(), 1.0f);
        QCOMPARE(track->outputMeterLeft(), 0.0f);
        QCOMPARE(song.masterTrack()->outputMeterRight(), 0.0f);

        // The next start plays it again.
        song.setPlaying(true);
        QVERIFY(clip->playing());
    }

    void midiThruAndRecording()
    {
        TransportMidiManager manager;
        manager.inputDeviceAdded("Keys", ZuMidiManager::InternalMidi);
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        RecordingOutput output;
        track->setInputMidiDevice(manager.inputDeviceNamed("Keys"));
        track->setOutputMidiDevice(output.device.get());
        track->setOutputMidiChannel(2);

        // Unarmed, nothing passes.
        song.midiIn("Keys", 0x90, 60, 100, 0.0f);
        QVERIFY(output.sent().isEmpty());

        track->setArm(true);
        song.midiIn("Other", 0x90, 60, 100, 0.0f);
        song.midiIn("Keys", 0x91, 61, 90, 0.0f);
        song.midiIn("Keys", 0xF8, 0, 0, 0.0f);
        song.midiIn("Keys", 0xF0, 1, 2, 0.0f);
        song.midiIn("Keys", 0xE0, 0, 64, 0.0f);
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x92, 61, 90}, {0xE2, 0, 64}}));
        QVERIFY(track->heldNotes().isEmpty());

        song.midiIn("Keys", 0x90, 62, 127, 0.0f);
        QCOMPARE(track->heldNotes(), QList<int>({62}));
        song.midiIn("Keys", 0x80, 62, 0, 0.0f);
        QVERIFY(track->heldNotes().isEmpty());

        // Recording goes into the selected slot's clip at its position.
        ZuClipSlot* slot = track->slotAt(0);
        ZuClip* clip = addClip(slot);
        clip->setPlayingPosition(1.5f);
        song.setSelectedSlot(slot);
        song.setRecording(true);
        song.midiIn("Keys", 0x90, 64, 127, 0.0f);
        QCOMPARE(clip->recordingNotes().size(), 1);
        ZuClipNote* note = clip->recordingNotes().first();
        QCOMPARE(note->time(), 1.5);
        QCOMPARE(note->duration(), 0.0f);
        QCOMPARE(note->velocity(), 1.0f);
        QCOMPARE(note->parent(), clip);
        song.midiIn("Keys", 0x80, 64, 0, 0.0f);
        QVERIFY(clip->recordingNotes().isEmpty());
        QCOMPARE(clip->notes(), QList<ZuClipNote*>({note}));
    }
};

KORVO_TEST_MAIN(TestZuSongTransport)
#include "tst_zusongtransport.moc"
