/*
 * Drives the cloud patch bank through sign-in, saving, editing, removal and sign-out, and checks
 * the outcome in the bank, in the account's database on disk and at a fake account service. Each
 * test gets a new manager and user manager from init(), and a user change signalled by the latter
 * is what opens or closes the bank's database. Changes from other devices are written straight
 * into the store by replicate(), and the tests then call getAllDocuments() to have the bank
 * rebuilt from it. A rebuild may replace patch objects, so tests look patches up again by id and
 * use releaseDeferred() with QPointer to see that old ones are gone. The last test runs a second
 * manager under another HOME and lets both synchronise through a fake gateway.
 */
#include "AccountServiceFixture.h"
#include "FakeSyncGateway.h"
#include "FileSizeLimit.h"
#include "KorvoTest.h"
#include "TestInstrument.h"

#include "ZuApiClient.h"
#include "ZuBlobStore.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"
#include "ZuDocumentStore.h"
#include "ZuFiles.h"
#include "ZuPatch.h"
#include "ZuPatchBankCloud.h"
#include "ZuPatchManager.h"
#include "ZuUser.h"
#include "ZuUserManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zupatchbankcloud_fixture {

// Stands in for the controller: the manager reaches it by its signals.
class FakeController : public QObject
{
    Q_OBJECT
signals:
    void updateHostDisplay();
    // The manager's own alert is expected to arrive here too, once for each failure;
    // failedCreateIsReportedAndNotListed() counts both.
    void alert(const QString& message);
};

const char kEmail[] = "player@example.com";
const char kOtherEmail[] = "band@example.com";
// Both accounts share it, so signIn() needs only an email.
const char kPassword[] = "correct horse";
// Parameter ids the test instrument knows (beside its volume 0 and tempo).
const int kCutoff = 5;
const int kResonance = 6;

// QVERIFY returns from this helper only: if the file can't be opened the test is marked as failed,
// but the caller runs on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // QFile creates the file but not its folders, so a missing parent folder has to be made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file reads as empty bytes, just like an empty one, so callers compare with non-empty
// contents to prove that a file is still there.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file of the data folder outside the users' databases.
QStringList dataFiles()
{
    QStringList files;
    const QDir folder(dataFilePath(""));
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = folder.relativeFilePath(it.next());
        // The path is relative to the data folder, so this skips whatever lies in a top-level
        // folder whose name starts with "user-", at any depth.
        if (!file.startsWith("user-"))
            files.append(file);
    }
    // QDirIterator promises no order; sorted lists can be compared before and after a step.
    files.sort();
    return files;
}

// Carries out pending deleteLater() calls at once, for all objects. A test function doesn't return
// to the event loop between its steps, so without this, replaced objects could still be alive when
// a test checks that they are gone.
void releaseDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads the current revision through a store of its own, so the result is what was really written
// and not what the bank holds in memory. A store that can't be opened, or a body that isn't JSON,
// gives an empty object.
QJsonObject storedBody(const QString& folder, const QString& id)
{
    ZuDocumentStore store;
    if (!store.open(folder))
        return QJsonObject();
    const ZuStoredDocument current = store.get(id);
    return QJsonDocument::fromJson(store.revisionBody(id, current.revision)).object();
}

// Stores a revision the way replication brings one from another device: on
// top of the document's current revision, through a connection of its own.
bool replicate(const QString& folder, const QString& id, const QJsonObject& body, bool deleted = false)
{
    ZuDocumentStore store;
    // The transaction begins before the current revision is read, so that finding the parent and
    // storing its child belong together.
    if (!store.open(folder) || !store.beginTransaction())
        return false;
    const ZuStoredDocument current = store.get(id);
    // A document that isn't stored yet has no parent, and its first revision gets an empty list of
    // ancestors.
    const QString parent = current.isValid() ? current.revision : QString();
    // The same bytes go into the revision id and into the store, so they are made once.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QString revision = ZuDocumentStore::makeRevisionId(parent, deleted, bytes);
    const ZuStoredDocument stored =
        store.insertRevision(id, revision, parent.isEmpty() ? QStringList() : QStringList{parent}, bytes,
                             deleted ? int(ZuDocumentStore::Deleted) : 0);
    // endTransaction() stands first so that the transaction is ended after a failed insert as
    // well; its argument tells it whether the insert worked.
    return store.endTransaction(stored.isValid()) && stored.isValid();
}

// Runs what follows as on another computer: the documents folder, and with
// it the data folder and the databases, follow HOME.
class AtHome
{
public:
    // HOME belongs to the whole process. While this object lives, objects of the first computer
    // that ask for a path get the other home too, so its scope should hold only the other
    // computer's steps.
    explicit AtHome(const QString& home)
        : m_previous(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(home));
    }
    // Restoring in the destructor also covers a QVERIFY that leaves the scope early.
    ~AtHome() { qputenv("HOME", m_previous); }

private:
    QByteArray m_previous;
};

// The four ids set here matter beyond this patch: replicatedDocumentIsOutsideInput() expects a
// replicated patch to end up with exactly these, whatever its document lists.
ZuPatch* makeDefaultPatch(ZuPatchManager* manager)
{
    auto* patch = new ZuPatch(manager, "default-id");
    patch->setName("Default");
    patch->setParameter(0, 0.8f);
    patch->setParameter(kCutoff, 0.25f);
    patch->setParameter(kResonance, 0.1f);
    patch->setParameter(TestInstrument::kTempo, 120.0f);
    patch->importResources(false);
    manager->setDefaultPatch(patch);
    // Signing out and switching accounts are expected to bring this patch back as the current one.
    manager->setPatch(patch);
    return patch;
}

