/*
 * Runs a patch bank through its dealings with JSON files in the data folder: loading, saving,
 * reloading after outside edits, and keeping unreadable text under another name. A test typically
 * writes a file by hand, lets a bank or a ZuPatchManager read it, then compares the patches, the
 * signals and the bytes left on disk. The helpers produce the same indented layout a bank saves,
 * which lets tests compare whole files byte for byte. The data folder and the owner object are
 * renewed around each test, so no files or banks carry over. Signals emitted during load() are
 * seen only by a spy attached before it, so the place where a spy is created matters.
 */
#include "KorvoTest.h"

#include "FileSizeLimit.h"
#include "ZuFiles.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchBankFavorites.h"
#include "ZuPatchManager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

namespace {

// Overwrites the file in place rather than replacing it, as a simple outside program would.
// QVERIFY returns only from this helper: when the open fails, the failure is recorded but the
// calling test runs on. The bytes are flushed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file and an empty one both come back as an empty array, so a test that must tell them
// apart has to ask QFile::exists().
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds only part of what ZuPatch::toJson() writes: there is no "attached" or "channels" here.
// Text built from it therefore differs from a freshly serialized patch, which
// savesSnapshotOfModifiedPatch() makes use of.
QJsonObject element(const QString& id, const QString& name, double cutoff)
{
    return QJsonObject{{"id", id}, {"name", name}, {"parameters", QJsonObject{{"29", cutoff}}}, {"tags", QJsonArray{"bass"}}};
}

// Must stay in the layout ZuPatchBank::save() writes, because several tests compare its result
// with a saved file byte for byte.
QByteArray bankText(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Keeps the order of the bank, so comparing the result checks order as well as content.
QStringList namesOf(const QList<ZuPatch*>& patches)
{
    QStringList names;
    for (ZuPatch* patch : patches)
        names.append(patch->name());
    return names;
}

} // namespace

class TestZuPatchBank : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each row where a
    // _data slot supplies rows. One row therefore never sees files that another row kept aside.
    void init();
    void cleanup();

    void firstSaveCreatesIndentedSortedFile();
    void loadsStoredPatchesWithTheirIds();
    void savesSnapshotOfModifiedPatch();
    void outsideEditReloads();
    void modifiedPatchSurvivesReload_data();
    void modifiedPatchSurvivesReload();
    void failedWriteKeepsOldFile();
    void unwritablePathIsReported();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void entriesOfTheWrongTypeAreKeptAside_data();
    void entriesOfTheWrongTypeAreKeptAside();
    void reloadWaitsForAnOutsideWrite_data();
    void reloadWaitsForAnOutsideWrite();
    void builtInBankIsNeverWritten();
    void readAheadLoadsWhatTheFileHolds();
    void listOperations();
    void removeDeletesOnlyOwnResources();

    void favoritesResolveReferencesAndPlaceholders();
    void unreadableFavoritesAreKeptAside();
    void favoritesKeepTheirEntriesThroughAnUnreadableReload();

private:
    ZuPatchBank* makeBank(const QString& filename);

    // Passed as parent to the banks and patches a test creates directly; tests that need a whole
    // set of banks build a ZuPatchManager on the stack instead.
    QObject* m_owner = nullptr;
};

void TestZuPatchBank::init()
{
    QDir(dataFilePath("")).removeRecursively();
    m_owner = new QObject;
}

void TestZuPatchBank::cleanup()
{
    delete m_owner;
    m_owner = nullptr;
}

// Loads before returning, so a spy attached by the caller misses whatever that first load emits.
// Tests that count load errors build the bank by hand for this reason. The name is set first
// because error texts mention it.
ZuPatchBank* TestZuPatchBank::makeBank(const QString& filename)
{
    auto* bank = new ZuPatchBank(m_owner);
    bank->setName("Local");
    bank->setFilename(filename);
    bank->load();
    return bank;
}

