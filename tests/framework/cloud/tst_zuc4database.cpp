/*
 * Tests the local document database on real SQLite files: opening a user's folder, saving and
 * deleting documents, attachments and their blobs, the hand-over to a replicator, and recovery
 * from a damaged, replaced or locked store. Results are read back through the database, the log,
 * Qt signals and the files themselves. Where replication is needed, createFake() is installed as
 * the factory; it records the parameters in the FakeReplicators behind g_fakes, and the tests
 * report through the onStatus callback kept there. init() sets g_fakes before a database exists,
 * and cleanup() deletes the database before clearing it, since the fakes count themselves through
 * that pointer.
 */
#include "KorvoTest.h"

#include "ZuBlobStore.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"
#include "ZuDocumentStore.h"
#include "ZuReplicator.h"
#include "ZuSettings.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>

#include <sqlite3.h>
#include <sys/stat.h>

#include <thread>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zuc4database_fixture {

// Stands in for replication: remembers what the database handed it and
// counts how many are alive.
struct FakeReplicators
{
    // In order of creation. The entries outlive the replicators they were made for, so a test can
    // still report through an old callback.
    QList<ZuReplicatorParameters> created;
    int alive = 0;
};
// The factory is a free function that gets nothing but the parameters, so it finds the running
// test's record here.
FakeReplicators* g_fakes = nullptr;

class FakeReplicator : public ZuReplicator
{
public:
    FakeReplicator() { ++g_fakes->alive; }
    // Needs g_fakes still set, so a fake must be destroyed before cleanup() clears the pointer.
    ~FakeReplicator() override { --g_fakes->alive; }
};

std::unique_ptr<ZuReplicator> createFake(const ZuReplicatorParameters& parameters)
{
    g_fakes->created.append(parameters);
    return std::make_unique<FakeReplicator>();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the members.
QStringList idsOf(const QList<ZuC4Document*>& documents)
{
    QStringList ids;
    for (ZuC4Document* document : documents)
        ids.append(document->id());
    return ids;
}

// A folder that does not exist counts as 0, the same as an empty one.
int blobFileCount(const QString& folder)
{
    return QDir(folder + "/Attachments").entryList(QDir::Files).size();
}

// In nanoseconds, as two writes in one test can fall within the same second. Gives -1 when the
// file cannot be examined.
qint64 modifiedAt(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// With the modification time and size this tells a file written over in place, which keeps its
// inode, from a new file under the same name. Gives 0 when the file cannot be examined.
quint64 inodeOf(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The file system's clock now: the time a write to path gets.
qint64 touchedAt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write("x", 1) != 1)
        return -1;
    // QFile buffers what it writes; closing gets the byte to the file before its time is read.
    file.close();
    return modifiedAt(path);
}

// Reports a status from a thread of its own, as the replicator does.
void reportFromThread(const ZuReplicatorParameters& parameters, ZuReplicatorStatus::Level level)
{
    ZuReplicatorStatus status;
    status.level = level;
    // Joining means the callback has returned before the caller goes on, so tests may check
    // status() on the next line. It also keeps the references the lambda captured valid.
    std::thread([&] { parameters.onStatus(status); }).join();
}

} // namespace zuc4database_fixture
using namespace zuc4database_fixture;

class TestZuC4Database : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensTheUsersFolderOnce();
    void refusesUserIdsThatAreNotAFolderName_data();
    void refusesUserIdsThatAreNotAFolderName();
    void closedDatabaseRefusesEveryOperation();
    void createStoresChannelsAndAppendsOnce();
    void updateMakesANewRevisionWithAHigherSequence();
    void deletionLeavesATombstoneUntilTheNextListing();
    void attachmentOfTheSameBytesIsStoredOnce();
    void sharedBlobOutlivesOneDocumentsAttachment();
    void storedDocumentsDecideWhetherABlobIsUnused();
    void updateAttachmentsAddsAndDropsDescriptors();
    void totalAttachmentSizeCountsListedDocuments();
    void storedTextIsCheckedBeforeThePatchesSeeIt();
    void replicatorGetsTheSessionAndChannel();
    void syncHostComesFromTheSettings_data();
    void syncHostComesFromTheSettings();
    void replicatorStatusReachesTheGuiThread();
    void stoppedReplicatorRestartsAfterASecond();
    void replicationStaysOffForABadHostOrCookie_data();
    void replicationStaysOffForABadHostOrCookie();
    void fileReplacedWhileOpenIsOpenedAgain_data();
    void fileReplacedWhileOpenIsOpenedAgain();
    void damagedStoreIsSetAsideForAFreshOne_data();
    void damagedStoreIsSetAsideForAFreshOne();
    void storeLockedByAnotherProgramReportsTheSave();

private:
    // Opens with fixed arguments that come back in the replicator's parameters and the channel;
    // only the user varies.
    void open(const QString& user = "u1");
    QString userFolder(const QString& user = "u1") const;

    // Owned by the test and deleted in cleanup(). Some tests delete it and make a new one halfway,
    // to see what a fresh start finds on disk.
    ZuC4Database* m_database = nullptr;
    FakeReplicators m_fakes;
};

void TestZuC4Database::initTestCase()
{
    // The same two names are spelled out in userFolder() and in the settings written by
    // syncHostComesFromTheSettings(); they have to stay alike.
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setApplicationName("Korvo");
}

void TestZuC4Database::init()
{
    m_fakes = FakeReplicators();
    g_fakes = &m_fakes;
    // Not opened here, so a test can still install the factory, set the host or prepare a damaged
    // file first.
    m_database = new ZuC4Database;
}

