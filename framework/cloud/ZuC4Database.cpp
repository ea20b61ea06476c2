/*
 * Keeps one user's patches as JSON documents in a local store, with attachments in a blob folder
 * beside it, and runs a replicator that exchanges both with the sync gateway. Opening settles the
 * user's folder and channel, opens the store and then starts the replicator. Writes begin in
 * beginWrite, which notices a replaced file, and the in-memory objects take their new revision
 * only after the commit. The replicator holds pointers to the same store and blobs, so it is
 * stopped before the store closes. Its status reports set the public status, reload the list at
 * idle and time the restart after a stop.
 */
#include "ZuC4Database.h"

#include "ZuBlipReplicator.h"
#include "ZuC4Document.h"
#include "ZuOptionsEncoder.h"
#include "ZuReplicator.h"
#include "ZuServiceConfig.h"
#include "ZuSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <limits>

namespace {

// Bounds of the wait before a restart. Doubling from 1 s gives 2, 4, 8 and so on up to 256 s; the
// next step would be 512 s and is cut to 300 s, where it stays.
constexpr int kRestartDelayMs = 1000;
constexpr int kMaxRestartDelayMs = 5 * 60 * 1000;

// The replicator is installed by the first database of the process.
bool replicatorInstalled = false;

bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// The data pointer is the address of m_documents, put there by model(), so the cast here and in
// listAt must change together with the type of that list.
int listCount(QQmlListProperty<ZuC4Document>* list)
{
    return static_cast<QList<ZuC4Document*>*>(list->data)->size();
}

// value() gives a null pointer for an index out of range, where at() would assert.
ZuC4Document* listAt(QQmlListProperty<ZuC4Document>* list, int index)
{
    return static_cast<QList<ZuC4Document*>*>(list->data)->value(index);
}

// An empty object becomes the two bytes {}, so a body written here is not an empty byte array;
// readDocument relies on that difference.
QByteArray encodeBody(const QJsonObject& data)
{
    return QJsonDocument(data).toJson(QJsonDocument::Compact);
}

// A cookie travels in one request header: a token for the name and
// cookie characters for the value, nothing that could end the header.
bool isSafeCookie(const QString& name, const QString& value)
{
    // The anchor \z is the true end of the text. A plain $ would also match before a final
    // newline, which is just what must not get into a header.
    static const QRegularExpression token("^[!#$%&'*+.^_`|~0-9A-Za-z-]*\\z");
    // The ranges leave out control characters, space, double quote, comma, semicolon, backslash
    // and all beyond ASCII. The equals sign is allowed, as in Base64 padding.
    static const QRegularExpression octets("^[\\x21\\x23-\\x2B\\x2D-\\x3A\\x3C-\\x5B\\x5D-\\x7E]*\\z");
    return token.match(name).hasMatch() && octets.match(value).hasMatch();
}

} // namespace

ZuC4Database::ZuC4Database(QObject* parent)
    : QObject(parent)
{
    if (!replicatorInstalled) {
        replicatorInstalled = true;
        ZuBlipReplicator::install();
    }
    // One stop leads to one restart. A replicator that stops again reports it, and
    // onReplicatorStatus starts the timer anew with its own delay.
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(kRestartDelayMs);
    connect(&m_restartTimer, &QTimer::timeout, this, &ZuC4Database::restartReplicator);
}

ZuC4Database::~ZuC4Database()
{
    // No status call may reach this object once it is gone.
    stopReplicator();
    // The replicator was given a pointer to this store, so the store closes after the replicator
    // is gone.
    m_store.close();
}

// Hands out m_documents itself, not a copy. With only a count and an at function QML can read the
// list but not append to it or clear it; modelChanged tells it to read again.
QQmlListProperty<ZuC4Document> ZuC4Database::model()
{
    return QQmlListProperty<ZuC4Document>(this, &m_documents, &listCount, &listAt);
}

