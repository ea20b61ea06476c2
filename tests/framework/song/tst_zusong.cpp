/*
 * Checks a song object from the outside: a test builds a song, drives it through its setters and
 * list operations, then compares the state it reads back, the signals it counted and the MIDI
 * messages that reached a recording output. Songs are local to a test function, so no state passes
 * from one test to the next, but inside a function the steps build on each other and their order
 * matters. Where a grid is needed, buildGrid fills the song with the given number of tracks and
 * then scenes, with slots for the scenes in the tracks. Functions that have a _data partner run
 * once for each row of its table.
 */
#include "KorvoTest.h"
#include "SongFixture.h"
#include "ZuSongEngine.h"

#include <QSignalSpy>

namespace {
// A MIDI manager that needs no controller: devices of the internal type
// open no port.
class TestMidiManager : public ZuMidiManager
{
public:
    ZuSettings* settings() const override { return nullptr; }
};

// The flags come back in track order, so a single comparison covers the whole song: {false, true,
// true} means that track 0 sounds and the other two are muted.
QList<bool> mutes(const ZuSong& song)
{
    QList<bool> result;
    for (const ZuTrack* track : song.tracks())
        result << track->mute();
    return result;
}

QList<bool> solos(const ZuSong& song)
{
    QList<bool> result;
    for (const ZuTrack* track : song.tracks())
        result << track->solo();
    return result;
}
} // namespace

// Qt Test calls the private slots one by one. A slot whose name ends in _data is not a test
// itself: it fills the table for the slot of the same name without that ending, so the two names
// must be changed together.
class TestZuSong : public QObject
{
    Q_OBJECT

private slots:
    void construction_data()
    {
        QTest::addColumn<bool>("withEngine");
        QTest::addColumn<float>("tempo");
        QTest::addColumn<int>("quantization");
        QTest::addColumn<QString>("masterPath");
        QTest::addColumn<int>("masterType");
        // An empty master path goes with type 1 and the path "0,0" with type 0, the same mapping
        // that pathParsing checks for tracks. Without an engine, tempo and quantization start at
        // zero rather than at 120 and 4.
        QTest::newRow("with engine") << true << 120.0f << 4 << QString() << 1;
        QTest::newRow("without engine") << false << 0.0f << 0 << QStringLiteral("0,0") << 0;
    }

    void construction()
    {
        QFETCH(bool, withEngine);
        ZuSong song(nullptr, withEngine);
        QCOMPARE(song.engine() != nullptr, withEngine);
        if (withEngine)
            QCOMPARE(song.engine()->song(), &song);
        QTEST(song.tempo(), "tempo");
        QCOMPARE(song.baseTempo(), double(song.tempo()));
        QTEST(song.clipTriggerQuantization(), "quantization");
        QCOMPARE(song.launchLength(), 4.0f);
        QTEST(song.masterTrack()->path(), "masterPath");
        QTEST(song.masterTrack()->type(), "masterType");
        QCOMPARE(song.masterTrack()->parent(), &song);
        QCOMPARE(song.state(), int(ZuSongState::Offline));
        QCOMPARE(song.selectedTrack(), -1);
        QCOMPARE(song.selectedScene(), -1);
        QCOMPARE(song.selectedTrackType(), -1);
        QCOMPARE(song.selectedSlot(), nullptr);
        // There are 24 ticks to a beat, so a tick is 1/24 of a beat long here. The tempo tests
        // below use the same 24 to get the tick period in seconds.
        QCOMPARE(song.tickLength(), 1.0f / 24.0f);
        QCOMPARE(song.scrubCount(), 0);
        QCOMPARE(song.loadingProgress(), 0.0f);
        QCOMPARE(song.position(), QStringLiteral("0.0.0"));
        QVERIFY(!song.playing() && !song.recording() && !song.looping());
        // qobject_cast goes by the class's meta-object data and yields null if that does not lead
        // to ZuAudioObject. The static_cast needs no such data, so comparing the two shows that
        // the declaration is in place.
        QCOMPARE(qobject_cast<ZuAudioObject*>(&song), static_cast<ZuAudioObject*>(&song));
        // The unset flags of a track start cleared.
        ZuTrack* master = song.masterTrack();
        QVERIFY(!master->canBeArmed() && !master->collapsed() && !master->foldState());
        QCOMPARE(master->idValue(), 0);
        QCOMPARE(master->volume(), 1.0f);
        QCOMPARE(master->pan(), 0.5f);
        QVERIFY(master->visible());
    }