// Call it after the gateway has started, because the port is read here, and before signing in,
// because that opens the database.
void pointAtGateway(ZuPatchManager* manager, const FakeSyncGateway& gateway)
{
    ZuC4Database* database = qobject_cast<ZuPatchBankCloud*>(manager->findBank("Cloud"))->database();
    database->setSyncHost("127.0.0.1");
    database->setSyncPort(gateway.port());
}

} // namespace zupatchbankcloud_fixture
using namespace zupatchbankcloud_fixture;

class TestZuPatchBankCloud : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signInOpensAnEmptyBankAndReportsNoUsage();
    void createWritesOneDocumentOfTheUser();
    void resourcesBecomeAttachments_data();
    void resourcesBecomeAttachments();
    void removeLeavesATombstoneAndFreesTheBlob_data();
    void removeLeavesATombstoneAndFreesTheBlob();
    void editedPatchSurvivesARebuild_data();
    void editedPatchSurvivesARebuild();
    void currentPatchFollowsRebuilds();
    void replicatedPatchArrivesWithItsResource();
    void replicatedDocumentIsOutsideInput();
    void failedCreateIsReportedAndNotListed();
    void addingAnIdStoredElsewhereIsRefused();
    void failedOverwriteKeepsTheEdits();
    void signOutEmptiesTheBankAndClosesTheDatabase();
    void anotherAccountSeesOnlyItsOwnPatches();
    void patchTravelsBetweenDevices();

private:
    FakeAccountService* service() { return m_fixture.service.get(); }
    // Looked up on each call, since init() makes a new manager, and with it new banks, for each
    // test.
    ZuPatchBankCloud* cloud() const { return qobject_cast<ZuPatchBankCloud*>(m_manager->findBank("Cloud")); }
    ZuC4Database* database() const { return cloud()->database(); }
    QString userId(const char* email = kEmail) { return service()->account(email)->id; }
    // The path is worked out from the documents folder at the time of the call, so inside an
    // AtHome scope it would name the other computer's folder.
    QString userFolder(const char* email = kEmail)
    {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Velmora/Korvo/" + userId(email);
    }
    QList<FakeAccountService::Request> usageReports() { return service()->requestsTo("PUT", "/me/cloud_sync/korvo"); }

    bool signIn(const char* email = kEmail);
    // A patch saved into "Cloud" through the browser's command.
    ZuPatch* saveToCloud(const QString& name, const QJsonObject& resources = QJsonObject());

    // One service for the whole class; init() restarts it and adds the accounts anew.
    AccountServiceFixture m_fixture;
    // Made before the manager, which takes it in its constructor.
    FakeController* m_controller = nullptr;
    ZuPatchManager* m_manager = nullptr;
    ZuPatch* m_default = nullptr;
    std::unique_ptr<ZuUserManager> m_users;
};

void TestZuPatchBankCloud::initTestCase()
{
    // QSignalSpy can record the ZuUser* argument of userChanged only if the type is known to the
    // meta-object system.
    qRegisterMetaType<ZuUser*>();
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("Korvo");
    const QString error = m_fixture.start();
    // When initTestCase() fails, Qt Test runs none of the tests, so a service that didn't start is
    // reported once.
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestZuPatchBankCloud::init()
{
    m_fixture.restart();
    service()->addAccount(kEmail, kPassword);
    service()->addAccount(kOtherEmail, kPassword);
    // The API client is shared by the whole process, so a token from an earlier test would
    // otherwise still be set.
    ZuApiClient::instance()->setToken(QString());
    ZuUser::setTimerDivisor(20);

    m_controller = new FakeController;
    m_manager = new ZuPatchManager(m_controller);
    m_default = makeDefaultPatch(m_manager);

    m_users = std::make_unique<ZuUserManager>();
    // This connection carries a sign-in to the cloud bank. Without it the account would be signed
    // in but no database opened.
    connect(m_users.get(), &ZuUserManager::userChanged, m_manager, &ZuPatchManager::userChanged);
}

void TestZuPatchBankCloud::cleanup()
{
    // Logging out comes first, while the manager is still there to receive the user change and
    // close the database.
    if (m_users->user())
        m_users->logout();
    delete m_controller;
    m_users.reset();
    // Objects waiting for deletion go before their files are removed.
    releaseDeferred();
    // Removes the entire documents folder that HOME leads to, so that the next test finds no
    // databases. HOME must therefore be a folder made for the tests.
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).removeRecursively();
}

bool TestZuPatchBankCloud::signIn(const char* email)
{
    // The spy has to exist before signin() is called, because it records only what is emitted
    // after its construction.
    QSignalSpy changed(m_users.get(), &ZuUserManager::userChanged);
    // Counted beforehand because reports add up over sign-ins: with two already received, the
    // second sign-in of a test waits for four. Waiting them out also keeps late ones from
    // disturbing tests that count reports exactly.
    const int reports = usageReports().size();
    m_users->signin(email, kPassword);
    // Signing in lists the documents twice, and each listing reports.
    return changed.wait(10000) && m_users->user() && database()->isOpen()
           && QTest::qWaitFor([&] { return usageReports().size() >= reports + 2; }, 10000);
}