// Takes 1 to 128 letters, digits, underscores or hyphens. An empty id, "..", "a/b" and an id with
// a trailing newline all fail, so the id stays a single folder below the application's own.
bool ZuC4Database::isSafeUserId(const QString& id)
{
    static const QRegularExpression form("^[A-Za-z0-9_-]{1,128}\\z");
    return form.match(id).hasMatch();
}

void ZuC4Database::logError(const QString& text, const QString& message) const
{
    qCritical().noquote() << QString("%0: %1").arg(text, message);
}

// A document carries its channel in its body, so the writing methods insert this array again on
// each write, whatever the caller's data held. It depends on m_channel, which openDatabase sets.
QJsonArray ZuC4Database::channels() const
{
    return QJsonArray{m_channel};
}

// Does nothing while a database is open, even for another user: closeDatabase has to come first. A
// refused id or a store that does not open ends the call before any replicator starts.
void ZuC4Database::openDatabase(const QString& remoteDatabaseName, const QString& urlDatabaseName,
                                const QString& userId, const QString& cookieName, const QString& sessionId,
                                const QString& applicationName)
{
    if (isOpen())
        return;
    // The id comes from the server and names a folder: never a path.
    if (!isSafeUserId(userId)) {
        logError("couldn't open database", QString("the user id \"%1\" is not a plain folder name").arg(userId));
        return;
    }
    m_userId = userId;
    m_remoteDatabaseName = remoteDatabaseName;
    m_urlDatabaseName = urlDatabaseName;
    m_cookieName = cookieName;
    m_sessionId = sessionId;
    // User "u1" with application "Editor" gets the channel "u1-editor". The replicator subscribes
    // to the same name, so documents written under another spelling would not be in the channel it
    // pulls.
    m_channel = QString("%1-%2").arg(userId, applicationName.toLower());

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    m_path = QString("%1/%2/%3/%4")
                 .arg(documents, QCoreApplication::organizationName(), QCoreApplication::applicationName(), userId);
    qDebug() << "Opening production database";
    if (!openStore())
        return;
    // The folder must be set before the replicator starts, as that receives a pointer to m_blobs
    // and reads and writes attachments through it.
    m_blobs.setFolder(m_path + "/Attachments");
    startReplicator();
}

// Returns true with a usable store, either the file found or a new one made in place of a damaged
// one. Each failure alerts the user here, so callers need not. Also used when a replaced file is
// reopened.
bool ZuC4Database::openStore()
{
    if (m_store.open(m_path))
        return true;
    const QString reason = m_store.lastError();
    logError("couldn't open database", reason);
    const QString file = ZuDocumentStore::filePath(m_path);
    // Only damage the store itself found lets the file be moved. After any other failure it stays
    // in place, since its content may be good and a later attempt may open it.
    if (!m_store.foundDamage()) {
        emit alert(tr("The cloud database %1 could not be opened: %2.").arg(file, reason));
        return false;
    }
    // The gateway holds the patches: a fresh store gets them back, and the
    // damaged file stays for whoever wants to look at it.
    const QString suffix = QDateTime::currentDateTimeUtc().toString(".'damaged'-yyyyMMdd-HHmmss");
    // An empty result means the file was not moved. Opening again would then meet the same damaged
    // file, so the method gives up here.
    const QString kept = ZuDocumentStore::setAside(m_path, suffix);
    if (kept.isEmpty()) {
        emit alert(tr("The cloud database %1 is damaged (%2) and could not be moved aside.").arg(file, reason));
        return false;
    }
    if (!m_store.open(m_path)) {
        logError("couldn't open database", m_store.lastError());
        emit alert(tr("The cloud database %1 was damaged (%2) and was kept as %3, but a new one could not be "
                      "made: %4.")
                       .arg(file, reason, kept, m_store.lastError()));
        return false;
    }
    emit alert(tr("The cloud database %1 was damaged (%2). It was kept as %3 and a new one was made; the cloud "
                  "patches come back from the server.")
                   .arg(file, reason, kept));
    return true;
}