    void pathParsing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("expected");
        // The three kinds read a path differently. A track takes the first number as its type, and
        // an empty path gives 1. A scene takes the whole text as one number, so "3,1" is no number
        // and gives 0. A slot takes the last part, so both "2,7" and "5" work. Text that is not a
        // number gives 0.
        QTest::newRow("track, empty") << "track" << "" << 1;
        QTest::newRow("track, 0,0") << "track" << "0,0" << 0;
        QTest::newRow("track, 2,7") << "track" << "2,7" << 2;
        QTest::newRow("track, x") << "track" << "x" << 0;
        QTest::newRow("scene, 3") << "scene" << "3" << 3;
        QTest::newRow("scene, empty") << "scene" << "" << 0;
        QTest::newRow("scene, 3,1") << "scene" << "3,1" << 0;
        QTest::newRow("slot, 2,7") << "slot" << "2,7" << 7;
        QTest::newRow("slot, 5") << "slot" << "5" << 5;
        QTest::newRow("slot, empty") << "slot" << "" << 0;
        QTest::newRow("slot, 1,x") << "slot" << "1,x" << 0;
    }

    void pathParsing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, path);
        ZuSong song;
        // No row expects -100, so a result left at this start value cannot pass for a parsed one.
        int value = -100;
        // The objects are temporaries that die at the end of their own statement, before the song
        // does. A QObject that is destroyed first leaves its parent's child list, so the song does
        // not delete them again.
        if (kind == "track")
            value = ZuTrack(&song, path).type();
        else if (kind == "scene")
            value = ZuScene(&song, path).id();
        else
            value = ZuClipSlot(nullptr, path).index();
        QTEST(value, "expected");
    }

    void pitchAndTempo()
    {
        ZuSong song;
        QSignalSpy pitchChanged(&song, &ZuSong::pitchChanged);
        // The written value is scaled by a tenth: 1.0 is stored as 0.1, shown as 10 percent, and
        // raises the tempo from 120 to 120 * 1.1 = 132.
        song.setPitch(1.0f);
        QCOMPARE(song.pitch(), 0.1f);
        QCOMPARE(song.tempo(), 132.0f);
        QCOMPARE(song.pitchLabel(), QStringLiteral("10.00%"));
        QCOMPARE(song.tempoLabel(), QStringLiteral("132.00"));
        // A beat at 132 lasts 60 / 132 seconds, and a 24th of that is the tick period, about
        // 0.0189 seconds. It has to follow each tempo change, so it is checked again at 120 below.
        QCOMPARE(song.tickPeriod(), 60.0f / 132.0f / 24.0f);
        QCOMPARE(pitchChanged.count(), 1);
        song.setPitch(0.0f);
        QCOMPARE(song.tempo(), 120.0f);
        QCOMPARE(song.tickPeriod(), 0.0208333f);

        // These spies start after the pitch steps, so both counted tempoChanged signals come from
        // the single setBaseTempo call. baseTempoChanged stays silent on this path, which means a
        // listener has to follow tempoChanged.
        QSignalSpy tempoChanged(&song, &ZuSong::tempoChanged);
        QSignalSpy baseTempoChanged(&song, &ZuSong::baseTempoChanged);
        song.setBaseTempo(90.0);
        QCOMPARE(song.tempo(), 90.0f);
        QCOMPARE(tempoChanged.count(), 2);
        QCOMPARE(baseTempoChanged.count(), 0);
    }

    void tempoIsClamped_data()
    {
        QTest::addColumn<double>("base");
        QTest::addColumn<float>("pitch");
        QTest::addColumn<float>("expected");
        // The tempo is held between 20 and 999. A written pitch of -100 is stored as -10, which
        // would give 120 * (1 - 10) = -1080, so the lower limit applies; 5000 is cut to 999.
        QTest::newRow("base 0") << 0.0 << 0.0f << 20.0f;
        QTest::newRow("negative base") << -50.0 << 0.0f << 20.0f;
        QTest::newRow("pitch -10") << 120.0 << -100.0f << 20.0f;
        QTest::newRow("pitch below -10") << 120.0 << -200.0f << 20.0f;
        QTest::newRow("far too fast") << 5000.0 << 0.0f << 999.0f;
        QTest::newRow("in range") << 60.0 << 0.0f << 60.0f;
    }

    void tempoIsClamped()
    {
        QFETCH(double, base);
        QFETCH(float, pitch);
        QFETCH(float, expected);
        ZuSong song;
        // The pitch goes in first and has to survive the base tempo write that follows, or the
        // rows with a pitch would end at 120.
        song.setPitch(pitch);
        song.setBaseTempo(base);
        QCOMPARE(song.tempo(), expected);
        // The tick period must come from the clamped tempo: at 20 it is 60 / 20 / 24 = 0.125
        // seconds. A period taken from a base of 0 would divide by zero.
        QCOMPARE(song.tickPeriod(), 60.0f / expected / 24.0f);
    }

    void tempoSignatureLabel()
    {
        ZuSong song;
        // A new song is offline and has no signature to show. Once it is live the label prints its
        // two numbers, which are both still 0 here.
        QCOMPARE(song.tempoSignatureLabel(), QStringLiteral("N/A"));
        song.setState(ZuSongState::Live);
        QCOMPARE(song.tempoSignatureLabel(), QStringLiteral("0/0"));
    }

    void selectionRules()
    {
        ZuSong song;
        buildGrid(song, 3, 2);
        // The receivers append a word when their signal fires, so the list records the order of
        // the signals as well as their number.
        QStringList order;
        connect(&song, &ZuSong::selectedTrackTypeChanged, [&] { order << "type"; });
        connect(&song, &ZuSong::selectedTrackChanged, [&] { order << "track"; });
        connect(&song, &ZuSong::selectedSceneChanged, [&] { order << "scene"; });
        connect(&song, &ZuSong::selectedSlotChanged, [&] { order << "slot"; });

        // The arguments are the track type and then the index. Index 5 lies past the three tracks,
        // so type and index both fall back to -1, and both signals still go out, type first.
        song.setSelectedTrack(1, 5);
        QCOMPARE(song.selectedTrack(), -1);
        QCOMPARE(song.selectedTrackType(), -1);
        QCOMPARE(order, QStringList({"type", "track"}));

        order.clear();
        song.setSelectedTrack(1, 0);
        song.setSelectedScene(1);
        QCOMPARE(song.selectedSlot(), song.tracks().at(0)->slotAt(1));
        // The slot follows inside the scene signal, before other receivers.
        QCOMPARE(order, QStringList({"type", "track", "slot", "scene"}));

        ZuClipSlot* selected = song.selectedSlot();
        // -2 is stored as it is and leaves the selected slot alone, whereas 2, one past the last
        // of the two scenes, becomes -1. Code that reads the selected scene must therefore expect
        // negative values other than -1.
        song.setSelectedScene(-2);
        QCOMPARE(song.selectedScene(), -2);
        QCOMPARE(song.selectedSlot(), selected);
        song.setSelectedScene(2);
        QCOMPARE(song.selectedScene(), -1);

        // Only a track of type 1 selects a slot.
        song.setSelectedTrack(0, 1);
        song.setSelectedScene(0);
        QCOMPARE(song.selectedSlot(), selected);
    }

    void exclusiveArmReleasesHeldNotes()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        ZuTrack* a = song.tracks().at(0);
        ZuTrack* b = song.tracks().at(1);
        RecordingOutput output;
        a->setOutputMidiDevice(output.device.get());
        a->setOutputMidiChannel(2);
        // The second argument is the arm state and the third makes it exclusive, so this call arms
        // one track and leaves the others as they are.
        song.setArm(a, true, false);
        a->addHeldNote(60);
        a->addHeldNote(64);
        // Pitch 60 is added a second time on purpose: the output below shows a single note-off for
        // it.
        a->addHeldNote(60);
        a->setOutputMeterLeft(0.5f);
        a->setOutputMeterRight(0.5f);

        // Arming b exclusively disarms a, and the disarming releases what a still holds. The
        // status byte is note-off 0x80 combined with channel 2, giving 0x82, followed by the pitch
        // and a velocity of 0. Without this step the notes would hang on the receiving instrument.
        // The meters go back to zero in the same step.
        song.setArm(b, true, true);
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x82, 60, 0}, {0x82, 64, 0}}));
        QVERIFY(!a->arm());
        QVERIFY(b->arm());
        QVERIFY(a->heldNotes().isEmpty());
        QCOMPARE(a->outputMeterLeft(), 0.0f);
        QCOMPARE(a->outputMeterRight(), 0.0f);

        // Without an output device the held notes still go.
        b->addHeldNote(70);
        song.setArm(b, false, false);
        QVERIFY(b->heldNotes().isEmpty());
    }

    void soloAndMuteSequence()
    {
        struct Step
        {
            const char* what;
            int track;
            bool on;
            bool exclusive;
            QList<bool> mute;
            QList<bool> solo;
        };
        // The rows share one song, so each starts from the state that the row before it left, and
        // moving a row changes what the later ones should expect. They follow one rule: while some
        // track is soloed, the tracks without solo are muted, and when the last solo ends all
        // mutes are cleared.
        const QList<Step> steps = {
            {"solo A alone mutes the others", 0, true, false, {false, true, true}, {true, false, false}},
            {"solo B unmutes B", 1, true, false, {false, false, true}, {true, true, false}},
            {"unsolo A mutes A", 0, false, false, {true, false, true}, {false, true, false}},
            {"unsolo the last unmutes all", 1, false, false, {false, false, false}, {false, false, false}},
            {"solo A again", 0, true, false, {false, true, true}, {true, false, false}},
            {"solo B", 1, true, false, {false, false, true}, {true, true, false}},
            {"exclusive C leaves only C", 2, true, true, {true, true, false}, {false, false, true}},
            {"unsolo C unmutes all", 2, false, false, {false, false, false}, {false, false, false}},
        };
        ZuSong song;
        buildGrid(song, 3, 1);
        for (const Step& step : steps) {
            song.tracks().at(step.track)->updateSolo(step.on ? 1 : 0, step.exclusive);
            // The message names the failing step, since the line number alone is the same for
            // every row.
            QVERIFY2(mutes(song) == step.mute, step.what);
            QVERIFY2(solos(song) == step.solo, step.what);
        }
        QVERIFY(song.soloedTracks().isEmpty());
        QVERIFY(!song.hasSoloTracks());

        // Outside a live set, mute goes straight to a track that is not soloed.
        ZuTrack* a = song.tracks().at(0);
        a->updateMute(1);
        QVERIFY(a->mute());
        // Solo lifts the mute that was just set, and as long as it lasts a request to mute this
        // track has no effect.
        a->updateSolo(1, false);
        QVERIFY(!a->mute());
        a->updateMute(1);
        QVERIFY(!a->mute());
        QVERIFY(song.hasSoloTracks());
    }

    void removingATrackPrunesTheSoloList()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        ZuTrack* a = song.tracks().at(0);
        a->updateSolo(1, false);
        // The song keeps a list of soloed tracks apart from its tracks. Removal has to clear the
        // entry there too, or the list would go on pointing to a track that has left the song.
        song.deleteTrack(a);
        QVERIFY(song.soloedTracks().isEmpty());
        QCOMPARE(song.tracks().size(), 1);
        QCOMPARE(song.selectedTrack(), 0);

        // A track of another song is never listed.
        ZuSong other;
        buildGrid(other, 1, 1);
        song.soloTrack(other.tracks().first(), true, false);
        QVERIFY(song.soloedTracks().isEmpty());
    }

    void listOperations()
    {
        ZuSong song;
        // Null and the master track are both refused. The master belongs to the song but is not an
        // entry of tracks().
        song.deleteTrack(nullptr);
        song.deleteTrack(song.masterTrack());
        QVERIFY(song.tracks().isEmpty());

        // Giving the song as parent settles ownership but does not list the track; that takes
        // addTrack.
        auto* first = new ZuTrack(&song, QString());
        auto* second = new ZuTrack(&song, QString());
        auto* hidden = new ZuTrack(&song, QString());
        hidden->setVisible(false);
        QSignalSpy tracksChanged(&song, &ZuSong::tracksChanged);
        // An index past the end appends, so 7 lands at 0 in the empty list. Inserting the second
        // track at 0 then moves this one to 1, which is also the id it reports, and the master,
        // which is in no list, reports -1.
        song.addTrack(first, 7);
        song.addTrack(second, 0);
        song.addTrack(hidden);
        QCOMPARE(song.tracks(), QList<ZuTrack*>({second, first, hidden}));
        QCOMPARE(song.visibleTracks(), QList<ZuTrack*>({second, first}));
        QCOMPARE(tracksChanged.count(), 3);
        QCOMPARE(first->id(), 1);
        QCOMPARE(song.masterTrack()->id(), -1);

        auto* scene = new ZuScene(&song, QString());
        // A negative index is accepted and ends up at 0 in the empty list. After the deletion the
        // scene reports -1 but is still a child of the song, so the pointer stays valid for undo.
        song.addScene(scene, -4);
        QCOMPARE(scene->index(), 0);
        song.deleteScene(scene);
        QCOMPARE(scene->index(), -1);
        QCOMPARE(scene->parent(), &song);
        QCOMPARE(song.selectedScene(), -1);
    }

    void nullArgumentsAreRefused()
    {
        // One track and one scene are in place, so the checks at the end can tell a refused call
        // from one that added an entry or touched the existing track.
        ZuSong song;
        buildGrid(song, 1, 1);
        song.setArm(nullptr, true, true);
        song.setTrackName(nullptr, "x");
        song.setSceneName(nullptr, "x");
        song.stopTrackClips(nullptr);
        song.addTrack(nullptr, 0);
        song.addTrack(nullptr);
        song.addScene(nullptr, 0);
        song.addScene(nullptr);
        song.soloTrack(nullptr, true, true);
        song.fireSlot(nullptr);
        song.fireScene(nullptr);
        song.createClip(nullptr);
        song.deleteClip(nullptr);
        song.pushToStack(nullptr);
        QCOMPARE(song.tracks().size(), 1);
        QCOMPARE(song.scenes().size(), 1);
        QVERIFY(!song.tracks().first()->arm());
    }

    void sceneColour_data()
    {
        QTest::addColumn<QColor>("written");
        QTest::addColumn<QString>("stored");
        // Pure black is replaced by a grey when it is stored. The next row differs from black by a
        // single step of blue and is kept, so the test is for exact black and not for dark
        // colours.
        QTest::newRow("black") << QColor("black") << "#c9c9c9";
        QTest::newRow("nearly black") << QColor(0, 0, 1) << "#000001";
        QTest::newRow("red") << QColor("red") << "#ff0000";
    }

    void sceneColour()
    {
        QFETCH(QColor, written);
        ZuSong song;
        auto* scene = new ZuScene(&song, QString());
        QCOMPARE(scene->color(), QColor("lightgray"));
        QCOMPARE(scene->name(), QString());
        QSignalSpy colorChanged(scene, &ZuScene::colorChanged);
        scene->setColor(written);
        QTEST(scene->color().name(), "stored");
        // The colour is stored offline too, but without a signal. In the live state the signal is
        // sent even though the second write repeats the same value.
        QCOMPARE(colorChanged.count(), 0);
        song.setState(ZuSongState::Live);
        scene->setColor(written);
        QCOMPARE(colorChanged.count(), 1);
    }

    void deviceBindingByExactName()
    {
        TestMidiManager manager;
        // The outputs differ in case alone and the wrong one is added first, so a lookup that
        // ignored case would find "keys" before "Keys".
        manager.inputDeviceAdded("Keys", ZuMidiManager::InternalMidi);
        manager.outputDeviceAdded("keys", ZuMidiManager::InternalMidi);
        manager.outputDeviceAdded("Keys", ZuMidiManager::InternalMidi);

        ZuSong song;
        buildGrid(song, 2, 1);
        ZuTrack* bound = song.tracks().at(0);
        ZuTrack* unbound = song.tracks().at(1);
        // These calls state the wanted names. The binding follows when midiDevicesChanged passes
        // in the device lists and the song matches them by exact name, which leaves "KEYS"
        // unbound.
        bound->setSelectedInputMidiDevice("Keys");
        bound->setSelectedOutputMidiDevice("Keys");
        unbound->setSelectedOutputMidiDevice("KEYS");
        QSignalSpy outputChanged(bound, &ZuTrack::outputMidiDeviceChanged);
        QSignalSpy songChanged(&song, &ZuSong::songChanged);

        song.midiDevicesChanged(manager.inputDeviceList(), manager.outputDeviceList());
        QCOMPARE(bound->outputMidiDevice(), manager.outputDeviceNamed("Keys"));
        QCOMPARE(bound->inputMidiDevice(), manager.inputDeviceNamed("Keys"));
        QCOMPARE(unbound->outputMidiDevice(), nullptr);
        QCOMPARE(outputChanged.count(), 1);
        QVERIFY(songChanged.count() >= 2);
        QCOMPARE(bound->toJson().value("output_midi_device").toString(), QStringLiteral("Keys"));

        // The manager deletes a device that vanishes; the track then reads
        // as unbound and keeps the name it asks for.
        manager.outputDeviceRemoved("Keys");
        manager.inputDeviceRemoved("Keys");
        // An object released with deleteLater lives on until its event is delivered. This sends
        // the pending deletions at once, so the checks below see the track after its devices are
        // really gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(bound->outputMidiDevice(), nullptr);
        QCOMPARE(bound->inputMidiDevice(), nullptr);
        QCOMPARE(bound->selectedOutputMidiDevice(), QStringLiteral("Keys"));
        QCOMPARE(bound->toJson().value("output_midi_device").toString(), QString());
        QCOMPARE(bound->toJson().value("input_midi_device").toString(), QString());
        // Disarming releases the held note while the track has lost its device. There is nothing
        // to compare: the test passes if the release gets by without one.
        bound->addHeldNote(60);
        song.setArm(bound, false, false);
    }

    void outputChannelStaysAChannel_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("stored");
        QTest::newRow("2") << 2 << 2;
        QTest::newRow("15") << 15 << 15;
        // The low four bits are kept: 16 gives 0, and 0x7f and -1 both give 15. The channel is
        // combined into the status byte, so a larger value would turn a note-off into another
        // message.
        QTest::newRow("16") << 16 << 0;
        QTest::newRow("0x7f") << 0x7f << 15;
        QTest::newRow("-1") << -1 << 15;
    }

    void outputChannelStaysAChannel()
    {
        QFETCH(int, written);
        ZuTrack track(nullptr, QString());
        track.setOutputMidiChannel(written);
        QTEST(track.outputMidiChannel(), "stored");
    }

    void scrubIntervals()
    {
        ZuSong song;
        song.scrubForward();
        QList<int> intervals{song.scrubTimerInterval()};
        for (int i = 0; i < 15; ++i) {
            song.scrub();
            intervals << song.scrubTimerInterval();
        }
        // The interval halves while the number of steps at each speed doubles: two at 250, four at
        // 125, eight at 62 (62.5 cut to an int), then 31. The count reaches 2 with scrubForward,
        // so the halvings fall at counts 4, 8 and 16, and the 15 calls above bring it to 17.
        QCOMPARE(intervals, QList<int>({250, 250, 125, 125, 125, 125, 62, 62, 62, 62, 62, 62, 62, 62,
                                        31, 31}));
        QCOMPARE(song.scrubDirection(), 1.0f);
        QVERIFY(song.scrubbing());
        song.scrubStop();
        QVERIFY(!song.scrubbing());
        // Stopping keeps the count. The next start resets it, which is why scrubBackward begins at
        // 250 again and not at 31.
        QCOMPARE(song.scrubCount(), 17);

        song.scrubBackward();
        QCOMPARE(song.scrubDirection(), -1.0f);
        QCOMPARE(song.scrubTimerInterval(), 250);
        song.scrubStop();

        // A scrub before any start counts from 1.
        ZuSong fresh;
        fresh.scrub();
        QCOMPARE(fresh.scrubTimerInterval(), 250);
        fresh.scrubStop();
    }

    void trackNamesFollowRenames()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        QSignalSpy namesChanged(&song, &ZuSong::trackNamesChanged);
        QCOMPARE(song.trackNames(), QStringList({"1", "2"}));
        song.setTrackName(song.tracks().at(1), "Bass");
        QCOMPARE(song.trackNames(), QStringList({"1", "Bass"}));
        // The list shows the new name although trackNamesChanged was not sent, so after a rename
        // it has to be read again.
        QCOMPARE(namesChanged.count(), 0);
    }

    void overdubOffClearsArmedMeters()
    {
        ZuSong song;
        buildGrid(song, 2, 1);
        ZuTrack* armed = song.tracks().at(0);
        ZuTrack* idle = song.tracks().at(1);
        song.setArm(armed, true, false);
        // Both tracks get the same levels, so the difference at the end is due to the arm state
        // alone: turning overdub off clears the meters of armed tracks and leaves the rest.
        for (ZuTrack* track : {armed, idle}) {
            track->setOutputMeterLeft(0.7f);
            track->setOutputMeterRight(0.7f);
        }
        song.setOverdub(true);
        song.setOverdub(false);
        QCOMPARE(armed->outputMeterLeft(), 0.0f);
        QCOMPARE(idle->outputMeterLeft(), 0.7f);
    }

    void deleteClipSendsNoteOffs()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        ZuTrack* track = song.tracks().first();
        RecordingOutput output;
        track->setOutputMidiDevice(output.device.get());
        ZuClipSlot* slot = track->slotAt(0);
        song.createClip(slot);
        QVERIFY(slot->hasClip());
        addNote(slot->clip(), 0.0, 1.0f, 60, 1.0f);
        addNote(slot->clip(), 1.0, 1.0f, 62, 0.5f);
        slot->deleteClip();
        QVERIFY(!slot->hasClip());
        // The velocity is scaled from the 0 to 1 range to 127 and cut to an int, so 0.5 gives 63.
        // The messages follow the order of the notes in the clip.
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x80, 60, 127}, {0x80, 62, 63}}));
    }

    void updateNotesWritesUnlessRecordingWhilePlaying()
    {
        ZuSong song;
        QSignalSpy songChanged(&song, &ZuSong::songChanged);
        song.updateNotes(QString(), {});
        QCOMPARE(songChanged.count(), 1);
        song.setPlaying(true);
        song.setRecording(true);
        // Switching to playing and recording may signal as well, so the count restarts here. While
        // both are on, a note update is not announced; ending the recording then announces once.
        songChanged.clear();
        song.updateNotes(QString(), {});
        QCOMPARE(songChanged.count(), 0);
        song.setRecording(false);
        QCOMPARE(songChanged.count(), 1);
    }

    void quantizationWriters_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("recording");
        QTest::newRow("in range") << 8 << 8;
        // Values run from 0 to 8 and wrap at both ends: 9 becomes 0 and -1 becomes 8.
        QTest::newRow("above") << 9 << 0;
        QTest::newRow("negative") << -1 << 8;
    }

    void quantizationWriters()
    {
        QFETCH(int, written);
        ZuSong song;
        song.setMidiRecordingQuantization(written);
        QTEST(song.midiRecordingQuantization(), "recording");
    }
};

// The test class declares Q_OBJECT in a source file, so the generated moc code has to be included
// after the class, as below; without it the program does not link.
KORVO_TEST_MAIN(TestZuSong)
#include "tst_zusong.moc"