// Returns the patch that create() made current, or null when saving failed. The source is built
// with 0.5 for parameter 5 and then set to 0.625, so finding 0.625 in the store shows that the
// present value was saved and not the one from the JSON. Such values are exact in binary, which
// lets tests compare them as float or double without a tolerance.
ZuPatch* TestZuPatchBankCloud::saveToCloud(const QString& name, const QJsonObject& resources)
{
    ZuPatch* source = ZuPatch::createFromJson(
        m_manager, QJsonObject{{"name", "Source"}, {"resources", resources}, {"parameters", QJsonObject{{"5", 0.5}}}},
        false);
    source->setParameter(kCutoff, 0.625f);
    if (!m_manager->create(source, name, "Cloud", {"lead"}))
        return nullptr;
    return m_manager->patch();
}

void TestZuPatchBankCloud::signInOpensAnEmptyBankAndReportsNoUsage()
{
    // Capturing starts before the sign-in, so that the lines written during it are examined below.
    LogCapture log;
    QVERIFY(signIn());
    QVERIFY(cloud()->enabled());
    QVERIFY(cloud()->patches().isEmpty());
    QCOMPARE(database()->userId(), userId());
    // The channel is the user id with a suffix: id "abc" would give "abc-korvo". Saved documents
    // carry the same string in their "channels".
    QCOMPARE(database()->channel(), userId() + "-korvo");

    QTRY_VERIFY(!usageReports().isEmpty());
    for (const FakeAccountService::Request& report : usageReports())
        QCOMPARE(report.json(), (QJsonObject{{"total_docs", 0}, {"total_size", 0}}));
    QCOMPARE(service()->account(kEmail)->totalDocs, 0);

    const QString session = service()->account(kEmail)->meta["sync_gateway"].toObject()["session_id"].toString();
    // Every string contains the empty one, so an empty session id would make the loop below fail
    // for the wrong reason.
    QVERIFY(!session.isEmpty());
    // Whoever has the session id can act as the user towards the gateway, so it must not appear in
    // the log.
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(session), qPrintable(line));
}

void TestZuPatchBankCloud::createWritesOneDocumentOfTheUser()
{
    QVERIFY(signIn());
    ZuPatch* patch = saveToCloud("Shared Lead");
    QVERIFY(patch);
    QCOMPARE(m_manager->bank(), cloud());
    QCOMPARE(cloud()->patches(), QList<ZuPatch*>{patch});
    QCOMPARE(database()->documentCount(), 1);
    // A document is filed under the id of its patch, which is how the two are matched.
    QCOMPARE(patch->document(), database()->findDocument(patch->id()));

    const QJsonObject stored = storedBody(userFolder(), patch->id());
    QCOMPARE(stored.value("owner").toString(), userId());
    QCOMPARE(stored.value("channels").toArray(), QJsonArray{userId() + "-korvo"});
    QCOMPARE(stored.value("name").toString(), QString("Shared Lead"));
    QCOMPARE(stored.value("parameters").toObject().value("5").toDouble(), 0.625);
    QVERIFY(!patch->modified());

    // The same id again goes into the document it already has.
    ZuPatch* again = ZuPatch::createFromJson(m_manager, patch->toJson(), true);
    again->setName("Shared Lead, again");
    QVERIFY(cloud()->addPatch(again));
    // The database already lists a document with this id, so the bank reuses it and both patch
    // objects now point to it. An id that is stored but not yet listed is refused instead, as
    // addingAnIdStoredElsewhereIsRefused() shows.
    QCOMPARE(again->document(), patch->document());
    QCOMPARE(database()->documentCount(), 1);
    // Listing again from the store shows that no second document was written behind the count in
    // memory.
    database()->getAllDocuments();
    QCOMPARE(database()->documentCount(), 1);
    QCOMPARE(storedBody(userFolder(), patch->id()).value("name").toString(), QString("Shared Lead, again"));

    // The bank writes no file of its own, saving or not.
    QVERIFY(cloud()->save());
    QCOMPARE(dataFiles(), QStringList());
}

void TestZuPatchBankCloud::resourcesBecomeAttachments_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("attached");
    // Where the resource's bytes are when the patch is saved into "Cloud".
    QTest::newRow("named by its path in Resources") << "path" << true;
    QTest::newRow("imported, named by its uuid") << "uuid" << true;
    QTest::newRow("file missing") << "missing" << false;
    // This file exists and can be read, yet must stay out: a resource entry may name any path, and
    // saving must not upload whatever it points to.
    QTest::newRow("file outside the data folder") << "outside" << false;
}