void TestZuPatchBank::firstSaveCreatesIndentedSortedFile()
{
    ZuPatchBank* bank = makeBank("local.json");
    // Loading a file that does not exist gives an empty bank and must not create the file; only
    // save() does.
    QVERIFY(bank->patches().isEmpty());
    QVERIFY(!QFile::exists(dataFilePath("local.json")));

    auto* patch = ZuPatch::createFromJson(m_owner, element("a", "Alpha", 0.5), true);
    QSignalSpy changed(bank, &ZuPatchBank::patchesChanged);
    bank->addPatch(patch);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(patch->bank(), bank);
    QVERIFY(bank->save());

    const QByteArray text = readFile(dataFilePath("local.json"));
    // The first check ties the file to toJson(); the next two pin the literal layout: four-space
    // indents, keys in alphabetical order, an empty array spread over two lines and a final
    // newline. A change here would rewrite users' files in a different form.
    QCOMPARE(text, bankText(QJsonArray{patch->toJson()}));
    QVERIFY(text.startsWith("[\n    {\n        \"attached\": [\n        ],\n        \"channels\""));
    QVERIFY(text.endsWith("}\n]\n"));
}

void TestZuPatchBank::loadsStoredPatchesWithTheirIds()
{
    // The 42 is no object and is skipped without leaving a gap: Beta is third in the file but sits
    // at index 1 in the bank.
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5), 42, element("b", "Beta", 0.25)}));
    ZuPatchBank* bank = makeBank("local.json");
    QCOMPARE(namesOf(bank->patches()), QStringList({"Alpha", "Beta"}));
    QCOMPARE(bank->patches().at(1)->id(), QString("b"));
    QCOMPARE(bank->patches().at(1)->bank(), bank);
    QVERIFY(!bank->patches().at(1)->modified());
}

void TestZuPatchBank::savesSnapshotOfModifiedPatch()
{
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5)}));
    ZuPatchBank* bank = makeBank("local.json");
    const QByteArray original = readFile(dataFilePath("local.json"));

    ZuPatch* patch = bank->patches().first();
    // Changing a parameter marks the patch as modified but leaves its snapshot alone, and save()
    // writes the snapshot. The file stays identical to the byte, even without the fields toJson()
    // would add, so the loaded object is written back rather than a rebuilt one.
    patch->setParameter(29, 0.9);
    QVERIFY(bank->save());
    QCOMPARE(readFile(dataFilePath("local.json")), original);

    // Takes the current state as the new snapshot. From here on save() writes the 0.9, and the
    // stored object equals toJson().
    patch->importResources(true);
    QVERIFY(bank->save());
    QCOMPARE(QJsonDocument::fromJson(readFile(dataFilePath("local.json"))).array().at(0).toObject(), patch->toJson());
}

void TestZuPatchBank::outsideEditReloads()
{
    ZuPatchBank* bank = makeBank("local.json");
    bank->addPatch(ZuPatch::createFromJson(m_owner, element("a", "Alpha", 0.5), true));
    QVERIFY(bank->save());

    // Our own save is not reported back, an outside edit is.
    QSignalSpy changed(bank, &ZuPatchBank::patchesChanged);
    // The change is noticed by the bank itself, with no load() call. wait() runs the event loop so
    // the notification can arrive, and gives up after five seconds.
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5), element("c", "Gamma", 0.1)}));
    QVERIFY(changed.wait(5000));
    QCOMPARE(namesOf(bank->patches()), QStringList({"Alpha", "Gamma"}));

    // And again, after the bank's atomic save replaced the file.
    QVERIFY(bank->save());
    // An atomic save puts a new file under the old path, and a watch on the old file would end
    // with it. The bank has to watch the path anew, or this second edit would go unseen.
    changed.clear();
    writeFile(dataFilePath("local.json"), bankText({element("d", "Delta", 0.1)}));
    QVERIFY(changed.wait(5000));
    QCOMPARE(namesOf(bank->patches()), QStringList({"Delta"}));
}

void TestZuPatchBank::modifiedPatchSurvivesReload_data()
{
    QTest::addColumn<bool>("idStaysInFile");
    QTest::newRow("id still in the file") << true;
    QTest::newRow("id gone from the file") << false;
}

