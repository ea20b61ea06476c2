/*
 * Tests how the patch manager picks the current patch and passes changes on to its banks and their
 * files. init() builds a fake controller, a manager under it and a default patch that is current
 * at the start; tests then step, create, overwrite or remove patches and check the selection, the
 * signals and the stored JSON. Cloud tests also hand the manager a ZuUser, and take it away again
 * before that local object is destroyed. Many checks rely on the default patch starting out
 * unmodified with parameter 29 at 1.0.
 */
#include "KorvoTest.h"

#include "ZuFiles.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchManager.h"
#include "ZuPatchManagerModelFilter.h"
#include "ZuUser.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zupatchmanager_fixture {

// Stands in for the controller: the manager reaches it by its signals.
class FakeController : public QObject
{
    Q_OBJECT
signals:
    void updateHostDisplay();
    // The manager has an alert signal of its own; createKeepsSourceEditsWhenNotStored() checks
    // that one failure raises both.
    void alert(const QString& message);
};

// Takes a full path, so callers go through dataFilePath() first; storedArray() does that step
// itself.
void writeDataFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file, text that does not parse and a stored empty array all give size 0, so a check
// for 0 does not prove that the file exists.
QJsonArray storedArray(const QString& name)
{
    QFile file(dataFilePath(name));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray();
}

QJsonObject element(const QString& id, const QString& name)
{
    return QJsonObject{{"id", id}, {"name", name}, {"parameters", QJsonObject{{"29", 0.5}}}, {"tags", QJsonArray{"lead"}}};
}

} // namespace zupatchmanager_fixture
using namespace zupatchmanager_fixture;

class TestZuPatchManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void bankTable();
    void addBankReturnsExisting();
    void stepping_data();
    void stepping();
    void steppingAnEmptyListKeepsThePatch();
    void steppingInCloudHonoursKnownBound_data();
    void steppingInCloudHonoursKnownBound();
    void setPatchNotifiesOnce();
    void createStoresCopyInLocal();
    void createKeepsSourceEditsWhenNotStored();
    void overwriteOnBuiltInBankCommitsInMemory();
    void overwriteWithoutBankChangesNothing();
    void removeFavoriteFromBothFiles();
    void removeCurrentSelectsAnother();
    void cloudSyncNeedsUser();

private:
    void fillLocal(int count);

    FakeController* m_controller = nullptr;
    ZuPatchManager* m_manager = nullptr;
    ZuPatch* m_default = nullptr;
};

void TestZuPatchManager::init()
{
    // Must come before the manager is built, because its banks read their files at that point.
    QDir(dataFilePath("")).removeRecursively();
    m_controller = new FakeController;
    m_manager = new ZuPatchManager(m_controller);
    m_default = new ZuPatch(m_manager, "default-id");
    m_default->setName("Default");
    m_default->setParameter(29, 1.0f);
    m_default->setParameter(4, 1.0f);
    // Takes the values just set as the patch's snapshot. Without it the patch would count as
    // modified, and revert() would not lead back to 1.0.
    m_default->importResources(false);
    m_manager->setDefaultPatch(m_default);
    m_manager->setPatch(m_default);
}

void TestZuPatchManager::cleanup()
{
    // The manager was created with the controller as parent and goes with it, as does the default
    // patch below the manager. init() replaces the three pointers before the next test uses them.
    delete m_controller;
}

// Makes count patches, "id-0" named "Patch 0" and so on, so a row number tells which patch to
// expect. The bank is loaded and the model refreshed by hand, so that patchAtRow() can be used
// straight away without waiting for a file notification.
void TestZuPatchManager::fillLocal(int count)
{
    QJsonArray array;
    for (int i = 0; i < count; ++i)
        array.append(element(QString("id-%1").arg(i), QString("Patch %1").arg(i)));
    writeDataFile(dataFilePath("local.json"), QJsonDocument(array).toJson());
    m_manager->findBank("Local")->load();
    m_manager->setBank(m_manager->findBank("Local"));
    m_manager->refreshModel(m_manager->bank());
}