void TestZuPatchBankCloud::resourcesBecomeAttachments()
{
    QFETCH(QString, where);
    QFETCH(bool, attached);
    QVERIFY(signIn());

    // The row's tag is part of the bytes: "path" gives 20 of them, the 16 of the prefix and 4
    // more.
    const QByteArray bytes = "sample bytes of " + where.toUtf8();
    const QString uuid = uuidString();
    // A bare name leads to no file by itself; in the "uuid" row only the uuid does.
    QString filename = "kick.wav";
    if (where == "path" || where == "uuid")
        writeFile(ZuPatch::resourceFilePath(uuid), bytes);
    if (where == "path")
        filename = ZuPatch::resourceFilePath(uuid);
    if (where == "outside") {
        filename = QDir::homePath() + "/kick.wav";
        writeFile(filename, bytes);
    }
    LogCapture log;
    ZuPatch* patch = saveToCloud("With Sample", QJsonObject{{"sample", QJsonObject{{"filename", filename}, {"uuid", uuid}}}});
    QVERIFY(patch);
    QVERIFY(patch->document());

    const QJsonObject entry = patch->resources().value("sample").toObject();
    const QJsonObject stored = storedBody(userFolder(), patch->id());
    // Saving rewrites the entry in the patch as well as in the document, so the two have to agree.
    QCOMPARE(stored.value("resources").toObject().value("sample").toObject(), entry);
    // A resource that can't be attached doesn't stop the save: the document is written, the entry
    // stays as it was, and the log tells of it.
    if (!attached) {
        QCOMPARE(entry, (QJsonObject{{"filename", filename}, {"uuid", uuid}}));
        QVERIFY(stored.value("attached").toArray().isEmpty());
        QVERIFY(log.contains("couldn't add attachment"));
        return;
    }
    const QString key = entry.value("uuid").toString();
    // The local uuid has been replaced by the key of the blob, which is derived from its contents
    // and so means the same on other devices.
    QVERIFY2(key.startsWith("sha"), qPrintable(key));
    // Only the last part of the path is kept, so the folders of this computer don't travel with
    // the patch.
    QCOMPARE(entry.value("filename").toString(), QFileInfo(filename).fileName());
    const QJsonArray descriptors = stored.value("attached").toArray();
    QCOMPARE(descriptors.size(), 1);
    QCOMPARE(descriptors.at(0).toObject().value("digest").toString(), key);
    QCOMPARE(descriptors.at(0).toObject().value("length").toInt(), bytes.size());
    QCOMPARE(patch->document()->getAttachment(key), bytes);
    // The local file stays with whoever owns it.
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), bytes);
}

void TestZuPatchBankCloud::removeLeavesATombstoneAndFreesTheBlob_data()
{
    QTest::addColumn<bool>("namedAttachment");
    QTest::newRow("attached when saved here") << false;
    QTest::newRow("attached elsewhere under a name") << true;
}

void TestZuPatchBankCloud::removeLeavesATombstoneAndFreesTheBlob()
{
    QFETCH(bool, namedAttachment);
    QVERIFY(signIn());
    const QString uuid = uuidString();
    writeFile(ZuPatch::resourceFilePath(uuid), "kick");
    ZuPatch* patch = saveToCloud("Doomed", QJsonObject{{"sample", QJsonObject{{"filename", "kick.wav"}, {"uuid", uuid}}}});
    QVERIFY(patch);
    const QString key = patch->resources().value("sample").toObject().value("uuid").toString();
    ZuBlobStore blobs(userFolder() + "/Attachments");
    // Shows that the blob was there, since its absence after the removal would prove nothing
    // otherwise.
    QCOMPARE(blobs.contents(key), QByteArray("kick"));
    if (namedAttachment) {
        // Another program gave the attachment a name of its own.
        QJsonObject body = storedBody(userFolder(), patch->id());
        QJsonObject descriptor = body.value("attached").toArray().first().toObject();
        // The descriptor keeps its digest and gains an id, so the blob has to be found by the
        // digest when the patch is removed.
        descriptor.insert("id", "sample");
        body.insert("attached", QJsonArray{descriptor});
        QVERIFY(replicate(userFolder(), patch->id(), body));
        database()->getAllDocuments();
        // The rebuild may have replaced the patch object, so the old pointer is given up for a new
        // lookup.
        patch = cloud()->findPatch(patch->id());
        QVERIFY(patch);
    }
    // Taken after the local resource was written, so that file is expected in both lists.
    const QStringList before = dataFiles();

    // Removal takes the patch out of the bank but doesn't destroy it on the spot; the checks below
    // still read its bank and id.
    QVERIFY(m_manager->remove(patch));
    QVERIFY(!cloud()->contains(patch));
    QCOMPARE(patch->bank(), nullptr);
    QVERIFY(m_manager->patch() != patch);

    ZuDocumentStore store;
    QVERIFY(store.open(userFolder()));
    // The document stays in the store as a deleted revision, which is what tells other devices
    // about the removal.
    QVERIFY(store.get(patch->id()).deleted);
    QVERIFY(!QFileInfo::exists(blobs.pathOfKey(key)));
    // No bank file appeared; the local resource stayed with its owner.
    QCOMPARE(dataFiles(), before);
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), QByteArray("kick"));

    // A rebuild reads the store again and must not bring the deleted document back.
    database()->getAllDocuments();
    QCOMPARE(database()->documentCount(), 0);
    QVERIFY(cloud()->patches().isEmpty());
}

void TestZuPatchBankCloud::editedPatchSurvivesARebuild_data()
{
    QTest::addColumn<bool>("deletedElsewhere");
    QTest::newRow("its document changed elsewhere") << false;
    QTest::newRow("its document deleted elsewhere") << true;
}