void TestZuPatchBank::modifiedPatchSurvivesReload()
{
    QFETCH(bool, idStaysInFile);
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5), element("b", "Beta", 0.5)}));
    ZuPatchBank* bank = makeBank("local.json");
    ZuPatch* edited = bank->patches().first();
    // The edit differs from the stored 0.5 and from the 0.1 written below, so the value found
    // after the reload shows which side won.
    edited->setParameter(29, 0.8);

    // Beta now comes first, and Alpha, when present, returns with a new name and value. The bank
    // must follow the file's order yet keep the edited object, which moves from index 0 to the
    // end.
    QJsonArray next{element("b", "Beta", 0.5)};
    if (idStaysInFile)
        next.append(element("a", "Alpha on disk", 0.1));
    writeFile(dataFilePath("local.json"), bankText(next));
    // Called directly, so the test does not depend on when the file watcher reports the edit.
    bank->load();

    if (idStaysInFile) {
        QCOMPARE(bank->patches().size(), 2);
        // Compares pointers: the very same ZuPatch must survive with its 0.8, since other code may
        // still hold it.
        QCOMPARE(bank->patches().last(), edited);
        QCOMPARE(edited->getParameter(29).toDouble(), 0.8);
        QVERIFY(edited->modified());
    } else {
        // Unsaved edits do not keep a patch in the bank once its id has left the file. The object
        // is still there to be asked about, but the bank no longer lists it.
        QCOMPARE(namesOf(bank->patches()), QStringList{"Beta"});
        QVERIFY(!bank->contains(edited));
    }
}

void TestZuPatchBank::failedWriteKeepsOldFile()
{
    ZuPatchBank* bank = makeBank("local.json");
    bank->addPatch(ZuPatch::createFromJson(m_owner, element("a", "Alpha", 0.5), true));
    QVERIFY(bank->save());
    const QByteArray before = readFile(dataFilePath("local.json"));

    // Makes the new text far longer than the old. With 41 patches against one, the limit of the
    // old size plus 100 bytes is sure to cut the write short.
    for (int i = 0; i < 40; ++i)
        bank->addPatch(ZuPatch::createFromJson(m_owner, element(uuidString(), "More", 0.5), true));
    QSignalSpy errors(bank, &ZuPatchBank::errorOccurred);
    // Starts as true so that only a save that really reported failure passes the check. The result
    // leaves the block because the limit must be lifted before the test goes on working with
    // files.
    bool saved = true;
    {
        // As on a full disk: the new file cannot be written out whole.
        FileSizeLimit limit(before.size() + 100);
        QVERIFY(limit.active());
        saved = bank->save();
    }
    QVERIFY(!saved);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(readFile(dataFilePath("local.json")), before);
    // No partly written temporary file may stay behind next to the old one.
    QCOMPARE(QDir(dataFilePath("")).entryList(QDir::Files), QStringList{"local.json"});
    // The failure is not lasting: with the limit gone, the same bank saves its 41 patches.
    QVERIFY(bank->save());
}

void TestZuPatchBank::unwritablePathIsReported()
{
    // A plain file stands where the path needs a folder, so the folder can be neither created nor
    // entered.
    writeFile(dataFilePath("blocker"), "a file, not a folder");
    ZuPatchBank* bank = makeBank("blocker/local.json");
    bank->addPatch(ZuPatch::createFromJson(m_owner, element("a", "Alpha", 0.5), true));
    // Attached after the load in makeBank(), so the single error counted is the one from save().
    QSignalSpy errors(bank, &ZuPatchBank::errorOccurred);
    QVERIFY(!bank->save());
    QCOMPARE(errors.count(), 1);
    QVERIFY(bank->lastError().contains("Local"));
}

void TestZuPatchBank::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    // The three rows fail in different ways: JSON that breaks off, a file with no bytes at all,
    // and valid JSON whose root is an object instead of an array.
    QTest::newRow("cut short") << QByteArray("[\n    {\n        \"id\": \"a\",\n");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not an array") << QByteArray("{\"id\": \"a\"}");
}

