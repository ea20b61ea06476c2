#include "KorvoTest.h"
#include "LogCapture.h"
#include "SongFixture.h"
#include "ZuAudioHost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QUndoCommand>

namespace {
QStringList keys(const QJsonObject& object)
{
    QStringList result = object.keys();
    result.sort();
    return result;
}

QJsonObject written(ZuSong& song)
{
    QSignalSpy songChanged(&song, &ZuSong::songChanged);
    song.toJson();
    return songChanged.isEmpty() ? QJsonObject() : songChanged.first().first().toJsonObject();
}

QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// An edit whose undo renames the track it was made on.
class RenameCommand : public QUndoCommand
{
public:
    explicit RenameCommand(ZuTrack* track) : m_track(track) {}
    void undo() override { m_track->setName("undone"); }
    void redo() override { m_track->setName("done"); }

private:
    ZuTrack* m_track;
};

// One scene, two tracks; the first track's slot holds a clip with one note.
void buildSample(ZuSong& song)
{
    buildGrid(song, 2, 1);
    ZuClip* clip = addClip(song.tracks().first()->slotAt(0));
    clip->setName("Riff");
    clip->setColor(QColor(1, 2, 3));
    addNote(clip, 0.5, 1.0f, 60, 0.5f);
}
} // namespace