void TestZuPatchBankCloud::editedPatchSurvivesARebuild()
{
    QFETCH(bool, deletedElsewhere);
    QVERIFY(signIn());
    ZuPatch* edited = saveToCloud("Edited");
    // Saving a second patch makes it the current one, so the edited patch has to survive for its
    // edits alone.
    ZuPatch* other = saveToCloud("Other");
    QVERIFY(edited && other);
    // The rebuild replaces the unedited current patch by a new object.
    const QString otherId = other->id();
    // Edits in these tests pass true as the third argument; the next line relies on the patch then
    // counting as modified.
    edited->setParameter(kCutoff, 0.75, true);
    QVERIFY(edited->modified());

    QJsonObject elsewhere = storedBody(userFolder(), edited->id());
    elsewhere.insert("name", "Renamed elsewhere");
    // A deletion is stored as a revision with an empty body and the deleted flag.
    QVERIFY(replicate(userFolder(), edited->id(), deletedElsewhere ? QJsonObject() : elsewhere, deletedElsewhere));
    QPointer<ZuC4Document> oldDocument = edited->document();
    database()->getAllDocuments();
    releaseDeferred();
    // The document object has been replaced, so a patch that kept its old pointer would now point
    // to freed memory.
    QVERIFY(!oldDocument);

    // The edits are still there, on the same object.
    QVERIFY(edited->modified());
    QCOMPARE(edited->getParameter(kCutoff).toFloat(), 0.75f);
    // Compared by id, because the object first returned for "Other" is no longer valid.
    QCOMPARE(m_manager->patch()->id(), otherId);
    if (deletedElsewhere) {
        QVERIFY(!cloud()->contains(edited));
        QCOMPARE(edited->document(), nullptr);
        QCOMPARE(edited->bank(), nullptr);
        // With its document gone the patch belongs to no bank, so there is nothing to overwrite;
        // its edits live on only in this object.
        QVERIFY(!m_manager->overwrite(edited, "Edited", {}));
        QCOMPARE(cloud()->patches().size(), 1);
        return;
    }
    QCOMPARE(cloud()->patches().size(), 2);
    // The patch kept for its edits stands behind the one built anew, although it was saved first.
    QCOMPARE(cloud()->patches().last(), edited);
    QVERIFY(database()->documents().contains(edited->document()));

    QVERIFY(m_manager->overwrite(edited, "Edited", {"lead"}));
    // The local edit wins over the revision stored from elsewhere, which still had 0.625.
    QCOMPARE(storedBody(userFolder(), edited->id()).value("parameters").toObject().value("5").toDouble(), 0.75);
}

void TestZuPatchBankCloud::currentPatchFollowsRebuilds()
{
    QVERIFY(signIn());
    QPointer<ZuPatch> bystander = saveToCloud("Bystander");
    QPointer<ZuPatch> first = saveToCloud("Current");
    QVERIFY(bystander && first);
    const QString id = first->id();
    m_manager->addToFavorites(first);
    // The browser shows another bank: only the bank can find the patch again.
    m_manager->setBank(m_manager->findBank("Factory"));
    // Created after both saves, so it records only the changes that the rebuilds cause.
    QSignalSpy changed(m_manager, &ZuPatchManager::patchChanged);

    QJsonObject elsewhere = storedBody(userFolder(), id);
    elsewhere.insert("parameters", QJsonObject{{"5", 0.125}});
    QVERIFY(replicate(userFolder(), id, elsewhere));
    // The first round brings in the replicated revision; the others replace patches that are
    // themselves replacements. Deleting the old objects each time makes sure that nothing still
    // depends on them.
    for (int rebuild = 0; rebuild < 3; ++rebuild) {
        database()->getAllDocuments();
        releaseDeferred();
    }
    ZuPatch* current = m_manager->patch();
    // A QPointer is null once its object is deleted, so this also shows that there is a current
    // patch at all.
    QVERIFY(current != first);
    QCOMPARE(current->id(), id);
    QVERIFY(cloud()->contains(current));
    QVERIFY(database()->documents().contains(current->document()));
    QVERIFY(m_manager->isFavorite(current));
    // The replicated values reach the engine.
    QVERIFY(!changed.isEmpty());
    // The last signal has to carry the object that is current now, or its receivers would be left
    // with one that was replaced.
    QCOMPARE(changed.last().first().value<ZuPatch*>(), current);
    QCOMPARE(current->getParameter(kCutoff).toDouble(), 0.125);
    // The patches the rebuilds dropped are gone, not left over.
    QVERIFY(!first);
    QVERIFY(!bystander);
    QCOMPARE(cloud()->patches().size(), 2);

    current->setParameter(kResonance, 0.5, true);
    QVERIFY(m_manager->overwrite(current, "Current", {}));
    QCOMPARE(storedBody(userFolder(), id).value("parameters").toObject().value("6").toDouble(), 0.5);

    // Deleted elsewhere, the patch playing has no successor: it plays on.
    QVERIFY(replicate(userFolder(), id, QJsonObject(), true));
    database()->getAllDocuments();
    releaseDeferred();
    // The same object as before, not a copy and not the default patch, so what is playing doesn't
    // change under the player.
    QCOMPARE(m_manager->patch(), current);
    QVERIFY(!cloud()->contains(current));
    QCOMPARE(current->document(), nullptr);
    QCOMPARE(current->bank(), nullptr);
    QCOMPARE(current->getParameter(kResonance).toDouble(), 0.5);
}