void TestZuPatchManager::bankTable()
{
    const QStringList names{"Factory", "Local", "Cloud", "Favorites"};
    const QStringList files{":/presets/factory.json", "local.json", "", "favorites.json"};
    QCOMPARE(m_manager->banks().size(), 4);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(m_manager->bankAt(i)->name(), names.at(i));
        QCOMPARE(m_manager->bankAt(i)->filename(), files.at(i));
        // Cloud is off until a user is set, and it has no file of its own.
        QCOMPARE(m_manager->bankAt(i)->enabled(), names.at(i) != "Cloud");
    }
    // An index outside the table gives null on either side instead of failing.
    QCOMPARE(m_manager->bankAt(4), nullptr);
    QCOMPARE(m_manager->bankAt(-1), nullptr);
    QCOMPARE(m_manager->bank()->name(), QString("Factory"));
    QCOMPARE(m_manager->bankIndex(), 0);
    // setDefaultPatch() in init() placed the patch at the front of the Factory bank.
    QCOMPARE(m_manager->findBank("Factory")->patches().first(), m_default);
}

void TestZuPatchManager::addBankReturnsExisting()
{
    QSignalSpy banks(m_manager, &ZuPatchManager::banksChanged);
    ZuPatchBank* local = m_manager->findBank("Local");
    // The name decides. The other arguments are ignored when a bank called "Local" exists, so its
    // filename stays and no signal is sent.
    QCOMPARE(m_manager->addBank(true, "Local", "other", "other.json"), local);
    QCOMPARE(banks.count(), 0);
    QCOMPARE(local->filename(), QString("local.json"));
}

void TestZuPatchManager::stepping_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("expectedRow");
    QTest::newRow("next") << 1 << true << 2;
    // With four patches the rows run from 0 to 3: next from 3 goes to 0, and previous from 0 goes
    // to 3.
    QTest::newRow("next wraps") << 3 << true << 0;
    QTest::newRow("previous") << 2 << false << 1;
    QTest::newRow("previous wraps") << 0 << false << 3;
}

void TestZuPatchManager::stepping()
{
    QFETCH(int, startRow);
    QFETCH(bool, forward);
    QFETCH(int, expectedRow);
    fillLocal(4);
    m_manager->setPatch(m_manager->patchAtRow(startRow));
    QCOMPARE(m_manager->patchIndex(), startRow);
    // Attached after the starting patch is set, so the one update counted belongs to the step
    // itself.
    QSignalSpy host(m_controller, &FakeController::updateHostDisplay);
    forward ? m_manager->next() : m_manager->previous();
    QCOMPARE(m_manager->patchIndex(), expectedRow);
    QCOMPARE(host.count(), 1);
}

void TestZuPatchManager::steppingAnEmptyListKeepsThePatch()
{
    // Hides all patches from the model by asking for a tag none of them has, which leaves no row
    // to step to.
    m_manager->model()->toggleFilter("nothing-has-this");
    QSignalSpy changed(m_manager, &ZuPatchManager::patchChanged);
    m_manager->next();
    m_manager->previous();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_manager->patch(), m_default);
}

void TestZuPatchManager::steppingInCloudHonoursKnownBound_data()
{
    QTest::addColumn<int>("maxDocs");
    QTest::addColumn<int>("startRow");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("expectedRow");
    // Five patches are loaded, but a max_docs of 3 limits stepping to rows 0 to 2: next from 2
    // wraps to 0, previous from 0 goes to 2. A bound of 0 means unknown, and then previous from 0
    // goes to row 4, the last one loaded.
    QTest::newRow("next at bound wraps") << 3 << 2 << true << 0;
    QTest::newRow("previous wraps to bound") << 3 << 0 << false << 2;
    QTest::newRow("unknown bound, previous") << 0 << 0 << false << 4;
    QTest::newRow("unknown bound, next") << 0 << 1 << true << 2;
}