// On true a transaction is open, and the caller must finish it with endTransaction. On false
// nothing begun here is left open, and the store's lastError tells why. Without a document, as for
// a creation, the step that restores a missing one is skipped.
bool ZuC4Database::beginWrite(ZuC4Document* document)
{
    // The order of the tests matters: reopening closes the store, which must not happen inside a
    // running transaction, so the file is compared only when none is open.
    if (!m_store.inTransaction() && !m_store.namesOpenFile() && !reopenReplacedStore())
        return false;
    if (!m_store.beginTransaction()) {
        if (m_store.wasLocked())
            emit alert(tr("The cloud database %1 is in use by another program: the change was not saved.")
                           .arg(ZuDocumentStore::filePath(m_path)));
        return false;
    }
    if (document && !m_store.get(document->id()).isValid()) {
        // The file in place does not know the document: its last state
        // goes in first, so the write lands on top of it.
        QJsonObject data = document->data();
        data.insert("channels", channels());
        // After this the document exists, and the get in writeDocument finds it within the same
        // transaction. The new data is then an update of this revision.
        if (!m_store.create(document->id(), encodeBody(data), 0).isValid()) {
            // The rollback keeps the reason of the failure.
            m_store.endTransaction(false);
            return false;
        }
    }
    return true;
}

// Called by beginWrite before its transaction. The reload of the list is queued because it
// releases the document objects, and the write in progress still uses the one it was given.
bool ZuC4Database::reopenReplacedStore()
{
    const QString file = ZuDocumentStore::filePath(m_path);
    logError("the database file was deleted or replaced while open", file);
    // Nothing may write to the old file any longer, the replicator included.
    stopReplicator();
    m_store.close();
    const bool reopened = openStore();
    if (reopened) {
        emit alert(tr("The cloud database %1 was deleted or replaced while in use. It was opened again.").arg(file));
        startReplicator();
    }
    // The list shows what the file in place holds, once this write is done.
    QMetaObject::invokeMethod(this, &ZuC4Database::getAllDocuments, Qt::QueuedConnection);
    return reopened;
}

// The replicator goes first, since it works on the store. If the store does not close, the method
// returns with the list and the status as they were.
void ZuC4Database::closeDatabase()
{
    if (!isOpen())
        return;
    stopReplicator();
    m_restartTimer.stop();
    // The next database opened starts with the short delay, whatever the failures of this one had
    // built up.
    m_restartDelayMs = kRestartDelayMs;
    m_reachedIdle = false;
    if (!m_store.close()) {
        logError("Unable to close database", m_store.lastError());
        return;
    }
    releaseDocuments();
    m_totalAttachmentSize = 0;
    // exchange returns the previous value, so the signal goes out only if the status was not
    // Offline already.
    if (m_status.exchange(Offline) != Offline)
        emit statusChanged();
}

// The list is emptied at once, but the objects live until control returns to the event loop, so
// code further up the call stack that still holds one can finish. Emitting modelChanged is left to
// the caller.
void ZuC4Database::releaseDocuments()
{
    for (ZuC4Document* document : qAsConst(m_documents))
        document->deleteLater();
    m_documents.clear();
}

ZuC4Document* ZuC4Database::findDocument(const QString& id) const
{
    // The newest object wins: a re-created document follows its tombstone.
    for (int i = m_documents.size() - 1; i >= 0; --i) {
        if (m_documents.at(i)->id() == id)
            return m_documents.at(i);
    }
    return nullptr;
}