void TestZuPatchBank::unreadableFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    writeFile(dataFilePath("local.json"), content);

    auto* bank = new ZuPatchBank(m_owner);
    bank->setName("Local");
    bank->setFilename("local.json");
    // Has to come before load(), since the error to be counted is raised there.
    QSignalSpy errors(bank, &ZuPatchBank::errorOccurred);
    bank->load();
    QVERIFY(bank->patches().isEmpty());
    QCOMPARE(errors.count(), 1);

    // The suffix after "unreadable-" is chosen by the bank, so the kept file is found by pattern.
    // Its bytes must match the original exactly, as it may be all that is left of the user's
    // patches.
    const QStringList aside = QDir(dataFilePath("")).entryList({"local.json.unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(dataFilePath(aside.first())), content);

    // The next save starts a new file and leaves the kept one alone.
    bank->addPatch(ZuPatch::createFromJson(m_owner, element("n", "New", 0.5), true));
    QVERIFY(bank->save());
    QCOMPARE(readFile(dataFilePath(aside.first())), content);
    QCOMPARE(QJsonDocument::fromJson(readFile(dataFilePath("local.json"))).array().size(), 1);
}

// A file that parses but holds entries of the wrong type: the readable ones
// are used, no entry of the wrong type becomes a patch (or one with the id
// ""), and the file is kept aside as it was.
void TestZuPatchBank::entriesOfTheWrongTypeAreKeptAside_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonValue>("bad");
    const QJsonObject good = element("a", "Alpha", 0.5);
    // Copies the good patch and spoils one key. The copy gets the id "b" so it does not clash with
    // "a", unless the id itself is the value under test. with("tags", "bass") gives id "b" and a
    // text for tags, while with("id", 7) keeps the 7. Comparing with a QByteArray compares the
    // characters, not the pointers.
    auto with = [&good](const char* key, const QJsonValue& value) {
        QJsonObject patch = good;
        patch.insert(QLatin1String(key), value);
        patch.insert("id", key == QByteArray("id") ? value : QJsonValue("b"));
        return QJsonValue(patch);
    };
    QTest::newRow("patch id an array") << "local.json" << with("id", QJsonArray{1});
    QTest::newRow("patch id a number") << "local.json" << with("id", 7);
    QTest::newRow("patch id empty") << "local.json" << with("id", "");
    QTest::newRow("patch name an object") << "local.json" << with("name", QJsonObject{{"x", 1}});
    QTest::newRow("a parameter as text") << "local.json" << with("parameters", QJsonObject{{"29", "loud"}});
    QTest::newRow("tags a text") << "local.json" << with("tags", "bass");
    QTest::newRow("patch a number") << "local.json" << QJsonValue(5);
    const QJsonObject favorite{{"bank_name", "Local"}, {"id", "b"}, {"name", "Beta"}};
    auto favoriteWith = [&favorite](const char* key, const QJsonValue& value) {
        QJsonObject entry = favorite;
        entry.insert(QLatin1String(key), value);
        return QJsonValue(entry);
    };
    QTest::newRow("favourite id a number") << "favorites.json" << favoriteWith("id", 1);
    QTest::newRow("favourite bank name an array") << "favorites.json" << favoriteWith("bank_name", QJsonArray{"Local"});
    // A default QJsonValue is null, not undefined, so insert() stores a null name instead of
    // removing the key.
    QTest::newRow("favourite name null") << "favorites.json" << favoriteWith("name", QJsonValue());
    QTest::newRow("favourite a text") << "favorites.json" << QJsonValue("Local/b");
}