void TestZuC4Database::cleanup()
{
    // Has to come first: the database holds the replicator, and the count below expects its
    // destructor to have run.
    delete m_database;
    m_database = nullptr;
    // The factory is static and would otherwise still be in place for tests that expect no
    // replication.
    ZuReplicator::setFactory(nullptr);
    QCOMPARE(m_fakes.alive, 0);
    g_fakes = nullptr;
    // Removes the whole documents folder, not just the files of one user, so the test program must
    // run with a home of its own.
    QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).removeRecursively();
}

QString TestZuC4Database::userFolder(const QString& user) const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Velmora/Korvo/" + user;
}

void TestZuC4Database::open(const QString& user)
{
    // With these values the gateway path is cloud_sync, the remote database db, the cookie
    // SyncGatewaySession=abc123, and the channel the user and the lower-case application name, as
    // in u1-korvo.
    m_database->openDatabase("db", "cloud_sync", user, "SyncGatewaySession", "abc123", "Korvo");
}

void TestZuC4Database::opensTheUsersFolderOnce()
{
    LogCapture log;
    open();
    QVERIFY(m_database->isOpen());
    QVERIFY(log.contains("Opening production database"));
    QCOMPARE(m_database->channel(), QString("u1-korvo"));
    QCOMPARE(m_database->databasePath(), userFolder());
    QVERIFY(QFileInfo(userFolder() + "/db.sqlite3").isFile());
    // No gateway host is configured here: replication stays off.
    QVERIFY(log.contains("Unable to read remote url wss://:4984/cloud_sync."));
    QCOMPARE(m_database->status(), int(ZuC4Database::Offline));

    // Opening for another user while a database is open changes nothing: the first user stays, and
    // no folder is made for the second.
    open("u2");
    QCOMPARE(m_database->userId(), QString("u1"));
    QCOMPARE(m_database->channel(), QString("u1-korvo"));
    QVERIFY(!QFileInfo::exists(userFolder("u2")));
}

void TestZuC4Database::refusesUserIdsThatAreNotAFolderName_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("empty") << "";
    QTest::newRow("parent") << "..";
    QTest::newRow("climbs out") << "../../outside";
    QTest::newRow("subfolder") << "u1/sub";
    QTest::newRow("absolute") << "/tmp/u1";
    QTest::newRow("backslash") << "u1\\..";
    QTest::newRow("space") << "u 1";
    // A row of its own because the $ of a regular expression also matches before a final newline,
    // so a pattern ending in it would let this id through.
    QTest::newRow("newline") << "u1\n";
    QTest::newRow("dot") << "u.1";
    // A letter by Unicode's rules but not an ASCII one, so a check with QChar::isLetter() would
    // not be enough.
    QTest::newRow("non-ASCII letter") << "ü1";
}

void TestZuC4Database::refusesUserIdsThatAreNotAFolderName()
{
    QFETCH(QString, user);
    LogCapture log;
    open(user);
    QVERIFY(!m_database->isOpen());
    QVERIFY(log.contains("couldn't open database: "));
    // Nothing was created for it anywhere in the test's home.
    QDirIterator it(QDir::homePath(), {"db.sqlite3"}, QDir::Files, QDirIterator::Subdirectories);
    // Searches the whole home folder, since an id such as ../../outside would put the file
    // somewhere other than the user's folder.
    QVERIFY(!it.hasNext());
    // A safe id opens afterwards.
    open("u1_A-9");
    // Covers the kinds of characters that are accepted: letters of both cases, digits, underscore
    // and hyphen. It also shows that a refusal leaves the object usable.
    QVERIFY(m_database->isOpen());
}

void TestZuC4Database::closedDatabaseRefusesEveryOperation()
{
    LogCapture log;
    // Belongs to no database, so the refusals below cannot come from the document being unknown to
    // a list.
    ZuC4Document loose(nullptr, "a");
    QVERIFY(!m_database->createDocument(QJsonObject{{"id", "a"}}));
    QVERIFY(log.contains("Couldn't create document. Database is not open"));
    QVERIFY(!m_database->updateDocument(&loose, QJsonObject()));
    QVERIFY(log.contains("Couldn't update document. Database is not open"));
    QVERIFY(m_database->readDocument(&loose, "1-a").isEmpty());
    QVERIFY(log.contains("Couldn't read document. Database is not open"));
    QVERIFY(m_database->addToBlobStore("x").isEmpty());
    QVERIFY(!m_database->addAttachment(&loose, "r", "x"));
    QVERIFY(m_database->getAttachment(&loose, ZuBlobStore::keyForBytes("x")).isEmpty());
    QSignalSpy model(m_database, &ZuC4Database::modelChanged);
    m_database->getAllDocuments();
    // A listing on a closed database must not announce a change either, or views would refresh for
    // nothing.
    QCOMPARE(model.count(), 0);
    m_database->startReplicator();
    QVERIFY(log.contains("Failed to start replicator. Database is not open."));

    // Closing releases the listed documents and makes it refuse again.
    open();
    // The QPointer turns null when the document is destroyed, which lets the test check the
    // release without touching freed memory.
    QPointer<ZuC4Document> document = m_database->createDocument(QJsonObject{{"id", "a"}});
    m_database->closeDatabase();
    QVERIFY(!m_database->isOpen());
    QCOMPARE(m_database->documentCount(), 0);
    // closeDatabase() leaves the documents to deleteLater(), and the test does not return to the
    // event loop, so the pending deletions are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(document.isNull());
    QVERIFY(!m_database->createDocument(QJsonObject{{"id", "b"}}));
}