void TestZuPatchBankCloud::replicatedPatchArrivesWithItsResource()
{
    QVERIFY(signIn());
    QSignalSpy changed(cloud(), &ZuPatchBank::patchesChanged);
    const QByteArray bytes = "a sample from the other computer";
    // The bytes go in first, since the document below refers to them by this key, both as the
    // resource's uuid and as the attachment's digest.
    const QString key = ZuBlobStore(userFolder() + "/Attachments").create(bytes);
    QVERIFY(!key.isEmpty());
    const QString id = uuidString();
    QVERIFY(replicate(userFolder(), id,
                      QJsonObject{{"id", id},
                                  {"name", "From Elsewhere"},
                                  {"owner", userId()},
                                  {"parameters", QJsonObject{{"5", 0.5}}},
                                  {"resources", QJsonObject{{"sample", QJsonObject{{"filename", "kick.wav"}, {"uuid", key}}}}},
                                  {"attached", QJsonArray{QJsonObject{{"@type", "blob"},
                                                                      {"digest", key},
                                                                      {"length", bytes.size()},
                                                                      {"content_type", "text/plain"}}}},
                                  {"channels", QJsonArray{userId() + "-korvo"}}}));
    // Drops the reports of the sign-in, so that exactly one, from the rebuild below, is left to
    // count.
    service()->clearRequests();
    database()->getAllDocuments();
    QCOMPARE(changed.count(), 1);
    ZuPatch* arrived = cloud()->findPatch(id);
    QVERIFY(arrived);
    QCOMPARE(arrived->name(), QString("From Elsewhere"));
    QCOMPARE(arrived->getParameter(kCutoff).toDouble(), 0.5);
    QTRY_COMPARE(usageReports().size(), 1);
    // The size is that of the attachments: 32 bytes for this sample, without the document's own
    // JSON.
    QCOMPARE(usageReports().first().json(), (QJsonObject{{"total_docs", 1}, {"total_size", bytes.size()}}));

    // Copied to this computer's bank, the attachment becomes a local file.
    QVERIFY(m_manager->create(arrived, "Kept Here", "Local", {}));
    const QString uuid = m_manager->patch()->resources().value("sample").toObject().value("uuid").toString();
    // The key of the blob has been exchanged for a local uuid again, the reverse of what saving
    // into the cloud does.
    QVERIFY(ZuPatch::isResourceUuid(uuid));
    QCOMPARE(readFile(ZuPatch::resourceFilePath(uuid)), bytes);
}

void TestZuPatchBankCloud::replicatedDocumentIsOutsideInput()
{
    QVERIFY(signIn());
    const QString outside = QDir::homePath() + "/private.txt";
    writeFile(outside, "not for the cloud");
    writeFile(dataFilePath("local.json"), "[]\n");
    // Each part is unusable in its own way: text where a number belongs, a number too large, an
    // unknown parameter id, and resource ids that are paths to the two files written above.
    // "resourcesDeleted" names such paths as well, to see whether committing or removing would
    // delete them.
    auto hostileBody = [&](const QString& id) {
        return QJsonObject{
            {"id", id},
            {"name", "Hostile"},
            {"parameters", QJsonObject{{"5", "loud"}, {"6", 1e300}, {"112", 5000}, {"999", 0.5}}},
            {"resources", QJsonObject{{"a", QJsonObject{{"filename", outside}, {"uuid", "../../local.json"}}},
                                      {"b", QJsonObject{{"filename", "x"}, {"uuid", outside}}}}},
            {"resourcesDeleted", QJsonArray{QJsonObject{{"uuid", "../local.json"}}, QJsonObject{{"uuid", outside}}}}};
    };
    // Two copies, because removing a patch as it arrived and removing it after a commit are
    // different paths.
    const QString committedId = uuidString();
    const QString removedId = uuidString();
    QVERIFY(replicate(userFolder(), committedId, hostileBody(committedId)));
    QVERIFY(replicate(userFolder(), removedId, hostileBody(removedId)));
    database()->getAllDocuments();
    ZuPatch* committed = cloud()->findPatch(committedId);
    ZuPatch* removed = cloud()->findPatch(removedId);
    QVERIFY(committed && removed);

    // Only the ids of the default patch, and only values the engine takes.
    QList<int> ids = committed->parameterIds();
    std::sort(ids.begin(), ids.end());
    // Id 999 is dropped because the default patch lacks it, while 0 is present although the
    // document doesn't mention it.
    QCOMPARE(ids, (QList<int>{0, kCutoff, kResonance, TestInstrument::kTempo}));
    TestInstrument instrument;
    instrument.setPatch(committed);
    // With nothing applied the loop below would pass without checking anything.
    QVERIFY(!instrument.applied.isEmpty());
    for (const auto& applied : qAsConst(instrument.applied)) {
        // 1e300 is far above the largest float, about 3.4e38, and could turn into infinity when
        // narrowed.
        QVERIFY(std::isfinite(applied.second));
        // Unusable values are left out altogether, not replaced by a limit or a default.
        QVERIFY(applied.first != kCutoff && applied.first != kResonance);
        // A finite value that is merely too high is limited instead: the document's 5000 arrives
        // as 999.
        if (applied.first == TestInstrument::kTempo)
            QCOMPARE(applied.second, 999.0f);
    }

    // Committing attaches nothing from outside; removing deletes nothing.
    committed->setParameter(0, 0.5, true);
    QVERIFY(m_manager->overwrite(committed, "Hostile", {}));
    // Neither the path nor the relative id led to an upload, although the first file exists and
    // can be read.
    QVERIFY(storedBody(userFolder(), committedId).value("attached").toArray().isEmpty());
    QVERIFY(m_manager->remove(removed));
    QVERIFY(m_manager->remove(committed));
    QCOMPARE(readFile(outside), QByteArray("not for the cloud"));
    QCOMPARE(readFile(dataFilePath("local.json")), QByteArray("[]\n"));
}