class TestZuSongJson : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void keySetsOfEveryObject()
    {
        ZuSong song;
        buildSample(song);
        const QJsonObject object = written(song);
        QCOMPARE(keys(object), QStringList({"scenes", "selected_scene", "selected_track", "tracks"}));
        QCOMPARE(keys(object["scenes"].toArray().first().toObject()),
                 QStringList({"color", "id", "name", "path"}));
        const QJsonObject track = object["tracks"].toArray().first().toObject();
        QCOMPARE(keys(track), QStringList({"color", "id", "input_midi_channel", "input_midi_device", "name",
                                           "output_midi_channel", "output_midi_device", "path", "slots"}));
        const QJsonObject slot = track["slots"].toArray().first().toObject();
        QCOMPARE(keys(slot), QStringList({"clip", "has_clip", "has_stop_button", "id", "path"}));
        const QJsonObject clip = slot["clip"].toObject();
        QCOMPARE(keys(clip), QStringList({"color", "length", "loop_end", "loop_start", "looping", "notes", "path"}));
        QCOMPARE(keys(clip["notes"].toArray().first().toObject()),
                 QStringList({"duration", "end", "pitch", "time", "velocity"}));
        QCOMPARE(clip["color"].toString(), QStringLiteral("#010203"));

        // A slot without a clip writes no "clip"; only a song with an audio
        // host writes "tempo".
        const QJsonObject empty = object["tracks"].toArray().at(1).toObject()["slots"].toArray().first().toObject();
        QVERIFY(!empty.contains("clip"));
        ZuAudioHost host;
        song.setHost(&host);
        QCOMPARE(written(song)["tempo"].toDouble(), host.tempo());
        song.setHost(nullptr);
    }

    void roundTrip()
    {
        ZuSong song;
        buildSample(song);
        song.setSelectedTrack(1, 1);
        song.setSelectedScene(0);
        const QJsonObject first = written(song);
        song.fromJson(first);
        QCOMPARE(written(song), first);
        QCOMPARE(song.selectedTrack(), 1);
        QCOMPARE(song.tracks().size(), 2);
        // Clip names are not stored, clip colours are.
        ZuClip* clip = song.tracks().first()->slotAt(0)->clip();
        QCOMPARE(clip->name(), QString());
        QCOMPARE(clip->color(), QColor(1, 2, 3));
        QCOMPARE(clip->notes().first()->velocity(), 0.5f);
    }

    void trackAndSceneColoursAreNotRead()
    {
        ZuSong song;
        buildGrid(song, 1, 1);
        song.tracks().first()->setColor(QColor("red"));
        song.scenes().first()->setColor(QColor("blue"));
        song.fromJson(written(song));
        QVERIFY(!song.tracks().first()->color().isValid());
        QCOMPARE(song.scenes().first()->color(), QColor("lightgray"));
    }

    void clipLoopRead_data()
    {
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("end");
        QTest::addColumn<float>("readStart");
        QTest::addColumn<float>("readEnd");
        QTest::addColumn<float>("readLength");
        QTest::newRow("length 4 resets the loop") << 4.0 << 1.0 << 3.0 << 0.0f << 4.0f << 4.0f;
        QTest::newRow("length 8 keeps it") << 8.0 << 2.0 << 6.0 << 2.0f << 6.0f << 8.0f;
        QTest::newRow("length equal to the end") << 6.0 << 1.0 << 6.0 << 0.0f << 6.0f << 6.0f;
        QTest::newRow("start past the default end") << 16.0 << 5.0 << 9.0 << 5.0f << 9.0f << 16.0f;
        QTest::newRow("start equal to the end") << 8.0 << 5.0 << 5.0 << 0.0f << 5.0f << 8.0f;
        QTest::newRow("start after the end") << 8.0 << 6.0 << 2.0 << 0.0f << 2.0f << 8.0f;
        QTest::newRow("negative start") << 8.0 << -3.0 << 6.0 << 0.0f << 6.0f << 8.0f;
        QTest::newRow("end above the limit") << 8.0 << 1.0 << 5000.0 << 1.0f << 4.0f << 8.0f;
        QTest::newRow("no length") << 0.0 << 1.0 << 3.0 << 1.0f << 3.0f << 4.0f;
    }

    void clipLoopRead()
    {
        QFETCH(double, length);
        QFETCH(double, start);
        QFETCH(double, end);
        ZuClipSlot slot(nullptr, QString());
        const QJsonObject object{{"length", length}, {"loop_start", start}, {"loop_end", end}};
        ZuClip* clip = ZuClip::fromJson(&slot, object);
        QTEST(clip->loopStart(), "readStart");
        QTEST(clip->loopEnd(), "readEnd");
        QTEST(clip->length(), "readLength");
        QVERIFY(clip->loopStart() < clip->loopEnd());
    }

    void selectedTrack_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<int>("selected");
        QTest::newRow("missing selects 0") << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("1.0 reads as 1") << QJsonValue(1.0) << 1;
        QTest::newRow("the text 1 reads as 0") << QJsonValue("1") << 0;
        QTest::newRow("past the end selects nothing") << QJsonValue(5) << -1;
        QTest::newRow("negative selects nothing") << QJsonValue(-1) << -1;
    }

    void selectedTrack()
    {
        QFETCH(QJsonValue, value);
        ZuSong song;
        buildGrid(song, 2, 1);
        QJsonObject object = written(song);
        object.remove("selected_track");
        if (!value.isUndefined())
            object.insert("selected_track", value);
        song.fromJson(object);
        QTEST(song.selectedTrack(), "selected");
    }

    void tempoIsPassedToTheHost_data()
    {
        QTest::addColumn<QJsonValue>("tempo");
        QTest::addColumn<double>("hostTempo");
        QTest::newRow("140") << QJsonValue(140) << 140.0;
        QTest::newRow("200") << QJsonValue(200) << 120.0;
        QTest::newRow("0") << QJsonValue(0) << 120.0;
        QTest::newRow("120.5 reads as 0") << QJsonValue(120.5) << 120.0;
    }

    void tempoIsPassedToTheHost()
    {
        QFETCH(QJsonValue, tempo);
        ZuAudioHost host;
        QCOMPARE(host.tempo(), 120.0);
        ZuSong song;
        song.setHost(&host);
        song.fromJson(QJsonObject{{"tempo", tempo}, {"scenes", QJsonArray()}});
        QTEST(host.tempo(), "hostTempo");
        // Without a host nothing is passed.
        song.setHost(nullptr);
        song.fromJson(QJsonObject{{"tempo", 150}});
        QTEST(host.tempo(), "hostTempo");
    }

    void missingFields()
    {
        ZuSong song;
        song.fromJson(parse(R"({"scenes": [{}], "tracks": [{"slots": [
            {"has_clip": true},
            {"has_clip": true, "clip": {"notes": [{"pitch": 60, "time": 1, "duration": 1}]}}
        ]}]})"));
        ZuTrack* track = song.tracks().first();
        // Every stored slot stays, the second one with a scene made for it.
        QCOMPARE(track->slotCount(), 2);
        QCOMPARE(song.scenes().size(), 2);
        QVERIFY(track->slotAt(1)->hasClip());
        ZuClipSlot* claimed = track->slotAt(0);
        QVERIFY(!claimed->hasClip());
        QCOMPARE(claimed->clip(), nullptr);
        QVERIFY(!claimed->hasStopButton());

        ZuClipSlot slot(nullptr, QString());
        ZuClip* clip = ZuClip::fromJson(&slot, parse(R"({"notes": [{"pitch": 60, "time": 1, "duration": 1}]})"));
        QVERIFY(!clip->color().isValid());
        QVERIFY(!clip->looping());
        ZuClipNote* note = clip->notes().first();
        QCOMPARE(note->end(), 0.0f);
        QCOMPARE(clip->note(1.5f, 60), nullptr);
        QCOMPARE(clip->hasNote(1.5f), nullptr);
        QCOMPARE(note->parent(), clip);

        ZuScene* scene = song.scenes().first();
        QCOMPARE(scene->name(), QString());
        QCOMPARE(scene->id(), 0);
        QCOMPARE(track->type(), 1);
        QCOMPARE(track->outputMidiChannel(), 0);
    }

    void unboundDeviceWritesEmptyName()
    {
        ZuTrack track(nullptr, QString());
        track.setSelectedOutputMidiDevice("Somewhere");
        QCOMPARE(track.toJson().value("output_midi_device").toString(), QString());
    }

    void readingBindsDevicesByName()
    {
        ZuMidiManager manager;
        manager.outputDeviceAdded("Synth", ZuMidiManager::InternalMidi);
        ZuSong song;
        song.fromJson(parse(R"({"tracks": [{"output_midi_device": "Synth", "input_midi_device": "Keys"},
                                           {"output_midi_device": "synth"}]})"));
        QCOMPARE(song.tracks().at(0)->outputMidiDevice(), manager.outputDeviceNamed("Synth"));
        QCOMPARE(song.tracks().at(0)->inputMidiDevice(), nullptr);
        QCOMPARE(song.tracks().at(0)->selectedInputMidiDevice(), QStringLiteral("Keys"));
        QCOMPARE(song.tracks().at(1)->outputMidiDevice(), nullptr);
    }

    void outsideInputIsBounded()
    {
        ZuSong song;
        song.fromJson(parse(R"({"scenes": [{}, {}], "tracks": [
            {"output_midi_channel": 127, "slots": [
                {"path": "0,99999", "has_clip": true, "clip": {"length": 8, "notes": [
                    {"pitch": 300, "velocity": 5, "time": 0, "duration": 1, "end": 1},
                    {"pitch": -4, "velocity": -1, "time": 0, "duration": 1, "end": 1}]}}]},
            {"output_midi_channel": -1, "slots": [{}, {}, {}, {}]}]})"));
        ZuTrack* first = song.tracks().at(0);
        ZuTrack* second = song.tracks().at(1);
        QCOMPARE(first->outputMidiChannel(), 15);
        QCOMPARE(second->outputMidiChannel(), 15);
        // The longest track sets the scene count; shorter ones are padded.
        QCOMPARE(song.scenes().size(), 4);
        QCOMPARE(first->slotCount(), 4);
        QCOMPARE(second->slotCount(), 4);
        QVERIFY(first->slotAt(1)->hasStopButton());
        const QList<ZuClipNote*> notes = first->slotAt(0)->clip()->notes();
        QCOMPARE(notes.at(0)->pitch(), 127);
        QCOMPARE(notes.at(0)->velocity(), 1.0f);
        QCOMPARE(notes.at(1)->pitch(), 0);
        QCOMPARE(notes.at(1)->velocity(), 0.0f);

        // A slot index from a stored path is only ever looked up.
        ZuClipSlot* stray = first->slotAt(0);
        QCOMPARE(stray->index(), 99999);
        stray->setControlsOtherClips(true);
        QVERIFY(!stray->color().isValid());
    }

    void everyStoredClipIsKept_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("scenes");
        QTest::addColumn<QStringList>("sceneNames");
        QTest::addColumn<QList<int>>("clipsPerTrack");
        const QByteArray threeClips = R"({"slots": [
            {"has_clip": true, "clip": {"length": 1}},
            {"has_clip": true, "clip": {"length": 2}},
            {"has_clip": true, "clip": {"length": 3}}]})";
        QTest::newRow("one scene, a track of three clips")
            << QByteArray(R"({"scenes": [{"name": "A"}], "tracks": [)" + threeClips + "]}") << 3
            << QStringList({"A", "2", "3"}) << QList<int>({3});
        QTest::newRow("no scenes at all")
            << QByteArray(R"({"tracks": [)" + threeClips + "]}") << 3 << QStringList({"1", "2", "3"})
            << QList<int>({3});
        QTest::newRow("a short track beside a long one")
            << QByteArray(R"({"scenes": [{}, {}], "tracks": [{"slots": [{}]}, )" + threeClips + "]}") << 3
            << QStringList({"", "", "3"}) << QList<int>({0, 3});
    }

    void everyStoredClipIsKept()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, clipsPerTrack);
        ZuSong song;
        QVERIFY(song.readJson(text));
        QTEST(song.scenes().size(), "scenes");
        QStringList names;
        for (const ZuScene* scene : song.scenes())
            names << scene->name();
        QTEST(names, "sceneNames");
        QList<int> clips;
        for (const ZuTrack* track : song.tracks()) {
            QCOMPARE(track->slotCount(), song.scenes().size());
            int count = 0;
            for (const ZuClipSlot* slot : track->slotList())
                count += slot->hasClip() ? 1 : 0;
            clips << count;
        }
        QCOMPARE(clips, clipsPerTrack);
    }

    void moreClipsThanScenesRoundTrip()
    {
        ZuSong song;
        song.fromJson(parse(R"({"scenes": [{}], "tracks": [{"slots": [
            {"has_clip": true, "clip": {"length": 5, "notes": [{"pitch": 60, "time": 0, "duration": 1, "end": 1}]}},
            {"has_clip": true, "clip": {"length": 6}},
            {"has_clip": true, "clip": {"length": 7}}]}]})"));
        const QJsonObject first = written(song);
        ZuSong copy;
        copy.fromJson(first);
        const QJsonObject second = written(copy);
        QCOMPARE(second, first);
        const QJsonArray stored = second["tracks"].toArray().first().toObject()["slots"].toArray();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored.at(2).toObject()["clip"].toObject()["length"].toDouble(), 7.0);
    }

    void oversizedSongsAreRefused_data()
    {
        QTest::addColumn<int>("scenes");
        QTest::addColumn<int>("tracks");
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("error");
        QTest::newRow("2000 scenes by 2000 tracks") << 2000 << 2000 << 0 << "clip slots";
        QTest::newRow("a track of too many slots") << 0 << 2 << 0 << "clip slots";
        QTest::newRow("a clip of too many notes") << 1 << 1 << ZuClip::MaxNotes + 1 << "notes";
        QTest::newRow("as big as allowed") << 128 << 128 << ZuClip::MaxNotes << "";
    }

    void oversizedSongsAreRefused()
    {
        QFETCH(int, scenes);
        QFETCH(int, tracks);
        QFETCH(int, notes);
        QFETCH(QString, error);
        QJsonArray sceneArray;
        for (int i = 0; i < scenes; ++i)
            sceneArray.append(QJsonObject());
        QJsonArray noteArray;
        for (int i = 0; i < notes; ++i)
            noteArray.append(QJsonObject{{"pitch", 60}, {"time", 0}, {"duration", 1}, {"end", 1}});
        QJsonArray slotArray;
        if (notes > 0)
            slotArray.append(QJsonObject{{"has_clip", true}, {"clip", QJsonObject{{"notes", noteArray}}}});
        // Stored slots beyond the scenes make rows too.
        if (scenes == 0)
            for (int i = 0; i < ZuSong::MaxSlots; ++i)
                slotArray.append(QJsonObject());
        QJsonArray trackArray;
        for (int i = 0; i < tracks; ++i)
            trackArray.append(QJsonObject{{"name", "t"}, {"slots", i == 0 ? slotArray : QJsonArray()}});
        const QByteArray text =
            QJsonDocument(QJsonObject{{"scenes", sceneArray}, {"tracks", trackArray}}).toJson(QJsonDocument::Compact);

        ZuSong song;
        buildSample(song);
        const QJsonObject before = written(song);
        LogCapture log;
        QCOMPARE(song.readJson(text), error.isEmpty());
        if (error.isEmpty()) {
            QCOMPARE(song.tracks().size(), tracks);
            QCOMPARE(song.readError(), QString());
            return;
        }
        // Refused whole: the song stays as it was, and says why.
        QVERIFY2(song.readError().contains(error), qPrintable(song.readError()));
        QVERIFY(log.contains(song.readError()));
        QCOMPARE(written(song), before);
    }

    void hugeStoredLengthIsClamped()
    {
        ZuClipSlot slot(nullptr, QString());
        ZuClip* clip = ZuClip::fromJson(&slot, parse(R"({"length": 3e9, "loop_end": 3e9})"));
        QCOMPARE(clip->length(), ZuClip::MaxLoopEnd);
        // A loop end beyond the longest loop is ignored, as ever.
        QCOMPARE(clip->loopEnd(), 4.0f);
    }

    void noSongChangedWhileReading()
    {
        ZuSong song;
        buildSample(song);
        const QJsonObject object = written(song);
        QSignalSpy songChanged(&song, &ZuSong::songChanged);
        song.fromJson(object);
        QCOMPARE(songChanged.count(), 0);
        QVERIFY(!song.reading());
        song.tracks().first()->setName("after");
        QCOMPARE(songChanged.count(), 1);
    }

    void emptyObjectSignals()
    {
        ZuSong song;
        buildSample(song);
        QSignalSpy scenesChanged(&song, &ZuSong::scenesChanged);
        QSignalSpy tracksChanged(&song, &ZuSong::tracksChanged);
        QSignalSpy songModelChanged(&song, &ZuSong::songModelChanged);
        song.fromJson(QJsonObject());
        QVERIFY(song.scenes().isEmpty());
        QVERIFY(song.tracks().isEmpty());
        QVERIFY(song.visibleTracks().isEmpty());
        QCOMPARE(scenesChanged.count(), 2);
        QCOMPARE(tracksChanged.count(), 1);
        QCOMPARE(songModelChanged.count(), 0);

        song.fromJson(parse(R"({"scenes": []})"));
        QCOMPARE(songModelChanged.count(), 1);
    }

    void textThatIsNoSongIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty text") << QByteArray() << false;
        QTest::newRow("not JSON") << QByteArray("{\"scenes\": [") << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
        QTest::newRow("an empty object") << QByteArray("{}") << false;
        QTest::newRow("a song") << QByteArray(R"({"scenes": [{"name": "A"}]})") << true;
    }

    void textThatIsNoSongIsRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, read);
        ZuSong song;
        buildSample(song);
        QCOMPARE(song.readJson(text), read);
        QCOMPARE(song.tracks().size(), read ? 0 : 2);
        QCOMPARE(song.scenes().first()->name(), QString(read ? "A" : ""));
    }

    void oldObjectsGoAfterDeferredDeletion()
    {
        ZuSong song;
        buildSample(song);
        QPointer<ZuScene> scene = song.scenes().first();
        QPointer<ZuTrack> track = song.tracks().first();
        QPointer<ZuClipSlot> slot = track->slotAt(0);
        QPointer<ZuClip> clip = slot->clip();
        QPointer<ZuClipNote> note = clip->notes().first();
        song.fromJson(written(song));
        QVERIFY(scene && track && slot && clip && note);
        QVERIFY(!song.scenes().contains(scene.data()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!scene && !track && !slot && !clip && !note);
        QVERIFY(song.masterTrack());
    }

    void replacedClipsAndHeldNotesAreSilenced()
    {
        ZuSong song;
        buildSample(song);
        ZuTrack* track = song.tracks().first();
        RecordingOutput output;
        track->setOutputMidiDevice(output.device.get());
        track->setOutputMidiChannel(1);
        ZuClipNote* note = track->slotAt(0)->clip()->notes().first();
        note->setSounding(true);
        track->addHeldNote(62);
        song.fromJson(written(song));
        QCOMPARE(output.sent(), QList<QVector<int>>({{0x81, 62, 0}, {0x81, 60, 63}}));
        QVERIFY(!note->sounding());
    }

    void readForgetsWhatPointsIntoTheOldSong()
    {
        ZuSong song;
        buildSample(song);
        ZuTrack* old = song.tracks().first();
        old->updateSolo(1, false);
        song.setSelectedTrack(1, 0);
        song.setSelectedScene(0);
        QVERIFY(song.selectedSlot());
        song.pushToStack(new RenameCommand(old));
        song.masterTrack()->setOutputMeterLeft(0.5f);

        QSignalSpy slotChanged(&song, &ZuSong::selectedSlotChanged);
        song.fromJson(QJsonObject{{"scenes", QJsonArray{QJsonObject()}},
                                  {"tracks", QJsonArray{QJsonObject(), QJsonObject()}},
                                  {"selected_scene", 5}});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(song.selectedSlot(), nullptr);
        QVERIFY(slotChanged.count() >= 1);
        QVERIFY(song.soloedTracks().isEmpty());
        QCOMPARE(song.undoStack()->count(), 0);
        QCOMPARE(song.selectedScene(), -1);
        QCOMPARE(song.selectedTrack(), 0);
        QCOMPARE(song.masterTrack()->outputMeterLeft(), 0.0f);

        // Undo, solo and recording find only the new tracks.
        song.undo();
        song.redo();
        ZuTrack* fresh = song.tracks().first();
        fresh->updateSolo(1, false);
        QCOMPARE(song.soloedTracks(), QList<ZuTrack*>({fresh}));
        QVERIFY(song.tracks().at(1)->mute());
        fresh->updateSolo(0, false);
        QVERIFY(!song.tracks().at(1)->mute());
        song.setRecording(true);
        song.setRecording(false);
        song.setSelectedScene(0);
        QCOMPARE(song.selectedSlot(), fresh->slotAt(0));
    }
};

KORVO_TEST_MAIN(TestZuSongJson)
#include "tst_zusongjson.moc"