// The document's id is taken from the "id" member of data. A null result means that nothing was
// added to the list; the reason is in the log.
ZuC4Document* ZuC4Database::createDocument(QJsonObject data)
{
    if (!isOpen()) {
        qDebug() << "Couldn't create document. Database is not open";
        return nullptr;
    }
    data.insert("channels", channels());
    const QString docId = data.value("id").toString();
    if (!beginWrite()) {
        logError(QString("Unable to begin transaction for creating new document, DocId = %0").arg(docId),
                 m_store.lastError());
        return nullptr;
    }
    const ZuStoredDocument stored = m_store.create(docId, encodeBody(data), 0);
    if (!stored.isValid()) {
        logError(QString("Unable to create a new document, docId = %1").arg(docId), m_store.lastError());
        m_store.endTransaction(false);
        return nullptr;
    }
    if (!m_store.endTransaction(true)) {
        logError(QString("Unable to end transaction for creating new document, docId = %0").arg(docId),
                 m_store.lastError());
        return nullptr;
    }
    // The object is made only after the commit, so the list does not show a patch whose creation
    // was rolled back.
    ZuC4Document* document = ZuC4Document::fromC4Document(this, stored);
    m_documents.append(document);
    emit modelChanged();
    return document;
}

// Writes a new revision in both cases: a deletion differs only by its flag. The object's own data
// is not set here; just its revision and sequence follow the write.
bool ZuC4Database::updateDocument(ZuC4Document* document, QJsonObject data, bool deleted)
{
    data.insert("channels", channels());
    if (!isOpen()) {
        qDebug() << "Couldn't update document. Database is not open";
        return false;
    }
    if (!document)
        return false;
    const QString docId = document->id();
    const WriteFailures failures{QString("Unable to start transaction for update, docId = %0").arg(docId),
                                 QString("Unable to get document, docId = %0").arg(docId),
                                 QString("Unable to update, docId = %0").arg(docId),
                                 QString("Unable to end transaction for update, docId = %0").arg(docId)};
    return writeDocument(document, data, deleted ? ZuDocumentStore::Deleted : 0, failures);
}

bool ZuC4Database::updateDocument(ZuC4Document* document, const QJsonObject& data)
{
    return updateDocument(document, data, false);
}

// The empty object gains the channels in updateDocument, so the tombstone's body still names the
// user's channel. The object stays in m_documents until the list is next loaded.
bool ZuC4Database::deleteDocument(ZuC4Document* document)
{
    return updateDocument(document, QJsonObject(), true);
}

// Every failure gives an empty object, which getAllDocuments takes as a sign that there is no
// patch. The document, the revision and the body are looked up in turn so that the log names the
// step that failed.
QJsonObject ZuC4Database::readDocument(ZuC4Document* document, const QString& revision)
{
    if (!isOpen()) {
        qDebug() << "Couldn't read document. Database is not open";
        return QJsonObject();
    }
    if (!document)
        return QJsonObject();
    const QString docId = document->id();
    if (!m_store.get(docId).isValid()) {
        logError(QString("Unable to get document, docId = %0").arg(docId), m_store.lastError());
        return QJsonObject();
    }
    if (!m_store.hasRevision(docId, revision)) {
        logError(QString("Unable to get revision, docId = %0, revId = %1").arg(docId, revision), m_store.lastError());
        return QJsonObject();
    }
    const QByteArray body = m_store.revisionBody(docId, revision);
    // A null body means the store could not load it, and lastError has the reason. A body that is
    // empty but not null was loaded and is refused below with a reason of its own.
    if (body.isNull()) {
        logError(QString("Unable to load revision body, docId = %0, revId = %1").arg(docId, revision),
                 m_store.lastError());
        return QJsonObject();
    }
    // A body may have come from another device: only a JSON object is one.
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(body, &error);
    if (body.isEmpty() || !json.isObject()) {
        // The parser also accepts an array: [1] gives no parse error yet is no document, hence the
        // third reason.
        logError(QString("Unable to get body from revision, docId = %0, revId = %1").arg(docId, revision),
                 body.isEmpty()                       ? QString("the body is empty")
                 : error.error != QJsonParseError::NoError ? error.errorString()
                                                           : QString("the body is not a JSON object"));
        return QJsonObject();
    }
    return json.object();
}