void TestZuPatchBankCloud::failedCreateIsReportedAndNotListed()
{
    // An account whose id cannot name a folder: its database stays closed.
    ZuUser user;
    user.setId("../elsewhere");
    // Called directly, without the account service, so that an id the service wouldn't hand out
    // can be tried.
    m_manager->userChanged(&user);
    // The bank is enabled by there being a user, not by an open database, so saving can be
    // attempted and has to fail cleanly.
    QVERIFY(cloud()->enabled());
    QVERIFY(!database()->isOpen());
    QSignalSpy alerts(m_manager, &ZuPatchManager::alert);
    QSignalSpy controllerAlerts(m_controller, &FakeController::alert);

    // The edit gives the failed save something to lose; the checks at the end look for it.
    m_default->setParameter(kCutoff, 0.5, true);
    QVERIFY(!m_manager->create(m_default, "Nowhere", "Cloud", {}));
    QCOMPARE(alerts.count(), 1);
    QCOMPARE(controllerAlerts.count(), 1);
    QVERIFY(cloud()->patches().isEmpty());
    QCOMPARE(m_manager->patch(), m_default);
    QCOMPARE(m_manager->bank()->name(), QString("Factory"));
    QVERIFY(m_default->modified());
    QCOMPARE(m_default->getParameter(kCutoff).toFloat(), 0.5f);
    // The user lives on the stack of this test, so the manager has to let go of it before the
    // function returns.
    m_manager->userChanged(nullptr);
}

void TestZuPatchBankCloud::addingAnIdStoredElsewhereIsRefused()
{
    QVERIFY(signIn());
    // Replication stored it; the list has not been rebuilt yet.
    const QString id = uuidString();
    QVERIFY(replicate(userFolder(), id, QJsonObject{{"id", id}, {"name", "Theirs"}}));
    QSignalSpy alerts(m_manager, &ZuPatchManager::alert);
    // Built with the id from the JSON, so it collides with the stored document.
    ZuPatch* mine = ZuPatch::createFromJson(m_manager, QJsonObject{{"id", id}, {"name", "Mine"}}, true);

    LogCapture log;
    // Accepting the patch would put its contents over a document that this device hasn't shown to
    // the user yet.
    QVERIFY(!cloud()->addPatch(mine));
    QCOMPARE(alerts.count(), 1);
    QVERIFY(log.contains("Unable to create a new document, docId = " + id));
    QVERIFY(!cloud()->contains(mine));
    QCOMPARE(mine->bank(), nullptr);
    QCOMPARE(mine->document(), nullptr);
    QCOMPARE(storedBody(userFolder(), id).value("name").toString(), QString("Theirs"));
}

void TestZuPatchBankCloud::failedOverwriteKeepsTheEdits()
{
    QVERIFY(signIn());
    ZuPatch* patch = saveToCloud("Precious");
    QVERIFY(patch);
    patch->setParameter(kCutoff, 0.875, true);
    QSignalSpy alerts(m_manager, &ZuPatchManager::alert);
    {
        // As a full disk would: nothing more can be written.
        FileSizeLimit limit(1);
        // If the limit had no effect the overwrite would succeed, so this is checked first. The
        // limit ends with the scope, and later writes work again.
        QVERIFY(limit.active());
        QVERIFY(!m_manager->overwrite(patch, "Precious", {}));
    }
    QCOMPARE(alerts.count(), 1);
    QVERIFY(patch->modified());
    QCOMPARE(patch->getParameter(kCutoff).toFloat(), 0.875f);
    // The failed write left the previous revision readable and current.
    QCOMPARE(storedBody(userFolder(), patch->id()).value("parameters").toObject().value("5").toDouble(), 0.625);
    // Revert still goes back to what is stored.
    QCOMPARE(patch->snapshot().value("parameters").toObject().value("5").toDouble(), 0.625);

    // The same call now succeeds, so the failure left nothing behind that blocks later saves.
    QVERIFY(m_manager->overwrite(patch, "Precious", {}));
    QVERIFY(!patch->modified());
    QCOMPARE(storedBody(userFolder(), patch->id()).value("parameters").toObject().value("5").toDouble(), 0.875);
}

void TestZuPatchBankCloud::signOutEmptiesTheBankAndClosesTheDatabase()
{
    QVERIFY(signIn());
    QPointer<ZuPatch> first = saveToCloud("One");
    QPointer<ZuPatch> second = saveToCloud("Two");
    QVERIFY(first && second);
    QCOMPARE(m_manager->patch(), second.data());

    // No events are processed before the checks that follow, so the bank must be emptied and the
    // database closed by the time logout() returns.
    m_users->logout();
    QCOMPARE(m_manager->patch(), m_default);
    QVERIFY(!cloud()->enabled());
    QVERIFY(cloud()->patches().isEmpty());
    QVERIFY(!database()->isOpen());
    QCOMPARE(database()->documentCount(), 0);
    releaseDeferred();
    // Only the objects are destroyed; the documents stay in the account's folder.
    QVERIFY(!first && !second);

    // They are kept for the next sign-in.
    QVERIFY(signIn());
    // Both are built again from the stored documents, so signing out must not have marked them as
    // deleted.
    QCOMPARE(cloud()->patches().size(), 2);
}

void TestZuPatchBankCloud::anotherAccountSeesOnlyItsOwnPatches()
{
    QVERIFY(signIn(kEmail));
    QVERIFY(saveToCloud("Not Yours"));
    // A second sign-in without signing out first.
    QVERIFY(signIn(kOtherEmail));
    QCOMPARE(m_users->user()->id(), userId(kOtherEmail));
    QCOMPARE(database()->userId(), userId(kOtherEmail));
    QVERIFY(cloud()->patches().isEmpty());
    // The first account's patch was current, and it must not go on playing or be saved from under
    // the second account.
    QCOMPARE(m_manager->patch(), m_default);

    ZuPatch* theirs = saveToCloud("Theirs");
    QVERIFY(theirs);
    QCOMPARE(storedBody(userFolder(kOtherEmail), theirs->id()).value("owner").toString(), userId(kOtherEmail));
    // Looks into the first account's folder, to see that the save didn't go to the database opened
    // before.
    QVERIFY(storedBody(userFolder(kEmail), theirs->id()).isEmpty());
}