void TestZuC4Database::createStoresChannelsAndAppendsOnce()
{
    open();
    QSignalSpy model(m_database, &ZuC4Database::modelChanged);
    ZuC4Document* document = m_database->createDocument(QJsonObject{{"id", "a"}, {"name", "Bass"}});
    QVERIFY(document);
    // Creating announces the new document by itself; no listing is needed for it to show up.
    QCOMPARE(model.count(), 1);
    QCOMPARE(m_database->documents(), QList<ZuC4Document*>{document});
    // The database is the Qt parent and so owns the document; callers must not delete it.
    QCOMPARE(document->parent(), m_database);
    QCOMPARE(document->id(), QString("a"));
    QVERIFY(document->isCurrentRevision());
    // Revision ids begin with a generation number: 1 for a new document, one more with each
    // change.
    QCOMPARE(ZuDocumentStore::generation(document->revision()), 1);
    QCOMPARE(m_database->findDocument("a"), document);
    QVERIFY(!m_database->findDocument("b"));

    const QJsonObject stored = m_database->readDocument(document, document->revision());
    QCOMPARE(stored.value("name").toString(), QString("Bass"));
    // The data passed in had no channels. They are added on saving, and the gateway's documents in
    // the sync tests are routed by the same field.
    QCOMPARE(stored.value("channels").toArray(), QJsonArray{"u1-korvo"});
    QCOMPARE(document->data(), stored);

    LogCapture log;
    // A second document with the same id is refused with a null pointer, and neither the list, the
    // signal count nor the stored body may change.
    QVERIFY(!m_database->createDocument(QJsonObject{{"id", "a"}, {"name", "Other"}}));
    QVERIFY(log.contains("Unable to create a new document, docId = a: "));
    QCOMPARE(model.count(), 1);
    QCOMPARE(m_database->documentCount(), 1);
    QCOMPARE(m_database->readDocument(document, document->revision()).value("name").toString(), QString("Bass"));
}

void TestZuC4Database::updateMakesANewRevisionWithAHigherSequence()
{
    open();
    ZuC4Document* document = m_database->createDocument(QJsonObject{{"id", "a"}, {"name", "One"}});
    const QString first = document->revision();
    // Read before the update, because the same document object is changed in place and then
    // reports the new number.
    const quint64 sequence = document->sequenceNumber();
    QSignalSpy revision(document, &ZuC4Document::revisionChanged);

    QVERIFY(m_database->updateDocument(document, QJsonObject{{"id", "a"}, {"name", "Two"}}));
    QCOMPARE(revision.count(), 1);
    QCOMPARE(ZuDocumentStore::generation(document->revision()), 2);
    QVERIFY(document->revision() != first);
    QVERIFY(document->sequenceNumber() > sequence);
    QVERIFY(document->isCurrentRevision());
    const QJsonObject stored = m_database->readDocument(document, document->revision());
    QCOMPARE(stored.value("name").toString(), QString("Two"));
    // The new data replaces the old body whole and left out the channels, so they must have been
    // put in again by the update.
    QCOMPARE(stored.value("channels").toArray(), QJsonArray{"u1-korvo"});

    // Reopened, the list shows the new revision.
    m_database->closeDatabase();
    // A new session starts with no documents in the list; getAllDocuments() fills it from the
    // file.
    open();
    m_database->getAllDocuments();
    QCOMPARE(m_database->documentCount(), 1);
    ZuC4Document* listed = m_database->documents().first();
    QCOMPARE(listed->data().value("name").toString(), QString("Two"));
    // The old object is scheduled for deletion but still there, as no event loop has run since
    // closeDatabase(). Keep anything that handles events away from the lines between.
    QCOMPARE(listed->sequenceNumber(), document->sequenceNumber());
}

void TestZuC4Database::deletionLeavesATombstoneUntilTheNextListing()
{
    open();
    // Created out of order, so the sorted result further down shows that the listing orders by id.
    for (const char* id : {"c", "a", "b"})
        QVERIFY(m_database->createDocument(QJsonObject{{"id", id}}));
    QPointer<ZuC4Document> a = m_database->findDocument("a");
    QVERIFY(m_database->deleteDocument(a));
    // The deleted document stays in the list, so views that hold its pointer are not left with a
    // dead one before the next listing.
    QCOMPARE(m_database->documentCount(), 3);
    // A deletion is a revision like any other: generation 2 follows the 1 of the creation.
    QCOMPARE(ZuDocumentStore::generation(a->revision()), 2);

    QSignalSpy model(m_database, &ZuC4Database::modelChanged);
    m_database->getAllDocuments();
    QCOMPARE(model.count(), 1);
    // The listing leaves the tombstone out and signals once for the whole list, not once for each
    // document.
    QCOMPARE(idsOf(m_database->documents()), (QStringList{"b", "c"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(a.isNull());

    // The id can be used again.
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "a"}}));
    m_database->getAllDocuments();
    QCOMPARE(idsOf(m_database->documents()), (QStringList{"a", "b", "c"}));
}