void TestZuPatchBank::entriesOfTheWrongTypeAreKeptAside()
{
    QFETCH(QString, file);
    QFETCH(QJsonValue, bad);
    const bool local = file == "local.json";
    const QJsonValue good = local ? QJsonValue(element("a", "Alpha", 0.5))
                                  : QJsonValue(QJsonObject{{"bank_name", "Local"}, {"id", "a"}, {"name", "Alpha"}});
    const QByteArray content = bankText({good, bad});
    // The favourites refer to patches by bank and id, so Local must hold both "a" and "b".
    // Otherwise a spoiled entry might be missing merely because its patch does not exist.
    if (!local)
        writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5), element("b", "Beta", 0.5)}));
    writeFile(dataFilePath(file), content);

    // Loads its banks while it is constructed, too early for a spy, so the error is read from
    // lastError() afterwards.
    ZuPatchManager manager;
    ZuPatchBank* bank = manager.findBank(local ? "Local" : "Favorites");
    QVERIFY(bank);
    QCOMPARE(namesOf(bank->patches()), QStringList{"Alpha"});
    // Looks in all the banks, because an id of the wrong type read as text would turn into "" and
    // might surface as a patch with an empty id.
    for (ZuPatchBank* each : manager.banks())
        QVERIFY(!each->findPatch(QString()));
    QVERIFY2(bank->lastError().contains(file) && bank->lastError().contains("kept as"), qPrintable(bank->lastError()));

    const QStringList aside = QDir(dataFilePath("")).entryList({file + ".unreadable-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(dataFilePath(aside.first())), content);
    // The file in place holds the readable rest: the next start says nothing.
    QCOMPARE(QJsonDocument::fromJson(readFile(dataFilePath(file))).array().size(), 1);
    ZuPatchManager again;
    QVERIFY(again.findBank(local ? "Local" : "Favorites")->lastError().isEmpty());
    // The same list as before: the second start must not set aside another copy.
    QCOMPARE(QDir(dataFilePath("")).entryList({file + ".unreadable-*"}, QDir::Files), aside);
}

void TestZuPatchBank::reloadWaitsForAnOutsideWrite_data()
{
    QTest::addColumn<bool>("removeFirst");
    QTest::addColumn<bool>("completes");

    // An outside write can first show up as a shortened file or as no file at all. The last row
    // never finishes, which makes the bank give up waiting.
    QTest::newRow("written in place") << false << true;
    QTest::newRow("removed, then written") << true << true;
    QTest::newRow("left half written") << false << false;
}

void TestZuPatchBank::reloadWaitsForAnOutsideWrite()
{
    QFETCH(bool, removeFirst);
    QFETCH(bool, completes);

    const QString path = dataFilePath("local.json");
    writeFile(path, bankText({element("a", "Alpha", 0.5), element("b", "Beta", 0.5), element("c", "Gamma", 0.5)}));
    ZuPatchBank* bank = makeBank("local.json");
    // Holds pointers, so the later comparisons demand the same patch objects and not merely equal
    // ones.
    const QList<ZuPatch*> before = bank->patches();
    QCOMPARE(before.size(), 3);
    QSignalSpy changed(bank, &ZuPatchBank::patchesChanged);
    QSignalSpy errors(bank, &ZuPatchBank::errorOccurred);

    // An outside program caught halfway through its write.
    const QByteArray next = bankText({element("d", "Delta", 0.5), element("e", "Epsilon", 0.5)});
    if (removeFirst)
        QVERIFY(QFile::remove(path));
    else
        writeFile(path, next.left(next.size() / 2));
    // The bank signals a change at once but keeps its patches and reports no error: the write may
    // still be going on, and the file gets a second reading after a delay.
    QVERIFY(changed.wait(5000));
    QCOMPARE(bank->patches(), before);
    QCOMPARE(errors.count(), 0);

    const QStringList keptAside{"local.json.unreadable-*"};
    if (completes) {
        writeFile(path, next);
        QTRY_COMPARE(namesOf(bank->patches()), QStringList({"Delta", "Epsilon"}));
        // Waits past the delayed second reading. If that were still to act on the half-written
        // state, its error or its kept file would show up by now.
        QTest::qWait(ZuPatchBank::RereadDelayMs + 200);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(namesOf(bank->patches()), QStringList({"Delta", "Epsilon"}));
        QVERIFY(QDir(dataFilePath("")).entryList(keptAside, QDir::Files).isEmpty());
        return;
    }

    // Still unreadable after the delay: the text is kept aside, the bank
    // keeps its patches and writes them to a new file.
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(bank->patches(), before);
    const QStringList aside = QDir(dataFilePath("")).entryList(keptAside, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(dataFilePath(aside.first())), next.left(next.size() / 2));
    QJsonArray written = QJsonDocument::fromJson(readFile(path)).array();
    // The three patches in memory went back to disk in their old order, with "c" last, although
    // the outside text was unreadable.
    QCOMPARE(written.size(), 3);
    QCOMPARE(written.at(2).toObject().value("id").toString(), QString("c"));

    // And the new file is watched again.
    changed.clear();
    writeFile(path, next);
    QVERIFY(changed.wait(5000));
    QCOMPARE(namesOf(bank->patches()), QStringList({"Delta", "Epsilon"}));
}

void TestZuPatchBank::builtInBankIsNeverWritten()
{
    auto* bank = new ZuPatchBank(m_owner);
    // A path beginning with ":/" names a Qt resource, which is read-only. This one does not exist,
    // and loading it simply gives no patches.
    bank->setFilename(":/presets/missing.json");
    bank->load();
    QVERIFY(bank->patches().isEmpty());
    bank->addPatch(new ZuPatch(m_owner));
    QSignalSpy errors(bank, &ZuPatchBank::errorOccurred);
    // Counts as success although nothing is written, so callers need no special case for built-in
    // banks.
    QVERIFY(bank->save());
    QCOMPARE(errors.count(), 0);
    QVERIFY(QDir(dataFilePath("")).entryList(QDir::Files).isEmpty());
}

// The banks read ahead hold what a plain load gives, every time they load;
// a file missing from the resources reads ahead as nothing, as it loads.
void TestZuPatchBank::readAheadLoadsWhatTheFileHolds()
{
    const QString factory = QStringLiteral(":/presets/factory.json");
    const QString missing = QStringLiteral(":/presets/missing.json");
    const auto ids = [](ZuPatchBank* bank) {
        QStringList list;
        for (ZuPatch* patch : bank->patches())
            list.append(patch->id() + patch->name());
        return list;
    };
    auto* plain = new ZuPatchBank(m_owner);
    plain->setFilename(factory);
    plain->load();
    // Makes sure the comparisons below are not between two empty lists.
    QVERIFY(plain->patches().size() > 50);

    // A named object, because it must stay alive while the banks load. The factory file is listed
    // twice to show that a repeated name does no harm.
    const ZuPatchBank::ReadAhead readAhead({factory, missing, factory});
    // Only the first of two at once reads ahead; the second changes nothing.
    const ZuPatchBank::ReadAhead second({missing});
    auto* ahead = new ZuPatchBank(m_owner);
    ahead->setFilename(factory);
    // Loads twice, so the second load must be right whether or not the text read ahead is still
    // there to use.
    for (int load = 0; load < 2; ++load) {
        ahead->load();
        QCOMPARE(ids(ahead), ids(plain));
    }
    auto* none = new ZuPatchBank(m_owner);
    none->setFilename(missing);
    none->load();
    QVERIFY(none->patches().isEmpty());
}

void TestZuPatchBank::listOperations()
{
    auto* bank = new ZuPatchBank(m_owner);
    auto* a = new ZuPatch(m_owner, "same");
    auto* b = new ZuPatch(m_owner, "same");
    auto* c = new ZuPatch(m_owner, "c");
    // Positions outside the list are pulled to its ends: 99 puts b after a, then -5 puts c in
    // front, giving c, a, b.
    bank->insertPatch(a, 0);
    bank->insertPatch(b, 99);
    bank->insertPatch(c, -5);
    QCOMPARE(bank->patches(), QList<ZuPatch*>({c, a, b}));
    // With two patches of the same id, the later one in the list is found.
    QCOMPARE(bank->findPatch("same"), b);
    QCOMPARE(bank->findPatch("none"), nullptr);
    QCOMPARE(c->bank(), bank);

    QSignalSpy changed(bank, &ZuPatchBank::patchesChanged);
    // Changing the filename drops the patches without a signal; it is load() that fills the bank
    // again.
    bank->setFilename(QString());
    QVERIFY(bank->patches().isEmpty());
    QCOMPARE(changed.count(), 0);
}

void TestZuPatchBank::removeDeletesOnlyOwnResources()
{
    QDir().mkpath(dataFilePath("Resources"));
    const QString uuid = uuidString();
    writeFile(ZuPatch::resourceFilePath(uuid), "mine");
    writeFile(dataFilePath("local.json"), "keep");

    auto* bank = new ZuPatchBank(m_owner);
    auto* patch = new ZuPatch(m_owner);
    // The second uuid is really a path. Joined to the Resources folder it would lead up to
    // local.json, which must survive the removal.
    patch->setResources(QJsonObject{{"own", QJsonObject{{"uuid", uuid}}},
                                    {"climb", QJsonObject{{"uuid", "../local.json"}}}});
    bank->insertPatch(patch, 0);
    bank->removePatch(patch);

    QVERIFY(!QFile::exists(ZuPatch::resourceFilePath(uuid)));
    QCOMPARE(readFile(dataFilePath("local.json")), QByteArray("keep"));
    QVERIFY(!bank->contains(patch));
    // The patch object outlives its removal: only its link to the bank is cleared.
    QCOMPARE(patch->bank(), nullptr);
}

void TestZuPatchBank::favoritesResolveReferencesAndPlaceholders()
{
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5)}));
    // One entry of each kind: a patch that exists, a bank nobody knows, and a known bank without
    // that id. The first resolves to Local's own object, the second is dropped, the third becomes
    // a disabled placeholder.
    const QJsonArray entries{
        QJsonObject{{"bank_name", "Local"}, {"id", "a"}, {"name", "Alpha"}},
        QJsonObject{{"bank_name", "Nowhere"}, {"id", "x"}, {"name", "Lost"}},
        QJsonObject{{"bank_name", "Local"}, {"id", "gone"}, {"name", "Gone Patch"}},
    };
    writeFile(dataFilePath("favorites.json"), bankText(entries));

    ZuPatchManager manager;
    ZuPatchBank* favorites = manager.findBank("Favorites");
    ZuPatchBank* local = manager.findBank("Local");
    QVERIFY(qobject_cast<ZuPatchBankFavorites*>(favorites));
    QCOMPARE(favorites->patches().size(), 2);
    QCOMPARE(favorites->patches().at(0), local->patches().at(0));
    ZuPatch* placeholder = favorites->patches().at(1);
    QCOMPARE(placeholder->id(), QString("gone"));
    QCOMPARE(placeholder->name(), QString("Gone Patch"));
    QVERIFY(!placeholder->enabled());
    // The placeholder points to Local as its bank though Local does not list it. That is how the
    // bank name can be written out again on save.
    QCOMPARE(placeholder->bank(), local);
    QVERIFY(!local->contains(placeholder));

    QVERIFY(favorites->save());
    QJsonArray kept = entries;
    // Only the entry with the unknown bank is lost. The placeholder's entry is saved as it came,
    // so the favourite can resolve again if its patch returns.
    kept.removeAt(1);
    QCOMPARE(QJsonDocument::fromJson(readFile(dataFilePath("favorites.json"))).array(), kept);
    // Being a favourite must not change which bank a patch belongs to.
    QCOMPARE(local->patches().first()->bank(), local);
}