void TestZuPatchBankCloud::patchTravelsBetweenDevices()
{
    const QJsonObject session = service()->account(kEmail)->meta["sync_gateway"].toObject();
    FakeSyncGateway gateway;
    QVERIFY(gateway.start());
    // The session comes from the account service and is made known to the gateway before anyone
    // connects with it.
    gateway.acceptSession(session["cookie_name"].toString(), session["session_id"].toString(), userId());
    pointAtGateway(m_manager, gateway);

    // The other computer: a home of its own, its own program and sign-in.
    QTemporaryDir otherHome;
    QVERIFY(otherHome.isValid());
    // Declared after the temporary folder, so this and the user manager below are destroyed before
    // the folder is removed.
    FakeController otherController;
    ZuPatchManager* other = nullptr;
    ZuUserManager otherUsers;
    {
        // The other HOME has to last from the construction of the manager until its database is
        // open. After that the database stays where it is, as the path check below confirms, and
        // HOME can change back.
        AtHome there(otherHome.path());
        other = new ZuPatchManager(&otherController);
        makeDefaultPatch(other);
        pointAtGateway(other, gateway);
        connect(&otherUsers, &ZuUserManager::userChanged, other, &ZuPatchManager::userChanged);
        QSignalSpy signedIn(&otherUsers, &ZuUserManager::userChanged);
        otherUsers.signin(kEmail, kPassword);
        QVERIFY(signedIn.wait(10000));
    }
    auto* otherCloud = qobject_cast<ZuPatchBankCloud*>(other->findBank("Cloud"));
    QVERIFY(otherCloud->database()->isOpen());
    QVERIFY(otherCloud->database()->databasePath().startsWith(otherHome.path()));
    QVERIFY(signIn());
    // Both sides are online before anything is saved, so the waits below measure the exchange of
    // documents and not the connecting.
    QTRY_COMPARE_WITH_TIMEOUT(database()->status(), int(ZuC4Database::Online), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(otherCloud->database()->status(), int(ZuC4Database::Online), 10000);

    const QByteArray bytes = "the kick of this computer";
    const QString uuid = uuidString();
    writeFile(ZuPatch::resourceFilePath(uuid), bytes);
    ZuPatch* saved = saveToCloud("Travelling", QJsonObject{{"sample", QJsonObject{{"filename", "kick.wav"}, {"uuid", uuid}}}});
    QVERIFY(saved);
    const QString id = saved->id();
    const QString key = saved->resources().value("sample").toObject().value("uuid").toString();

    // Rebuilds replace the patches: each is looked up again by its id.
    QTRY_VERIFY_WITH_TIMEOUT(otherCloud->findPatch(id), 10000);
    QCOMPARE(otherCloud->findPatch(id)->name(), QString("Travelling"));
    QCOMPARE(otherCloud->findPatch(id)->getParameter(kCutoff).toDouble(), 0.625);
    // The attachment is waited for separately, because the patch can be listed before the bytes of
    // its resource have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(otherCloud->findPatch(id)->document()->getAttachment(key), bytes, 10000);
    // It went by way of the gateway's own attachment store.
    QCOMPARE(gateway.blob(ZuBlobStore::keyForBytes(bytes)), bytes);
    {
        // Kept on the other computer, the attachment becomes a file there.
        AtHome there(otherHome.path());
        QVERIFY(other->create(otherCloud->findPatch(id), "Kept There", "Local", {}));
        const QString copied = other->patch()->resources().value("sample").toObject().value("uuid").toString();
        QVERIFY(ZuPatch::isResourceUuid(copied));
        // The file has to lie under the other home; one under the first would mean that the path
        // was worked out with the wrong HOME.
        QVERIFY(ZuPatch::resourceFilePath(copied).startsWith(otherHome.path()));
        QCOMPARE(readFile(ZuPatch::resourceFilePath(copied)), bytes);
    }

    // An edit made there comes back here, its resource still attached.
    {
        AtHome there(otherHome.path());
        ZuPatch* theirs = otherCloud->findPatch(id);
        theirs->setParameter(kResonance, 0.75, true);
        QVERIFY(other->overwrite(theirs, "Travelling", {"lead"}));
    }
    QTRY_COMPARE_WITH_TIMEOUT(cloud()->findPatch(id)->getParameter(kResonance).toDouble(), 0.75, 10000);
    // The key depends on the contents alone, so after a round trip with the same bytes it is
    // unchanged.
    QCOMPARE(cloud()->findPatch(id)->resources().value("sample").toObject().value("uuid").toString(), key);
    QCOMPARE(cloud()->findPatch(id)->document()->getAttachment(key), bytes);
    // Committing the edit on the other side must not attach the same sample a second time.
    QCOMPARE(gateway.attachmentsOf(id).size(), 1);

    // Removed here, it leaves the other computer's bank too.
    QVERIFY(m_manager->remove(cloud()->findPatch(id)));
    // Polled, because the deletion has to pass through the gateway before the other bank is
    // rebuilt.
    QTRY_VERIFY_WITH_TIMEOUT(!otherCloud->findPatch(id), 10000);
    QVERIFY(otherCloud->database()->findDocument(id) == nullptr);

    // Closes the other database while its temporary folder still exists.
    otherUsers.logout();
    QVERIFY(!otherCloud->database()->isOpen());
}

// The moc file has to be included below because classes with Q_OBJECT are defined in this source
// file and not in a header.
KORVO_TEST_MAIN(TestZuPatchBankCloud)
#include "tst_zupatchbankcloud.moc"