void TestZuC4Database::attachmentOfTheSameBytesIsStoredOnce()
{
    open();
    ZuC4Document* document = m_database->createDocument(QJsonObject{{"id", "a"}});
    QVERIFY(m_database->addAttachment(document, "r1", "wave bytes"));
    // The same id with the same bytes must change neither the number of entries nor the number of
    // blob files.
    QVERIFY(m_database->addAttachment(document, "r1", "wave bytes"));
    const QJsonArray attached = document->data().value("attached").toArray();
    QCOMPARE(attached.size(), 1);
    const QJsonObject entry = attached.first().toObject();
    const QString key = ZuBlobStore::keyForBytes("wave bytes");
    // The length is that of the bytes, 4 + 1 + 5 = 10 for "wave bytes", and the type is worked out
    // from the content.
    QCOMPARE(entry, (QJsonObject{{"@type", "blob"}, {"id", "r1"}, {"digest", key}, {"length", 10},
                                 {"content_type", "text/plain"}}));
    QCOMPARE(blobFileCount(userFolder()), 1);
    QCOMPARE(m_database->readDocument(document, document->revision()).value("attached").toArray(), attached);

    QCOMPARE(m_database->getAttachment(document, key), QByteArray("wave bytes"));
    QCOMPARE(document->getAttachment(key), QByteArray("wave bytes"));
    // A blob that exists but that this document does not list stays out of reach.
    const QString other = m_database->addToBlobStore("someone else's");
    QCOMPARE(other, ZuBlobStore::keyForBytes("someone else's"));
    // Knowing a key is not enough: the document's own attached list decides what can be read
    // through it.
    QVERIFY(m_database->getAttachment(document, other).isEmpty());
}

void TestZuC4Database::sharedBlobOutlivesOneDocumentsAttachment()
{
    open();
    ZuC4Document* a = m_database->createDocument(QJsonObject{{"id", "a"}});
    ZuC4Document* b = m_database->createDocument(QJsonObject{{"id", "b"}});
    QVERIFY(m_database->addAttachment(a, "ra", "shared"));
    QVERIFY(m_database->addAttachment(b, "rb", "shared"));
    // Both entries lead to this one key, since it is computed from the bytes alone, whatever the
    // id of the attachment.
    const QString key = ZuBlobStore::keyForBytes("shared");

    LogCapture log;
    QVERIFY(m_database->deleteAttachment(a, "ra"));
    QVERIFY(log.contains("Attachment is still being used. It will not be removed from blob store"));
    QVERIFY(a->data().value("attached").toArray().isEmpty());
    QVERIFY(m_database->readDocument(a, a->revision()).value("attached").toArray().isEmpty());
    // The entry is gone from a, in memory and in the store, while b still reads the bytes from the
    // shared file.
    QCOMPARE(m_database->getAttachment(b, key), QByteArray("shared"));

    log.clear();
    QVERIFY(m_database->deleteAttachment(b, "rb"));
    QVERIFY(log.contains("Attachment is not being used elsewhere besides on this document. Removing from blob store"));
    // With the last entry gone the file goes too; a blob left behind would have no document
    // leading to it.
    QCOMPARE(blobFileCount(userFolder()), 0);

    // An id no entry has rewrites the document unchanged.
    const QString before = a->revision();
    QVERIFY(m_database->deleteAttachment(a, "missing"));
    // The call succeeds and writes a new revision even though nothing was taken out.
    QVERIFY(a->revision() != before);
}

void TestZuC4Database::storedDocumentsDecideWhetherABlobIsUnused()
{
    open();
    ZuC4Document* a = m_database->createDocument(QJsonObject{{"id", "a"}});
    ZuC4Document* b = m_database->createDocument(QJsonObject{{"id", "b"}});
    QVERIFY(m_database->addAttachment(a, "ra", "shared"));
    QVERIFY(m_database->addAttachment(b, "rb", "shared"));
    // The list's copy of b no longer shows the attachment; the stored b does.
    b->setData(QJsonObject{{"id", "b"}});

    LogCapture log;
    QVERIFY(m_database->deleteAttachment(a, "ra"));
    QVERIFY(log.contains("Attachment is still being used"));
    // Had the list been asked instead of the store, the blob would be gone and the stored b would
    // point to nothing.
    QCOMPARE(blobFileCount(userFolder()), 1);

    // A deleted document holds no blob.
    m_database->getAllDocuments();
    // Fetched again because the listing rebuilds the documents, and the old pointer may be about
    // to be deleted.
    b = m_database->findDocument("b");
    QVERIFY(m_database->deleteDocument(b));
    // Neither document names the key any longer: a is written without it and b is a tombstone, so
    // handing it in as removed deletes the file.
    QVERIFY(m_database->updateAttachments(m_database->findDocument("a"), QJsonObject{{"id", "a"}}, {},
                                          {ZuBlobStore::keyForBytes("shared")}));
    QCOMPARE(blobFileCount(userFolder()), 0);
}

void TestZuC4Database::updateAttachmentsAddsAndDropsDescriptors()
{
    open();
    ZuC4Document* document = m_database->createDocument(QJsonObject{{"id", "a"}});
    const QString one = m_database->addToBlobStore("one");
    const QString three = m_database->addToBlobStore("three");
    // A well-formed key whose bytes are not in the store, as against the malformed one in the call
    // below.
    const QString unknown = ZuBlobStore::keyForBytes("never stored");

    QJsonObject data{{"id", "a"}, {"name", "Keys"}};
    // Of the five keys two remain: the second "one" is a duplicate, the unknown key has no blob,
    // and the last is not a valid key. The call still succeeds.
    QVERIFY(m_database->updateAttachments(document, data, {one, three, one, unknown, "sha1-../../x"}, {}));
    QJsonArray attached = document->data().value("attached").toArray();
    QCOMPARE(attached.size(), 2);
    QCOMPARE(attached.at(0).toObject(),
             (QJsonObject{{"@type", "blob"}, {"digest", one}, {"length", 3}, {"content_type", "text/plain"}}));
    // The length comes from the stored blob, 5 bytes for "three", as the caller passes keys alone.
    QCOMPARE(attached.at(1).toObject().value("length").toInt(), 5);
    QCOMPARE(document->data().value("channels").toArray(), QJsonArray{"u1-korvo"});
    QCOMPARE(m_database->readDocument(document, document->revision()), document->data());

    // Removed keys leave "attached", and their unused blobs go after the write.
    QVERIFY(document->updateAttachments(document->data(), {}, {one}));
    attached = document->data().value("attached").toArray();
    QCOMPARE(attached.size(), 1);
    QCOMPARE(attached.first().toObject().value("digest").toString(), three);
    // Storing the same bytes again gives the same key and no second file, so the count of 1 below
    // means that "one" is gone and "three" is there once.
    QCOMPARE(m_database->addToBlobStore("three"), three);
    QCOMPARE(blobFileCount(userFolder()), 1);

    // Removing and adding one key keeps it.
    QVERIFY(document->updateAttachments(document->data(), {three}, {three}));
    QCOMPARE(document->data().value("attached").toArray().size(), 1);
    QCOMPARE(blobFileCount(userFolder()), 1);

    // The entries updateAttachments writes carry no id: their digest names them.
    QVERIFY(document->deleteAttachment(three));
    QVERIFY(document->data().value("attached").toArray().isEmpty());
    QCOMPARE(blobFileCount(userFolder()), 0);
}