// Replaces all document objects by new ones. Pointers handed out earlier go stale with the next
// turn of the event loop, so callers should find the document again by its id.
void ZuC4Database::getAllDocuments()
{
    if (!isOpen())
        return;
    bool ok = false;
    const QList<ZuStoredDocument> stored = m_store.allDocuments(&ok);
    if (!ok) {
        logError("Unable to create alldocs enumerator", m_store.lastError());
        return;
    }
    // The old list is released only after the store has answered; a failed read leaves it on show.
    releaseDocuments();
    qint64 total = 0;
    for (const ZuStoredDocument& entry : stored) {
        ZuC4Document* document = ZuC4Document::fromC4Document(this, entry);
        // A body that is not a document (readDocument logged why) gives no patch.
        if (!document || document->data().isEmpty()) {
            if (document)
                document->deleteLater();
            logError("Unable get document from enumerator", QString("the document %1 has no readable body").arg(entry.id));
            continue;
        }
        total += document->attachmentsSize();
        m_documents.append(document);
    }
    // The sum runs in 64 bits and is capped for the int member: 3 GiB is 3221225472 and would be
    // stored as 2147483647 instead of wrapping to a negative number.
    m_totalAttachmentSize = int(qMin<qint64>(total, std::numeric_limits<int>::max()));
    emit modelChanged();
}

// The limit itself still passes: 33554432 bytes are accepted, one more is refused.
bool ZuC4Database::isReplicable(const QByteArray& bytes, const QString& what)
{
    // Another device takes no attachment above this: stored here, it would
    // be offered to the gateway at every connection and never arrive.
    if (bytes.size() <= ZuBlipReplicator::kMaxAttachmentBytes)
        return true;
    qDebug().noquote() << QString("The attachment %1 of %2 bytes is larger than the %3 MiB a patch resource may have")
                              .arg(what)
                              .arg(bytes.size())
                              .arg(ZuBlipReplicator::kMaxAttachmentBytes >> 20);
    return false;
}

// Returns the blob's key, or an empty string if nothing was stored. No document names the blob
// yet; passing the key to updateAttachments does that.
QString ZuC4Database::addToBlobStore(const QByteArray& byteArray)
{
    if (!isOpen() || !isReplicable(byteArray, "for the blob store"))
        return QString();
    return m_blobs.create(byteArray);
}

// Only the message for a transaction that does not begin differs between the attachment methods.
// The order here must follow the members: begin, get, update, end.
ZuC4Database::WriteFailures ZuC4Database::attachmentWriteFailures(ZuC4Document* document,
                                                                   const QString& beginFailure)
{
    return WriteFailures{beginFailure, QString("Unable to get document with id = %0").arg(document->id()),
                         QString("Unable to update document with id = %0").arg(document->id()),
                         "Unable to end transaction"};
}

// The common path of updates, deletions and attachment changes. The data is written as the whole
// body, with no merging, and any failure after the begin rolls the transaction back.
bool ZuC4Database::writeDocument(ZuC4Document* document, const QJsonObject& data, int flags,
                                 const WriteFailures& failures)
{
    if (!beginWrite(document)) {
        logError(failures.begin, m_store.lastError());
        return false;
    }
    const QByteArray body = encodeBody(data);
    // Read inside the transaction, so the update builds on the revision the store holds now, which
    // a pull may have moved past the one the object remembers.
    const ZuStoredDocument current = m_store.get(document->id());
    if (!current.isValid()) {
        logError(failures.get, m_store.lastError());
        m_store.endTransaction(false);
        return false;
    }
    const ZuStoredDocument updated = m_store.update(current, body, flags);
    if (!updated.isValid()) {
        logError(failures.update, m_store.lastError());
        m_store.endTransaction(false);
        return false;
    }
    if (!m_store.endTransaction(true)) {
        logError(failures.end, m_store.lastError());
        return false;
    }
    // Reached only after a successful commit; on failure the object keeps the revision and
    // sequence it had.
    document->setCurrentRevision(updated.revision);
    document->setRevision(updated.revision);
    document->setSequenceNumber(updated.sequence);
    return true;
}

