#include "KorvoTest.h"
#include "ZuChorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {
struct Message
{
    int status, data1, data2, offset;
};

struct Recorder
{
    QList<Message> messages;
    static void callback(void* self, int status, int data1, int data2, int offset)
    {
        static_cast<Recorder*>(self)->messages.append({status, data1, data2, offset});
    }
    QList<int> notes(int status) const
    {
        QList<int> list;
        for (const Message& m : messages)
            if (m.status == status)
                list.append(m.data1);
        return list;
    }
};

QList<int> pitchClasses(const ZuChorderPreset* row)
{
    QList<int> list;
    for (ZuChorderKey* key : row->keys())
        list.append(key->note());
    return list;
}

ZuChorderKey* keyOf(const ZuChorderPreset* row, int pitchClass)
{
    for (ZuChorderKey* key : row->keys())
        if (key->note() == pitchClass)
            return key;
    return nullptr;
}

void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QJsonArray flags(std::initializer_list<int> list)
{
    QJsonArray a;
    for (int v : list)
        a.append(v);
    return a;
}

// The chorder as the instrument sets it up.
struct Pad
{
    ZuChorder chorder;
    Recorder rec;
    Pad()
    {
        chorder.setLayoutPresets({"Maj", "Min", "Maj 7m"});
        chorder.setNoteCallback(&Recorder::callback, &rec);
    }
};
} // namespace