void TestZuC4Database::totalAttachmentSizeCountsListedDocuments()
{
    open();
    ZuC4Document* a = m_database->createDocument(QJsonObject{{"id", "a"}});
    ZuC4Document* b = m_database->createDocument(QJsonObject{{"id", "b"}});
    ZuC4Document* c = m_database->createDocument(QJsonObject{{"id", "c"}});
    QVERIFY(m_database->addAttachment(a, "1", "12345"));
    QVERIFY(m_database->addAttachment(a, "2", "12"));
    QVERIFY(m_database->addAttachment(b, "1", "1234567"));
    QVERIFY(m_database->addAttachment(c, "1", "123456789"));
    // The size of a single document follows its data at once; the total over the database is a
    // different matter, as below.
    QCOMPARE(c->attachmentsSize(), 9);
    QVERIFY(m_database->deleteDocument(c));
    // The total is worked out by getAllDocuments(), which has not run yet, so the 14 bytes of a
    // and b do not show either.
    QCOMPARE(m_database->totalAttachmentSize(), 0);

    m_database->getAllDocuments();
    QCOMPARE(m_database->documentCount(), 2);
    // 5 + 2 for a and 7 for b; the 9 bytes of the deleted c are left out.
    QCOMPARE(m_database->totalAttachmentSize(), 14);
    QCOMPARE(ZuC4Document().attachmentsSize(), 0);
}

void TestZuC4Database::storedTextIsCheckedBeforeThePatchesSeeIt()
{
    open();
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "good"}}));
    {
        // Bodies as another device might have sent them.
        ZuDocumentStore raw;
        QVERIFY(raw.open(userFolder()));
        QVERIFY(raw.beginTransaction());
        // Valid JSON, but an array where a document has to be an object.
        QVERIFY(raw.create("array", "[1, 2]", 0).isValid());
        // Cut off in the middle, so it does not parse at all.
        QVERIFY(raw.create("broken", "{\"id\": ", 0).isValid());
        QVERIFY(raw.create("renamed", R"({"id": "good", "name": "Impostor"})", 0).isValid());
        // The digest is used to find a file in the blob folder; this one would climb out of it to
        // the database itself if it were taken as a path.
        QVERIFY(raw.create("escape", R"({"id": "escape", "attached": [{"digest": "sha1-../../../db.sqlite3"}],
                                        "resources": {"1": {"uuid": "sha1-../../../db.sqlite3"}}})",
                           0)
                    .isValid());
        QVERIFY(raw.endTransaction(true));
    }

    LogCapture log;
    m_database->getAllDocuments();
    // The two unreadable bodies are left out and logged, and they do not stop the rest from being
    // listed.
    QCOMPARE(idsOf(m_database->documents()), (QStringList{"escape", "good", "renamed"}));
    QVERIFY(log.contains("Unable to get body from revision, docId = array"));
    QVERIFY(log.contains("Unable to get body from revision, docId = broken"));
    QVERIFY(log.contains("Unable get document from enumerator: "));
    // A body cannot claim another document's id.
    QCOMPARE(m_database->findDocument("renamed")->data().value("id").toString(), QString("renamed"));
    ZuC4Document* escape = m_database->findDocument("escape");
    QVERIFY(escape->getAttachment("sha1-../../../db.sqlite3").isEmpty());
    escape->deleteAttachment("sha1-../../../db.sqlite3");
    // Deleting the attachment looks for an unused blob to remove, and the database file must not
    // be what it finds.
    QVERIFY(QFileInfo::exists(userFolder() + "/db.sqlite3"));
    m_database->getAllDocuments();
    QCOMPARE(m_database->documentCount(), 3);
}

void TestZuC4Database::replicatorGetsTheSessionAndChannel()
{
    // Both this and the host have to be set before open(), which starts replication itself.
    ZuReplicator::setFactory(&createFake);
    m_database->setSyncHost("gateway.test");
    open();
    QCOMPARE(m_fakes.created.size(), 1);
    QCOMPARE(m_fakes.alive, 1);
    const ZuReplicatorParameters& parameters = m_fakes.created.first();
    // The cloud_sync argument becomes the path of the address, while db travels apart as the name
    // of the remote database.
    QCOMPARE(parameters.url, QUrl("wss://gateway.test:4984/cloud_sync"));
    QCOMPARE(parameters.remoteDatabaseName, QString("db"));
    QCOMPARE(parameters.options.toObject(), (QJsonObject{{"auth", QJsonObject{{"type", "Session"}}},
                                                          {"channels", QJsonArray{"u1-korvo"}},
                                                          {"cookies", "SyncGatewaySession=abc123"}}));
    // One replicator at a time; closing ends it.
    m_database->startReplicator();
    // Starting again while one is running makes no second replicator.
    QCOMPARE(m_fakes.created.size(), 1);
    m_database->closeDatabase();
    QCOMPARE(m_fakes.alive, 0);
}