bool ZuC4Database::addAttachment(ZuC4Document* document, const QString& id, const QByteArray& data)
{
    if (!isOpen() || !document || !isReplicable(data, id))
        return false;
    // The blob is stored before the document names it, so no committed entry points to a file
    // still to be written.
    const QString key = m_blobs.create(data);
    if (key.isEmpty()) {
        logError(QString("Unable to store attachment %0").arg(id), m_blobs.lastError());
        return false;
    }
    QJsonObject body = document->data();
    QJsonArray attached = body.value("attached").toArray();
    bool listed = false;
    for (const QJsonValue& entry : qAsConst(attached))
        listed = listed || entry.toObject().value("id").toString() == id;
    if (!listed) {
        // The digest is the blob's key, by which getAttachment and updateAttachments find the
        // entry; the id serves to recognise an attachment already listed.
        attached.append(QJsonObject{{"@type", "blob"},
                                    {"id", id},
                                    {"digest", key},
                                    {"length", data.size()},
                                    {"content_type", "text/plain"}});
        body.insert("attached", attached);
        body.insert("channels", channels());
        document->setData(body);
    }
    return writeDocument(document, body, ZuDocumentStore::HasAttachments,
                         attachmentWriteFailures(
                             document, QString("Unable to begin transaction for add attachment to document with id = %0").arg(id)));
}

// The id may be the entry's own id or its digest. If no entry matches, the document is written
// with its list unchanged and no blob is removed.
bool ZuC4Database::deleteAttachment(ZuC4Document* document, const QString& id)
{
    if (!isOpen() || !document)
        return false;
    QJsonObject body = document->data();
    QJsonArray attached = body.value("attached").toArray();
    QString digest;
    for (int i = 0; i < attached.size(); ++i) {
        const QJsonObject entry = attached.at(i).toObject();
        // Entries stored through updateAttachments carry no "id", and a
        // patch names every attachment by its key: the digest names it too.
        const bool matches = (entry.contains("id") && entry.value("id").toString() == id)
                             || entry.value("digest").toString() == id;
        if (!matches)
            continue;
        digest = entry.value("digest").toString();
        attached.removeAt(i);
        body.insert("attached", attached);
        body.insert("channels", channels());
        document->setData(body);
        // Removing an entry shifts those behind it; leaving the loop at the first match keeps the
        // index valid.
        break;
    }
    // Computed from the shortened list: once the last entry is gone the revision is written
    // without the attachment flag.
    const int flags = attached.isEmpty() ? 0 : ZuDocumentStore::HasAttachments;
    if (!writeDocument(document, body, flags,
                       attachmentWriteFailures(
                           document, QString("Unable to begin transaction for add attachment to document with id = %0").arg(id))))
        return false;
    // Only once the document no longer names it may the blob go.
    if (!digest.isEmpty())
        removeBlobIfUnused(digest);
    return true;
}

// Removes first, then adds, so a key in both lists ends up attached. With A and B attached,
// removing A and C and adding C and D gives B, C, D, if the store has C and D; afterwards only A's
// blob is a candidate for removal.
bool ZuC4Database::updateAttachments(ZuC4Document* document, QJsonObject data, const QStringList& toAdd,
                                     const QStringList& toRemove)
{
    if (!isOpen() || !document)
        return false;
    QJsonArray attached = data.value("attached").toArray();
    // Captured by reference, so each call searches the list as it stands after the removals and
    // additions so far.
    auto indexOf = [&attached](const QString& key) {
        for (int i = 0; i < attached.size(); ++i) {
            if (attached.at(i).toObject().value("digest").toString() == key)
                return i;
        }
        return -1;
    };
    for (const QString& key : toRemove) {
        // Searches again after each removal, which takes out repeated entries for the same key as
        // well.
        for (int i = indexOf(key); i >= 0; i = indexOf(key))
            attached.removeAt(i);
    }
    for (const QString& key : toAdd) {
        if (indexOf(key) >= 0)
            continue;
        // A negative size means the store has no such blob. The key is skipped and the others are
        // still added, so true does not promise that every key was attached.
        const qint64 size = m_blobs.size(key);
        if (size < 0) {
            qDebug() << "Attachment" << key << "is not in the blob store. Skipping";
            continue;
        }
        attached.append(QJsonObject{
            {"@type", "blob"}, {"digest", key}, {"length", double(size)}, {"content_type", "text/plain"}});
    }
    data.insert("attached", attached);
    data.insert("channels", channels());
    document->setData(data);
    const int flags = attached.isEmpty() ? 0 : ZuDocumentStore::HasAttachments;
    if (!writeDocument(document, data, flags,
                       attachmentWriteFailures(document, "Unable to begin transaction for add attachment")))
        return false;
    for (const QString& key : toRemove) {
        // A key that was removed and added again is still in the list, and its blob must stay.
        if (indexOf(key) < 0)
            removeBlobIfUnused(key);
    }
    return true;
}