void TestZuPatchManager::steppingInCloudHonoursKnownBound()
{
    QFETCH(int, maxDocs);
    QFETCH(int, startRow);
    QFETCH(bool, forward);
    QFETCH(int, expectedRow);

    ZuUser user;
    user.setId("user-1");
    user.applyCloudSync(QJsonObject{{"max_docs", maxDocs}});
    m_manager->userChanged(&user);
    ZuPatchBank* cloud = m_manager->findBank("Cloud");
    QVERIFY(cloud->enabled());
    for (int i = 0; i < 5; ++i)
        cloud->addPatch(ZuPatch::createFromJson(m_manager, element(QString("c%1").arg(i), QString("Cloud %1").arg(i)), true));
    m_manager->setBank(cloud);
    m_manager->setPatch(m_manager->patchAtRow(startRow));
    forward ? m_manager->next() : m_manager->previous();
    QCOMPARE(m_manager->patchIndex(), expectedRow);

    // Signing out while a cloud patch is current must fall back to the default patch, since the
    // Cloud bank is emptied and turned off.
    m_manager->userChanged(nullptr);
    QCOMPARE(m_manager->patch(), m_default);
    QVERIFY(!cloud->enabled());
    QVERIFY(cloud->patches().isEmpty());
}

void TestZuPatchManager::setPatchNotifiesOnce()
{
    QSignalSpy changed(m_manager, &ZuPatchManager::patchChanged);
    m_manager->setPatch(m_default);
    // Selecting the patch that is already current sends nothing.
    QCOMPARE(changed.count(), 0);
    m_default->setParameter(29, 0.2);
    m_default->revert();
    QCOMPARE(changed.count(), 1); // a revert is re-applied
}

void TestZuPatchManager::createStoresCopyInLocal()
{
    ZuPatch* source = m_default;
    source->setParameter(29, 0.25);
    // The edited values go into the copy, and the source returns to its snapshot: the copy has
    // 0.25, the source is back at 1.0 and unmodified. The copy also becomes current, and its bank
    // with it.
    QVERIFY(m_manager->create(source, "My Lead", "Local", {"lead", "mono"}));

    ZuPatch* copy = m_manager->patch();
    QVERIFY(copy != source);
    QCOMPARE(m_manager->bank()->name(), QString("Local"));
    QCOMPARE(copy->name(), QString("My Lead"));
    QCOMPARE(copy->getParameter(29).toFloat(), 0.25f);
    QVERIFY(!source->modified());
    QCOMPARE(source->getParameter(29).toFloat(), 1.0f);

    const QJsonArray stored = storedArray("local.json");
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toObject().value("id").toString(), copy->id());
    QCOMPARE(stored.at(0).toObject().value("tags").toArray(), QJsonArray({"lead", "mono"}));
}

void TestZuPatchManager::createKeepsSourceEditsWhenNotStored()
{
    writeDataFile(dataFilePath("blocker"), "file");
    // Puts the bank's file below a plain file, so saving is bound to fail.
    m_manager->findBank("Local")->setFilename("blocker/local.json");
    QSignalSpy alerts(m_manager, &ZuPatchManager::alert);
    QSignalSpy controllerAlerts(m_controller, &FakeController::alert);

    m_default->setParameter(29, 0.25);
    QVERIFY(!m_manager->create(m_default, "Lost", "Local", {}));
    // The source may only be reverted once the copy is safely stored. Otherwise a failed save
    // would lose the edits in both places.
    QVERIFY(m_default->modified());
    QCOMPARE(m_default->getParameter(29).toFloat(), 0.25f);
    QCOMPARE(alerts.count(), 1);
    QCOMPARE(controllerAlerts.count(), 1);

    // An unknown bank fails in the same way: the edits stay and a second alert is raised.
    QVERIFY(!m_manager->create(m_default, "Nowhere", "No Such Bank", {}));
    QVERIFY(m_default->modified());
    QCOMPARE(alerts.count(), 2);
}