void TestZuC4Database::syncHostComesFromTheSettings_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QUrl>("url");
    // Plain ws only to this machine: elsewhere the cookie goes over TLS.
    QTest::newRow("remote host") << "sync.example.org" << QUrl("wss://sync.example.org:4984/cloud_sync");
    QTest::newRow("loopback") << "127.0.0.1" << QUrl("ws://127.0.0.1:4984/cloud_sync");
    QTest::newRow("localhost") << "localhost" << QUrl("ws://localhost:4984/cloud_sync");
    // Spaces around the setting, easily picked up when it is typed or pasted, are taken off and
    // not treated as a bad host.
    QTest::newRow("trimmed") << "  sync.example.org " << QUrl("wss://sync.example.org:4984/cloud_sync");
}

void TestZuC4Database::syncHostComesFromTheSettings()
{
    QFETCH(QString, setting);
    QFETCH(QUrl, url);
    // No setSyncHost() here, so the stored setting is the only place the host can come from.
    ZuSettings(nullptr, "Velmora", "Korvo").setValue(ZuC4Database::kSyncHostKey, setting);
    ZuReplicator::setFactory(&createFake);
    open();
    // Cleared before the checks, because a failing QCOMPARE returns at once and would leave the
    // host behind for later tests.
    ZuSettings(nullptr, "Velmora", "Korvo").setValue(ZuC4Database::kSyncHostKey, QString());
    QCOMPARE(m_fakes.created.size(), 1);
    QCOMPARE(m_fakes.created.first().url, url);
}

void TestZuC4Database::replicatorStatusReachesTheGuiThread()
{
    ZuReplicator::setFactory(&createFake);
    m_database->setSyncHost("gateway.test");
    open();
    m_database->createDocument(QJsonObject{{"id", "a"}});
    QSignalSpy status(m_database, &ZuC4Database::statusChanged);
    QSignalSpy model(m_database, &ZuC4Database::modelChanged);
    LogCapture log;

    // A copy, so the callback stays usable whatever happens to the list of created replicators.
    const ZuReplicatorParameters parameters = m_fakes.created.first();
    // The levels carry over by name except Idle, which the database shows as Online.
    const QList<QPair<ZuReplicatorStatus::Level, ZuC4Database::Status>> steps{
        {ZuReplicatorStatus::Connecting, ZuC4Database::Connecting},
        {ZuReplicatorStatus::Busy, ZuC4Database::Busy},
        {ZuReplicatorStatus::Idle, ZuC4Database::Online},
        {ZuReplicatorStatus::Offline, ZuC4Database::Offline}};
    for (const auto& step : steps) {
        reportFromThread(parameters, step.first);
        // The value changes during the callback itself, while the signals wait for the event loop
        // of the GUI thread.
        QCOMPARE(m_database->status(), int(step.second));
    }
    QVERIFY(log.contains("replicator: connecting"));
    QVERIFY(log.contains("replicator: idle"));
    // The signals and the listing after idle arrive through the event loop.
    QTRY_COMPARE(status.count(), 4);
    // Four reports but one listing: only reaching idle reads the documents again, as that is when
    // pulled changes are complete.
    QTRY_COMPARE(model.count(), 1);
    QCOMPARE(m_database->documentCount(), 1);

    ZuReplicatorStatus failed;
    failed.level = ZuReplicatorStatus::Offline;
    failed.errorCode = 2;
    failed.errorMessage = "connection refused";
    // The level was Offline already, so what counts here is that the error text is logged.
    std::thread([&] { parameters.onStatus(failed); }).join();
    QVERIFY(log.contains("Replication error occured, aborted \"connection refused\""));
}

void TestZuC4Database::stoppedReplicatorRestartsAfterASecond()
{
    ZuReplicator::setFactory(&createFake);
    m_database->setSyncHost("gateway.test");
    open();
    QElapsedTimer clock;
    clock.start();
    // Reported twice on purpose: a second stop while a restart is pending must not bring a second
    // replicator.
    reportFromThread(m_fakes.created.first(), ZuReplicatorStatus::Stopped);
    reportFromThread(m_fakes.created.first(), ZuReplicatorStatus::Stopped);
    QCOMPARE(m_database->status(), int(ZuC4Database::Stopped));
    QTRY_COMPARE_WITH_TIMEOUT(m_fakes.created.size(), 2, 5000);
    // A little under the second, which leaves room for the accuracy of the timer.
    QVERIFY(clock.elapsed() >= 900);
    // The stopped replicator was destroyed when its successor was made, not kept beside it.
    QCOMPARE(m_fakes.alive, 1);
    // Two stops, one restart.
    QTest::qWait(1200);
    QCOMPARE(m_fakes.created.size(), 2);

    // No restart once the database is closed.
    reportFromThread(m_fakes.created.last(), ZuReplicatorStatus::Stopped);
    // Closing has to cancel the restart that the stop has just set going; otherwise a replicator
    // would start for a closed database.
    m_database->closeDatabase();
    QTest::qWait(1200);
    QCOMPARE(m_fakes.created.size(), 2);
    QCOMPARE(m_database->status(), int(ZuC4Database::Offline));
}