class TestZuChorder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        QFile::remove(ZuChorder::userLayoutsPath());
        QFile::remove(ZuChorder::userPresetsPath());
    }

    void factoryTables()
    {
        ZuChorder chorder;
        QCOMPARE(chorder.chords().size(), 39);
        QCOMPARE(chorder.scales().size(), 23);
        QCOMPARE(chorder.layouts().size(), 9);
        QCOMPARE(chorder.presets().size(), 17);
        QCOMPARE(chorder.chords().value("Custom").toArray(), flags({0}));
        QCOMPARE(chorder.scales().value("maj penta").toArray(), flags({1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}));
        QCOMPARE(chorder.layouts().value("Tense Sus").toArray(), QJsonArray({"Sus 4", "Sus 6m", "Sus 2m"}));
        // The preset carries its own four tones.
        QCOMPARE(chorder.presets().value("Maj 7m").toObject().value("chord").toObject().value("intervals")
                     .toArray().size(),
                 4);
        QCOMPARE(chorder.scaleModel().size(), 12);
        QCOMPARE(chorder.selectedScale(), QString("chromatic"));
        QCOMPARE(chorder.chordModel(), flags({1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
        QCOMPARE(chorder.selectedChord(), QString("Maj"));
    }

    void defaultRows()
    {
        Pad pad;
        const auto& rows = pad.chorder.layoutModel();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(pitchClasses(rows.at(0)), (QList<int>{1, 8, 3, 10, 5, 0, 7, 2, 9, 4, 11, 6}));
        QCOMPARE(keyOf(rows.at(0), 0)->label(), QString("C"));

        pad.chorder.setLayoutPresets({"Min 5 Dim", "No Such Preset"});
        QCOMPARE(pad.chorder.layoutModel().size(), 1);
        QCOMPARE(pitchClasses(pad.chorder.layoutModel().at(0)), (QList<int>{3, 10, 5, 0, 7, 6}));
    }

    void melodicSteps_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("classes");
        QTest::newRow("fourths from C") << 0 << 5 << QList<int>{0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2, 7};
        QTest::newRow("major thirds repeat") << 0 << 4 << QList<int>{0, 4, 8, 0, 4, 8, 0, 4, 8, 0, 4, 8};
        QTest::newRow("negative offset wraps") << -11 << 7 << QList<int>{1, 8, 3, 10, 5, 0, 7, 2, 9, 4, 11, 6};
        QTest::newRow("negative interval wraps") << 0 << -5 << QList<int>{0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5};
    }

    void melodicSteps()
    {
        QFETCH(int, offset);
        QFETCH(int, interval);
        QFETCH(QList<int>, classes);
        Pad pad;
        pad.chorder.setMelodicOffset(offset);
        pad.chorder.setMelodicInterval(interval);
        QCOMPARE(pitchClasses(pad.chorder.layoutModel().at(0)), classes);
    }

    void chordNotes()
    {
        Pad pad;
        QSignalSpy on(&pad.chorder, &ZuChorder::noteOn);
        ZuChorderKey* c = keyOf(pad.chorder.layoutModel().at(0), 0);
        pad.chorder.keyOn(c);
        QCOMPARE(pad.rec.notes(0x90), (QList<int>{48, 52, 55}));
        for (const Message& m : pad.rec.messages) {
            QCOMPARE(m.data2, 100);
            QCOMPARE(m.offset, 0);
        }
        QCOMPARE(on.count(), 3);
        QCOMPARE(on.at(0).at(1).toInt(), 100);
    }

    void sharedNotesOnRelease()
    {
        Pad pad;
        ZuChorderKey* majC = keyOf(pad.chorder.layoutModel().at(0), 0);
        ZuChorderKey* minC = keyOf(pad.chorder.layoutModel().at(1), 0);
        pad.chorder.keyOn(majC);
        pad.chorder.keyOn(minC);
        pad.rec.messages.clear();
        pad.chorder.keyOff(majC);
        QCOMPARE(pad.rec.notes(0x80), QList<int>{52});
        QCOMPARE(pad.rec.messages.first().offset, 1);
        pad.rec.messages.clear();
        pad.chorder.keyOff(minC);
        QCOMPARE(pad.rec.notes(0x80), (QList<int>{48, 51, 55}));
    }

    void holdLatchesOneKey()
    {
        Pad pad;
        ZuChorderKey* c = keyOf(pad.chorder.layoutModel().at(0), 0);
        ZuChorderKey* d = keyOf(pad.chorder.layoutModel().at(0), 2);
        pad.chorder.setHold(true);
        pad.chorder.keyOn(c);
        pad.chorder.keyOff(c);
        QVERIFY(pad.rec.notes(0x80).isEmpty());
        pad.chorder.keyOn(d);
        QCOMPARE(pad.rec.notes(0x80), (QList<int>{48, 52, 55}));
        QCOMPARE(pad.chorder.pressedKeys(), QList<ZuChorderKey*>{d});
        pad.rec.messages.clear();
        pad.chorder.keyOn(d); // a second touch unlatches
        QCOMPARE(pad.rec.notes(0x80), (QList<int>{50, 54, 57}));
        QVERIFY(pad.chorder.pressedKeys().isEmpty());

        pad.chorder.keyOn(c);
        pad.rec.messages.clear();
        pad.chorder.setHold(false);
        QCOMPARE(pad.rec.notes(0x80), (QList<int>{48, 52, 55}));
    }

    void selectModeSendsNothing()
    {
        Pad pad;
        pad.chorder.setMode(1);
        pad.chorder.keyOn(keyOf(pad.chorder.layoutModel().at(0), 0));
        QVERIFY(pad.rec.messages.isEmpty());
    }

    void strum_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("note");
        QTest::newRow("first tone, first octave") << 0 << 16;
        QTest::newRow("index 4 wraps into the next octave") << 4 << 32;
        QTest::newRow("third tone") << 2 << 23;
        QTest::newRow("top of the range") << 27 << 124;
    }

    void strum()
    {
        QFETCH(int, index);
        QFETCH(int, note);
        Pad pad;
        pad.chorder.setSelectedKey(keyOf(pad.chorder.layoutModel().at(0), 4));
        pad.chorder.handleStrum(index, true);
        pad.chorder.handleStrum(index, false);
        QCOMPARE(pad.rec.notes(0x90), QList<int>{note});
        QCOMPARE(pad.rec.notes(0x80), QList<int>{note});
    }

    void strumOutOfRangeOrEmpty()
    {
        Pad pad;
        pad.chorder.handleStrum(0, true); // no selected key
        pad.chorder.setSelectedKey(keyOf(pad.chorder.layoutModel().at(0), 4));
        pad.chorder.handleStrum(33, true); // 12 * 12 + 4: past 127
        pad.chorder.handleStrum(-1, true);
        pad.chorder.handleStrum(INT_MAX, true);
        ZuChord empty;
        ZuChorderKey key;
        key.setChord(&empty);
        pad.chorder.setSelectedKey(&key);
        pad.chorder.handleStrum(3, true);
        QVERIFY(pad.rec.messages.isEmpty());
    }

    void layoutChange()
    {
        Pad pad;
        pad.chorder.keyOn(keyOf(pad.chorder.layoutModel().at(0), 0));
        pad.rec.messages.clear();
        QSignalSpy changed(&pad.chorder, &ZuChorder::selectedLayoutChanged);
        pad.chorder.setSelectedLayout("Tense Sus");
        QCOMPARE(pad.rec.messages.size(), 128);
        for (int i = 0; i < 128; ++i) {
            QCOMPARE(pad.rec.messages.at(i).status, 0x80);
            QCOMPARE(pad.rec.messages.at(i).data1, i);
            QCOMPARE(pad.rec.messages.at(i).offset, 0);
        }
        QCOMPARE(pad.chorder.layoutPresets(), (QStringList{"Sus 4", "Sus 6m", "Sus 2m"}));
        QCOMPARE(pad.chorder.layoutModel().size(), 3);
        QVERIFY(pad.chorder.pressedKeys().isEmpty());
        QCOMPARE(changed.count(), 1);
        pad.rec.messages.clear();
        pad.chorder.setSelectedLayout("Tense Sus");
        QVERIFY(pad.rec.messages.isEmpty());
        QCOMPARE(changed.count(), 1);
    }

    void applyChord()
    {
        ZuChorder chorder;
        chorder.applyChord("Custom");
        QCOMPARE(chorder.chordModel(), flags({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        chorder.applyChord("Maj 7");
        chorder.applyChord("custom");
        QCOMPARE(chorder.chordModel(), flags({1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
        QCOMPARE(chorder.selectedChord(), QString("custom"));
        chorder.applyChord("No such chord");
        QCOMPARE(chorder.chordModel(), flags({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }

    void editorAndPreview()
    {
        ZuChorder chorder;
        chorder.applyScale("maj penta");
        QCOMPARE(chorder.preview().size(), 5);
        chorder.toggleNote(1);
        QCOMPARE(chorder.selectedScale(), QString("custom"));
        QCOMPARE(chorder.preview().size(), 6);
        chorder.toggleInterval(2);
        QCOMPARE(chorder.selectedChord(), QString("Custom"));
        QCOMPARE(chorder.preview().first()->chord()->intervals().size(), 4);
        // Indexes outside a row change nothing.
        const QJsonArray scale = chorder.scaleModel();
        chorder.toggleNote(12);
        chorder.toggleInterval(-1);
        chorder.toggleNoteOctaveUp(40);
        chorder.toggleIntervalOctave(12);
        QCOMPARE(chorder.scaleModel(), scale);
        chorder.setOctave(10);
        QCOMPARE(chorder.octave(), 24);
        chorder.setOctave(120);
        QCOMPARE(chorder.octave(), 96);
    }

    void userPresetOverridesAndRestores()
    {
        {
            ZuChorder chorder;
            chorder.applyChord("Min");
            chorder.applyScale("dorian");
            chorder.savePreset("Maj");
            QCOMPARE(chorder.presets().size(), 17);
            QCOMPARE(chorder.presets().value("Maj").toObject().value("chord").toObject().value("name").toString(),
                     QString("Min"));
        }
        QFile file(ZuChorder::userPresetsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.contains("\n    \"Maj\": {\n        \"chord\": {"));
        QVERIFY(text.indexOf("\"chord\"") < text.indexOf("\"name\": \"Maj\"")
                && text.indexOf("\"name\": \"Maj\"") < text.indexOf("\"scale\""));

        // A new chorder reads the user copy back and plays it.
        ZuChorder chorder;
        chorder.setLayoutPresets({"Maj"});
        Recorder rec;
        chorder.setNoteCallback(&Recorder::callback, &rec);
        chorder.keyOn(keyOf(chorder.layoutModel().at(0), 0));
        QCOMPARE(rec.notes(0x90), (QList<int>{48, 51, 55}));

        chorder.deletePreset("Maj");
        QCOMPARE(chorder.presets().value("Maj"), chorder.factoryPresets().value("Maj"));
        QVERIFY(chorder.layoutModel().isEmpty());
        ZuChorder reloaded;
        QVERIFY(reloaded.userPresets().isEmpty());
    }

    void layouts()
    {
        ZuChorder chorder;
        chorder.setLayoutPresets({"Sus 4", "Maj"});
        QSignalSpy changed(&chorder, &ZuChorder::layoutsChanged);
        chorder.saveLayout("Tense Sus");
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(ZuChorder::userLayoutsPath()));
        chorder.saveLayout("Mine");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(chorder.layouts().size(), 10);
        ZuChorder reloaded;
        QCOMPARE(reloaded.layouts().value("Mine").toArray(), QJsonArray({"Sus 4", "Maj"}));
        reloaded.deleteLayout("Tense Sus"); // factory: stays
        reloaded.deleteLayout("Mine");
        QCOMPARE(reloaded.layouts().size(), 9);
    }

    void invalidUserFiles_data()
    {
        QTest::addColumn<QByteArray>("layouts");
        QTest::addColumn<QByteArray>("presets");
        QTest::newRow("not JSON") << QByteArray("{ nope") << QByteArray("]]");
        QTest::newRow("not objects") << QByteArray("[1, 2]") << QByteArray("\"text\"");
        QTest::newRow("malformed entries")
            << QByteArray(R"({"Bad": "Maj", "Worse": [1, 2]})")
            << QByteArray(R"({"Maj": {"name": "Maj", "chord": {"name": "Maj", "intervals": [[0, 0], [4]]},
                                   "scale": {"name": "x", "notes": [[1, 0]]}},
                           "Min": {"name": "Min", "chord": {"intervals": [[0, 0]]},
                                   "scale": {"notes": [[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1]]}},
                           "Huge": {"chord": {"intervals": [[0, 1e12]]},
                                   "scale": {"notes": [[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0]]}}})");
    }

    void invalidUserFiles()
    {
        QFETCH(QByteArray, layouts);
        QFETCH(QByteArray, presets);
        writeFile(ZuChorder::userLayoutsPath(), layouts);
        writeFile(ZuChorder::userPresetsPath(), presets);
        Pad pad;
        QCOMPARE(pad.chorder.layouts(), pad.chorder.factoryLayouts());
        QCOMPARE(pad.chorder.presets(), pad.chorder.factoryPresets());
        pad.chorder.keyOn(keyOf(pad.chorder.layoutModel().at(0), 0));
        QCOMPARE(pad.rec.notes(0x90), (QList<int>{48, 52, 55}));
    }

    void failedPresetWriteIsReported()
    {
        // A folder where the file should be makes every write fail.
        QDir().mkpath(ZuChorder::userPresetsPath());
        {
            ZuChorder chorder;
            QSignalSpy alerts(&chorder, &ZuChorder::alert);
            chorder.savePreset("Mine");
            QTRY_VERIFY(!alerts.isEmpty());
            QVERIFY(alerts.last()[0].toString().contains("chorder_presets.json"));
            QVERIFY(chorder.presets().contains("Mine"));
        }
        QDir(ZuChorder::userPresetsPath()).removeRecursively();
    }

    // A damaged user file is kept aside as it was and reported; its readable
    // entries survive the next save beside the new one.
    void damagedUserFileIsKeptAside_data()
    {
        QTest::addColumn<bool>("layoutFile");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("kept");
        const QByteArray layout = R"({"Good": ["Maj", "Min"], "Bad": "Maj"})";
        QTest::newRow("layouts: truncated") << true << QByteArray(R"({"Good": ["Maj")") << QStringList{};
        QTest::newRow("layouts: empty") << true << QByteArray() << QStringList{};
        QTest::newRow("layouts: wrong type") << true << QByteArray("[1, 2]") << QStringList{};
        QTest::newRow("layouts: binary") << true << QByteArray("\x00\xfe\x01{", 4) << QStringList{};
        QTest::newRow("layouts: UTF-16") << true << QByteArray("\xff\xfe{\0}\0", 6) << QStringList{};
        QTest::newRow("layouts: one bad entry") << true << layout << QStringList{"Good"};
        QTest::newRow("presets: truncated") << false << QByteArray(R"({"P": {"name")") << QStringList{};
        QTest::newRow("presets: wrong type") << false << QByteArray("\"text\"") << QStringList{};
        QTest::newRow("presets: one bad entry")
            << false
            << QByteArray(R"({"Good": {"name": "Good", "chord": {"name": "Maj", "intervals": [[0, 0], [4, 0]]},
                           "scale": {"name": "x", "notes": [[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0]]}},
                           "Bad": {"chord": 3}})")
            << QStringList{"Good"};
    }

    void damagedUserFileIsKeptAside()
    {
        QFETCH(bool, layoutFile);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, kept);
        const QString path = layoutFile ? ZuChorder::userLayoutsPath() : ZuChorder::userPresetsPath();
        const QString fileName = QFileInfo(path).fileName();
        const QDir folder = QFileInfo(path).dir();
        for (const QString& old : folder.entryList({fileName + ".unreadable-*"}))
            QFile::remove(folder.filePath(old));
        writeFile(path, text);

        ZuChorder chorder;
        QSignalSpy alerts(&chorder, &ZuChorder::alert);
        QTRY_COMPARE(alerts.count(), 1);
        const QStringList aside = folder.entryList({fileName + ".unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(alerts[0][0].toString().contains(aside[0]));
        QFile original(folder.filePath(aside[0]));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), text);

        if (layoutFile)
            chorder.saveLayout("New");
        else
            chorder.savePreset("New");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList names = QJsonDocument::fromJson(file.readAll()).object().keys();
        QCOMPARE(names, QStringList(kept + QStringList{"New"}));
        QCoreApplication::processEvents();
        QCOMPARE(alerts.count(), 1);
    }
};

KORVO_TEST_MAIN(TestZuChorder)
#include "tst_zuchorder.moc"