void TestZuPatchManager::overwriteOnBuiltInBankCommitsInMemory()
{
    m_default->setParameter(29, 0.5);
    QSignalSpy changed(m_manager, &ZuPatchManager::patchChanged);
    // The Factory bank comes from a resource and writes no file, yet the call succeeds. The edit
    // and the tags go into the snapshot, so they last only as long as the patch object.
    QVERIFY(m_manager->overwrite(m_default, "Default", {"synth"}));
    QVERIFY(!m_default->modified());
    QCOMPARE(m_default->snapshot().value("tags").toArray(), QJsonArray{"synth"});
    QCOMPARE(changed.count(), 1);
    QVERIFY(QDir(dataFilePath("")).entryList(QDir::Files).isEmpty());
}

void TestZuPatchManager::overwriteWithoutBankChangesNothing()
{
    ZuPatch loose(m_manager);
    loose.setName("Loose");
    // Refused before anything is touched, as the unchanged name shows. A null patch is turned down
    // as well, for overwrite() and remove() alike.
    QVERIFY(!m_manager->overwrite(&loose, "Renamed", {}));
    QCOMPARE(loose.name(), QString("Loose"));
    QVERIFY(!m_manager->overwrite(nullptr, "x", {}));
    QVERIFY(!m_manager->remove(nullptr));
    QVERIFY(!m_manager->remove(&loose));
}

void TestZuPatchManager::removeFavoriteFromBothFiles()
{
    fillLocal(2);
    ZuPatch* favorite = m_manager->findBank("Local")->findPatch("id-1");
    m_manager->addToFavorites(favorite);
    QVERIFY(m_manager->isFavorite(favorite));
    // addToFavorites() stores the list at once, with no separate save.
    QCOMPARE(storedArray("favorites.json").size(), 1);

    // Removing the patch from its own bank also takes its favourite entry out, and both files are
    // rewritten.
    QVERIFY(m_manager->remove(favorite));
    QVERIFY(!m_manager->isFavorite(favorite));
    QCOMPARE(storedArray("favorites.json").size(), 0);
    QCOMPARE(storedArray("local.json").size(), 1);
    QCOMPARE(storedArray("local.json").at(0).toObject().value("id").toString(), QString("id-0"));
}

void TestZuPatchManager::removeCurrentSelectsAnother()
{
    fillLocal(3);
    ZuPatch* middle = m_manager->patchAtRow(1);
    m_manager->setPatch(middle);
    QVERIFY(m_manager->remove(middle));
    QVERIFY(m_manager->patch() != middle);
    // Patch 2 moves up into the freed row 1 and becomes current. Removing it then leaves only
    // Patch 0, and removing that one empties the list, so the default patch takes over.
    QCOMPARE(m_manager->patch()->name(), QString("Patch 2"));

    ZuPatch* last = m_manager->patchAtRow(1);
    m_manager->setPatch(last);
    m_manager->remove(last);
    QCOMPARE(m_manager->patch()->name(), QString("Patch 0"));
    m_manager->remove(m_manager->patch());
    QCOMPARE(m_manager->patch(), m_default);
}

void TestZuPatchManager::cloudSyncNeedsUser()
{
    m_manager->setCloudSyncEnabled(true);
    // Turning sync on has no visible effect while no user is set. Once there is one, it reads as
    // on without a second call.
    QVERIFY(!m_manager->cloudSyncEnabled());
    ZuUser user;
    user.setId("u-7");
    m_manager->userChanged(&user);
    QVERIFY(m_manager->cloudSyncEnabled());
    QVERIFY(m_manager->create(m_default, "Shared", "Cloud", {}));
    // A patch created in the Cloud bank is marked with the id of the current user.
    QCOMPARE(m_manager->patch()->owner(), QString("u-7"));
    m_manager->userChanged(nullptr);
}

KORVO_TEST_MAIN(TestZuPatchManager)
#include "tst_zupatchmanager.moc"