void TestZuC4Database::replicationStaysOffForABadHostOrCookie_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<QString>("message");

    QTest::newRow("no host") << "" << "abc" << "Unable to read remote url wss://:4984/cloud_sync.";
    QTest::newRow("space") << "bad host" << "abc" << "Unable to read remote url wss://bad host:4984/cloud_sync.";
    QTest::newRow("path") << "evil.test/x?" << "abc" << "Unable to read remote url wss://evil.test/x?:4984/cloud_sync.";
    QTest::newRow("user") << "me@evil.test" << "abc" << "Unable to read remote url wss://me@evil.test:4984/cloud_sync.";
    // The port is fixed by the program, so a host that brings its own is refused and not read as
    // host and port.
    QTest::newRow("port") << "evil.test:80" << "abc" << "Unable to read remote url wss://evil.test:80:4984/cloud_sync.";
    // A line break would end the Cookie header and let the rest of the value pass as a header of
    // its own.
    QTest::newRow("header in the cookie") << "gateway.test" << "abc\r\nX-Other: 1" << "is not a cookie";
    // A semicolon separates cookies in the header, so this value would add another one.
    QTest::newRow("second cookie") << "gateway.test" << "abc; admin=1" << "is not a cookie";
}

void TestZuC4Database::replicationStaysOffForABadHostOrCookie()
{
    QFETCH(QString, host);
    QFETCH(QString, cookie);
    QFETCH(QString, message);
    ZuReplicator::setFactory(&createFake);
    m_database->setSyncHost(host);
    LogCapture log;
    m_database->openDatabase("db", "cloud_sync", "u1", "SyncGatewaySession", cookie, "Korvo");
    // A bad host or cookie costs the replication alone; the local documents remain available.
    QVERIFY(m_database->isOpen());
    QVERIFY2(log.contains(message), qPrintable(log.lines().join('\n')));
    QCOMPARE(m_fakes.created.size(), 0);
    QCOMPARE(m_database->status(), int(ZuC4Database::Offline));
}

// A sync tool, a backup restore or the musician: the file goes, another
// takes its place, or other bytes are written over it in place (same inode),
// while the program runs. Every save reported done is there when the
// database is opened again.
void TestZuC4Database::fileReplacedWhileOpenIsOpenedAgain_data()
{
    QTest::addColumn<QString>("change");
    // How many alerts the first save after the change may raise; later saves must add none.
    QTest::addColumn<int>("alertCount");
    QTest::newRow("deleted") << "delete" << 1;
    QTest::newRow("replaced by an older copy") << "older copy" << 1;
    QTest::newRow("replaced by an empty file") << "empty" << 1;
    // The fresh file's damage is reported as well.
    QTest::newRow("zeros written over it") << "zeros in place" << 2;
    QTest::newRow("an older copy written over it") << "older copy in place" << 1;
}

void TestZuC4Database::fileReplacedWhileOpenIsOpenedAgain()
{
    QFETCH(QString, change);
    QFETCH(int, alertCount);
    open();
    const QString file = userFolder() + "/db.sqlite3";
    const QString copy = userFolder() + "/copy.sqlite3";
    // Taken while the store has no documents, so in the older-copy cases neither "big" nor "a" is
    // in the file that comes back.
    QVERIFY(QFile::copy(file, copy));
    // Large enough to be folded from the log into the file: the older copy
    // now differs from the file in its pages.
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "big"}, {"text", QString(5 * 1024 * 1024, 'x')}}));
    // By default SQLite folds its log into the file at about 1000 pages, some 4 MB with pages of
    // 4096 bytes, which the 5 MiB text exceeds.
    QVERIFY(QFileInfo(file).size() > 5 * 1024 * 1024);
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "a"}, {"name", "one"}}));
    // Set up after the first saves, so the alerts counted are those that follow the change to the
    // file.
    QSignalSpy alerts(m_database, &ZuC4Database::alert);

    if (change == "delete") {
        QVERIFY(QFile::remove(file));
    } else if (change.endsWith("in place")) {
        // As a tool does it, after the file's last write: the file system's
        // clock has moved past it.
        const QString probe = userFolder() + "/probe";
        QTRY_VERIFY(touchedAt(probe) > modifiedAt(file));
        QByteArray bytes;
        if (change == "zeros in place") {
            // As long as the file it goes over, so neither the size nor the inode gives the change
            // away; the modification time still can.
            bytes = QByteArray(int(QFileInfo(file).size()), '\0');
        } else {
            QFile older(copy);
            QVERIFY(older.open(QIODevice::ReadOnly));
            bytes = older.readAll();
        }
        const quint64 inode = inodeOf(file);
        QFile target(file);
        QVERIFY(target.open(QIODevice::WriteOnly | (change == "zeros in place" ? QIODevice::ExistingOnly
                                                                                 : QIODevice::Truncate)));
        QCOMPARE(target.write(bytes), qint64(bytes.size()));
        target.close();
        // Confirms that the bytes went into the existing file and the case is not just another
        // replacement.
        QCOMPARE(inodeOf(file), inode);
    } else {
        if (change == "empty") {
            QFile empty(copy);
            // Opening with Truncate is enough to empty the copy; nothing needs to be written.
            QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        // The system call puts the copy in place of the existing file in one step, whereas
        // QFile::rename() refuses a target that exists.
        QVERIFY(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()) == 0);
    }

    // This save has to notice the change, open a store again and still go through. The document
    // "a" is in memory, so it can be written even if the new file lacks it.
    QVERIFY(m_database->updateDocument(m_database->findDocument("a"), QJsonObject{{"id", "a"}, {"name", "two"}}));
    QCOMPARE(alerts.count(), alertCount);
    QVERIFY2(alerts.last().first().toString().contains("deleted or replaced"),
             qPrintable(alerts.last().first().toString()));
    // From here saves go to the reopened store, both for a new document and for one carried over,
    // without another alert.
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "c"}, {"name", "new"}}));
    QVERIFY(m_database->updateDocument(m_database->findDocument("a"), QJsonObject{{"id", "a"}, {"name", "three"}}));
    QCOMPARE(alerts.count(), alertCount);

    // A fresh object has nothing in memory, so what it lists must have come from the file now in
    // place.
    delete m_database;
    m_database = new ZuC4Database;
    open();
    m_database->getAllDocuments();
    // "big" is missing because it was lost with the old file and not saved since; "a" and "c" are
    // the ones whose saves were reported done afterwards.
    QCOMPARE(idsOf(m_database->documents()), (QStringList{"a", "c"}));
    QCOMPARE(m_database->findDocument("a")->data().value("name").toString(), QString("three"));
}