void TestZuPatchBank::unreadableFavoritesAreKeptAside()
{
    writeFile(dataFilePath("favorites.json"), "[{\"bank_name\": ");
    ZuPatchManager manager;
    QSignalSpy alerts(&manager, &ZuPatchManager::alert);
    manager.reloadFavorites(); // the file was already moved aside while the manager was built
    QCOMPARE(alerts.count(), 0);
    // Still one kept file, so the explicit reload did not set aside a second one.
    QCOMPARE(QDir(dataFilePath("")).entryList({"favorites.json.unreadable-*"}, QDir::Files).size(), 1);
    QVERIFY(manager.findBank("Favorites")->lastError().contains("favorites.json"));
}

void TestZuPatchBank::favoritesKeepTheirEntriesThroughAnUnreadableReload()
{
    writeFile(dataFilePath("local.json"), bankText({element("a", "Alpha", 0.5), element("b", "Beta", 0.5)}));
    const QByteArray entries = bankText({QJsonObject{{"bank_name", "Local"}, {"id", "a"}, {"name", "Alpha"}},
                                         QJsonObject{{"bank_name", "Local"}, {"id", "b"}, {"name", "Beta"}}});
    writeFile(dataFilePath("favorites.json"), entries);

    ZuPatchManager manager;
    ZuPatchBank* favorites = manager.findBank("Favorites");
    const QList<ZuPatch*> before = favorites->patches();
    QCOMPARE(before.size(), 2);
    QSignalSpy errors(favorites, &ZuPatchBank::errorOccurred);

    // Cuts the text in the middle of the first entry, as a write that never finishes would. The
    // error comes only after the bank has waited for the rest, hence the retrying check below.
    writeFile(dataFilePath("favorites.json"), entries.left(20));
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(favorites->patches(), before);
    QCOMPARE(QDir(dataFilePath("")).entryList({"favorites.json.unreadable-*"}, QDir::Files).size(), 1);
    // The favourites are rebuilt from memory, and the layout is fixed, so the file ends up
    // identical to the one before the cut.
    QCOMPARE(readFile(dataFilePath("favorites.json")), entries);
}

// The test class is declared in this .cpp, so the moc output has to be included at the end for its
// Q_OBJECT to link.
KORVO_TEST_MAIN(TestZuPatchBank)
#include "tst_zupatchbank.moc"