// Here the id is a digest. The blob is read only if this document lists it; a key known from
// elsewhere gives an empty array.
QByteArray ZuC4Database::getAttachment(ZuC4Document* document, const QString& id)
{
    if (!isOpen() || !document)
        return QByteArray();
    for (const QJsonValue& entry : document->data().value("attached").toArray()) {
        if (entry.toObject().value("digest").toString() == id)
            return m_blobs.contents(id);
    }
    return QByteArray();
}

bool ZuC4Database::blobUnused(const QString& digest)
{
    // The stored documents decide, not the list: it may be older.
    return !m_store.referencesBlob(digest);
}

// Call it only after the write that dropped the entry has been committed: the stored documents are
// asked, and until then the old revision still names the blob. Another patch that shares it keeps
// it.
void ZuC4Database::removeBlobIfUnused(const QString& digest)
{
    if (!blobUnused(digest)) {
        qDebug() << "Attachment is still being used. It will not be removed from blob store";
        return;
    }
    qDebug() << "Attachment is not being used elsewhere besides on this document. Removing from blob store";
    if (!m_blobs.remove(digest))
        logError("Unable to remove attachment from blob store", m_blobs.lastError());
}

// May be called at any time: with a replicator in place it changes nothing, and each reason not to
// start is logged and leaves the database working locally.
void ZuC4Database::startReplicator()
{
    if (!isOpen()) {
        qDebug() << "Failed to start replicator. Database is not open.";
        return;
    }
    if (m_replicator)
        return;
    const ZuReplicator::Factory factory = ZuReplicator::factory();
    if (!factory) {
        qDebug() << "Replication is not available. The cloud bank stays on this computer";
        return;
    }
    const QString host = syncHost();
    // The session cookie travels in the clear only to this machine.
    const QString scheme = isLoopbackHost(host) ? "ws" : "wss";
    const QString text = QString("%1://%2:%3/%4").arg(scheme, host).arg(m_syncPort).arg(m_urlDatabaseName);
    const QUrl url(text, QUrl::StrictMode);
    // The host is a setting: it must name a host, not reshape the URL.
    if (!url.isValid() || url.host().isEmpty() || url.port() != m_syncPort || !url.userInfo().isEmpty()
        || url.path() != "/" + m_urlDatabaseName || url.hasQuery() || url.hasFragment()) {
        qDebug().noquote() << QString("Unable to read remote url %1.").arg(text);
        return;
    }
    if (!isSafeCookie(m_cookieName, m_sessionId)) {
        qDebug() << "The session cookie from the web service is not a cookie. Replication stays off";
        return;
    }

    const QVariantMap options{{"auth", QVariantMap{{"type", "Session"}}},
                              {"channels", QStringList{m_channel}},
                              {"cookies", QString("%1=%2").arg(m_cookieName, m_sessionId)}};
    ZuJsonOptionsEncoder encoder;
    flEncodeVariant(encoder, options);

    ZuReplicatorParameters parameters;
    parameters.store = &m_store;
    parameters.blobs = &m_blobs;
    parameters.url = url;
    parameters.remoteDatabaseName = m_remoteDatabaseName;
    parameters.options = encoder.result();
    // Status reports run directly in the replicator's call, so the handler must not destroy the
    // replicator. Alerts are queued and emitted once that call has returned.
    parameters.onStatus = [this](const ZuReplicatorStatus& status) { onReplicatorStatus(status); };
    parameters.onAlert = [this](const QString& message) {
        QMetaObject::invokeMethod(this, [this, message] { emit alert(message); }, Qt::QueuedConnection);
    };
    // The factory may return null. m_replicator then stays empty, and a later call of
    // startReplicator tries again.
    m_replicator = factory(parameters);
    if (!m_replicator)
        logError("Unable to create Replicator for", url.toString());
}