// Whatever damaged the file, the musician hears why, the file stays for
// inspection, and the bank works again on a fresh store.
void TestZuC4Database::damagedStoreIsSetAsideForAFreshOne_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zeroed") << "zeroed" << "not a database";
    QTest::newRow("text") << "text" << "not a database";
    // The file still begins like a database, so the damage shows in its structure and SQLite gives
    // another reason than for the rows above.
    QTest::newRow("truncated") << "truncated" << "malformed";
    QTest::newRow("a folder in its place") << "folder" << "is not a file";
}

void TestZuC4Database::damagedStoreIsSetAsideForAFreshOne()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QString file = userFolder() + "/db.sqlite3";
    QByteArray bytes;
    if (damage == "truncated") {
        open();
        for (int i = 0; i < 200; ++i)
            QVERIFY(m_database->createDocument(QJsonObject{{"id", QString::number(i)}, {"text", QString(200, 'x')}}));
        // Deleting the database closes it, and SQLite folds its log into the file when the last
        // connection closes. Cutting the file before that would leave pages in the log.
        delete m_database;
        m_database = new ZuC4Database;
        QFile whole(file);
        QVERIFY(whole.open(QIODevice::ReadWrite));
        // Makes sure that cutting to two pages really loses some of the file.
        QVERIFY(whole.size() > 3 * 4096);
        // The first 2 * 4096 = 8192 bytes are what the cut leaves, kept here to compare with the
        // file set aside.
        bytes = whole.read(2 * 4096);
        QVERIFY(whole.resize(2 * 4096));
    } else if (damage == "folder") {
        QVERIFY(QDir().mkpath(file));
    } else {
        bytes = damage == "zeroed" ? QByteArray(8192, '\0') : QByteArray("these are not the pages you want\n").repeated(50);
        // No database has been opened in this case, so the user's folder does not exist yet.
        QVERIFY(QDir().mkpath(userFolder()));
        QFile broken(file);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write(bytes);
    }

    LogCapture log;
    // The alert is raised during open(), so the spy has to be listening before it.
    QSignalSpy alerts(m_database, &ZuC4Database::alert);
    open();
    QVERIFY(m_database->isOpen());
    QCOMPARE(alerts.count(), 1);
    const QString message = alerts.first().first().toString();
    // The message must give both the cause and where the old file went, so the musician can find
    // it.
    QVERIFY2(message.contains(reason) && message.contains("kept as"), qPrintable(message));

    // AllEntries, because in the folder case the thing set aside is a directory.
    const QStringList kept = QDir(userFolder()).entryList({"db.sqlite3.damaged-*"}, QDir::AllEntries);
    QCOMPARE(kept.size(), 1);
    QVERIFY(message.contains(kept.first()));
    if (damage == "folder") {
        QVERIFY(QFileInfo(userFolder() + "/" + kept.first()).isDir());
    } else {
        QFile aside(userFolder() + "/" + kept.first());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // Byte for byte the damaged content: setting it aside must not repair, cut or rewrite it.
        QCOMPARE(aside.readAll(), bytes);
    }
    QVERIFY(QFileInfo(file).isFile());
    QVERIFY(m_database->createDocument(QJsonObject{{"id", "after"}}));
}

// Another program holds the write lock: the save says it was not made,
// quickly, and goes through once the other lets go.
void TestZuC4Database::storeLockedByAnotherProgramReportsTheSave()
{
    open();
    ZuC4Document* document = m_database->createDocument(QJsonObject{{"id", "a"}, {"name", "one"}});
    QVERIFY(document);
    // A second connection to the same file stands in for the other program, as SQLite's locks hold
    // between connections.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(userFolder() + "/db.sqlite3").constData(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    QSignalSpy alerts(m_database, &ZuC4Database::alert);
    QElapsedTimer clock;
    clock.start();
    // The failed save returns false and raises one alert, so the change is not mistaken for
    // stored.
    QVERIFY(!m_database->updateDocument(document, QJsonObject{{"id", "a"}, {"name", "two"}}));
    qInfo("a save against a locked store returned after %lld ms", clock.elapsed());
    QCOMPARE(alerts.count(), 1);
    QVERIFY2(alerts.first().first().toString().contains("in use by another program"),
             qPrintable(alerts.first().first().toString()));

    QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // The same document object is still good for a second try, and the success adds no alert.
    QVERIFY(m_database->updateDocument(document, QJsonObject{{"id", "a"}, {"name", "two"}}));
    QCOMPARE(alerts.count(), 1);
}

KORVO_TEST_MAIN(TestZuC4Database)
#include "tst_zuc4database.moc"