// The first of three that is not empty wins: the host set on this object, the user's setting, the
// built-in one. A setting of blanks only is trimmed to nothing and counts as not set.
QString ZuC4Database::syncHost() const
{
    if (!m_syncHost.isEmpty())
        return m_syncHost;
    // Read through a store of the running application, so that a change
    // made in the settings counts at the next start.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                    QCoreApplication::applicationName());
    const QString value = store.value(ZuSettings::hashedKey(kSyncHostKey)).toString().trimmed();
    return value.isEmpty() ? QString::fromUtf8(ZuServiceConfig::kSyncHost) : value;
}

void ZuC4Database::stopReplicator()
{
    m_replicator.reset();
}

// Destroys the running replicator, so it is reached through the timer and not from inside a status
// report.
void ZuC4Database::restartReplicator()
{
    stopReplicator();
    startReplicator();
}

// Runs while the replicator is still on the call stack. Whatever would destroy it or replace the
// document objects is therefore queued rather than done here.
void ZuC4Database::onReplicatorStatus(const ZuReplicatorStatus& status)
{
    if (status.errorCode > 0)
        qDebug() << "Replication error occured, aborted" << status.errorMessage;
    switch (status.level) {
    case ZuReplicatorStatus::Stopped: {
        qDebug() << "replicator: stopped";
        m_status.store(Stopped, std::memory_order_relaxed);
        // One restart at a time, timed on the database's own thread. Runs
        // that end before they ever got in step (a refused cookie, a push the
        // gateway cannot take), or that the replicator gave up on, wait twice
        // as long each time, up to minutes.
        if (m_reachedIdle && !status.backOff)
            m_restartDelayMs = kRestartDelayMs;
        // Three stops without an idle phase wait 1, 2 and 4 s. If the run after that gets to idle
        // and then stops without backOff, the wait is 1 s again. The flag is cleared so that each
        // run has to earn the short delay itself.
        m_reachedIdle = false;
        const int delay = m_restartDelayMs;
        m_restartDelayMs = qMin(m_restartDelayMs * 2, kMaxRestartDelayMs);
        // A QTimer must be started on its own thread, hence the call through its event queue.
        // Starting it while it runs replaces the pending timeout.
        QMetaObject::invokeMethod(&m_restartTimer, [this, delay] { m_restartTimer.start(delay); }, Qt::QueuedConnection);
        break;
    }
    case ZuReplicatorStatus::Offline:
        qDebug() << "replicator: offline";
        m_status.store(Offline, std::memory_order_relaxed);
        break;
    case ZuReplicatorStatus::Connecting:
        qDebug() << "replicator: connecting";
        m_status.store(Connecting, std::memory_order_relaxed);
        break;
    case ZuReplicatorStatus::Idle:
        qDebug() << "replicator: idle";
        // Remembered until the next stop, where it decides whether the delay starts over. The
        // reload queued below brings pulled changes into the list.
        m_reachedIdle = true;
        m_status.store(Online, std::memory_order_relaxed);
        QMetaObject::invokeMethod(this, &ZuC4Database::getAllDocuments, Qt::QueuedConnection);
        break;
    case ZuReplicatorStatus::Busy:
        qDebug() << "replicator: busy";
        m_status.store(Busy, std::memory_order_relaxed);
        break;
    }
    // Sent for every report, even if the level is the same as before, so receivers must cope with
    // repeats.
    emit statusChanged();
}
