/*
 * Keeps documents as trees of revisions in one SQLite file, and beside them a table with the
 * winning revision of each document. Document writes run between beginTransaction() and
 * endTransaction(): create(), update() and resolveConflict() build a revision id and pass it to
 * insertRevision(), which extends the tree, prunes it and has refreshDocument() pick the winner
 * again. The sequence number taken there is what changesSince() reads by. A stamp of the file,
 * taken at open and renewed after commits, shows whether another program has changed or replaced
 * it.
 */
#include "ZuDocumentStore.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kFileName = "db.sqlite3";
const char* const kJournalSuffixes[] = {"-wal", "-shm"};

// The store is used on the GUI thread: another program's write holds it
// only this long before the change is reported as not saved.
constexpr int kBusyTimeoutMs = 200;

// SQLite's own threshold for folding the log back into the file.
constexpr int kCheckpointFrames = 1000;
// The database header: magic text, page size, page count and the rest.
constexpr int kHeaderBytes = 100;

// Widened to 64 bits before multiplying, so a 32-bit tv_sec cannot overflow: 2 s and 5 ns give
// 2000000005.
qint64 nanoseconds(const struct timespec& time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool isDamageCode(int code)
{
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// One prepared statement; values are always bound, never spliced into SQL.
class Statement
{
public:
    // A failed prepare leaves m_stmt null; next() and run() then answer false, and the reason
    // stays with the connection for sqlite3_errmsg().
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }

    Statement& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8 is gone
        // when this returns.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, qint64 value)
    {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    // A null pointer binds SQL NULL.
    Statement& bindBlob(int index, const QByteArray* bytes)
    {
        // constData() is not null even for an empty array, so an empty body is bound as a
        // zero-length blob and not as NULL.
        if (bytes)
            sqlite3_bind_blob(m_stmt, index, bytes->constData(), bytes->size(), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_stmt, index);
        return *this;
    }

    // True while a row is there.
    bool next() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    // True when the statement ran to its end (rows it answers are skipped).
    bool run()
    {
        if (!m_stmt)
            return false;
        int code = SQLITE_ROW;
        while (code == SQLITE_ROW)
            code = sqlite3_step(m_stmt);
        return code == SQLITE_DONE;
    }

    QString text(int column) const
    {
        // Fetched before the length so that the byte count is that of the UTF-8 form. A NULL
        // column gives an empty string, by which history() recognises a root.
        const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(chars, sqlite3_column_bytes(m_stmt, column));
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    QByteArray blob(int column) const
    {
        if (sqlite3_column_type(m_stmt, column) == SQLITE_NULL)
            return QByteArray();
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(m_stmt, column));
        const int size = sqlite3_column_bytes(m_stmt, column);
        // An empty body is still a body: keep it distinct from NULL.
        return size > 0 ? QByteArray(bytes, size) : QByteArray("");
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Run at every open, so it has to leave existing data alone: OR IGNORE keeps a lastSequence of 42
// at 42.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS info (
    key TEXT PRIMARY KEY NOT NULL,
    value INTEGER NOT NULL);
INSERT OR IGNORE INTO info (key, value) VALUES ('lastSequence', 0), ('schema', 1);
CREATE TABLE IF NOT EXISTS documents (
    id TEXT PRIMARY KEY NOT NULL,
    revision TEXT NOT NULL,
    deleted INTEGER NOT NULL,
    conflicted INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    sequence INTEGER NOT NULL,
    body BLOB);
CREATE INDEX IF NOT EXISTS documents_by_sequence ON documents (sequence);
CREATE TABLE IF NOT EXISTS revisions (
    document TEXT NOT NULL,
    revision TEXT NOT NULL,
    generation INTEGER NOT NULL,
    parent TEXT,
    deleted INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    sequence INTEGER NOT NULL,
    body BLOB,
    PRIMARY KEY (document, revision));
CREATE INDEX IF NOT EXISTS revisions_by_parent ON revisions (document, parent);
CREATE TABLE IF NOT EXISTS remote_revisions (
    document TEXT PRIMARY KEY NOT NULL,
    revision TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS identity (
    uuid TEXT NOT NULL);
)sql";

// A revision is a leaf while no other revision of its document names it as
// parent.
const char* const kLeafCondition =
    "NOT EXISTS (SELECT 1 FROM revisions c WHERE c.document = r.document AND c.parent = r.revision)";

bool attachedNames(const QByteArray& body, const QString& key)
{
    const QJsonArray attached = QJsonDocument::fromJson(body).object().value("attached").toArray();
    for (const QJsonValue& entry : attached) {
        if (entry.toObject().value("digest").toString() == key)
            return true;
    }
    return false;
}

} // namespace

ZuDocumentStore::~ZuDocumentStore()
{
    close();
}

// Returns true at once when a database is open already, whatever folder is named. A failure leaves
// m_db null, so opening can be tried again.
bool ZuDocumentStore::open(const QString& folder)
{
    if (m_db)
        return true;
    m_damaged = false;
    m_locked = false;
    if (!QDir().mkpath(folder))
        return fail(QString("cannot create the folder %1").arg(folder));
    m_filePath = filePath(folder);
    const QFileInfo file(m_filePath);
    if (file.exists() && !file.isFile()) {
        m_damaged = true;
        return fail(QString("%1 is not a file").arg(m_filePath));
    }
    const QByteArray path = m_filePath.toUtf8();
    if (sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        fail(QString("cannot open the database file: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Replaces SQLite's automatic checkpoint, which would change the file
    // behind the stamp's back.
    sqlite3_wal_hook(m_db, &ZuDocumentStore::afterCommit, this);
    // Every commit reaches the disk before it is reported.
    if (!exec("PRAGMA journal_mode = WAL") || !exec("PRAGMA synchronous = FULL") || !checkIntegrity()
        || !createSchema() || !readFileStamp(m_filePath, &m_fileStamp)) {
        // The error code belongs to the connection, so it is read before closing. The stamp comes
        // last in the chain above because switching to WAL can rewrite header bytes, and
        // beginTransaction() later demands an equal stamp.
        const QString error = m_lastError;
        const bool damaged = m_damaged || isDamageCode(sqlite3_errcode(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
        m_lastError = error;
        m_damaged = damaged;
        return false;
    }
    return true;
}

// Asks for the first problem only and gets one row, either "ok" or a description. No row means the
// check could not run; open() then judges the cause by the error code.
bool ZuDocumentStore::checkIntegrity()
{
    // A truncated file opens and fails only when a lost page is read.
    Statement check(m_db, "PRAGMA quick_check(1)");
    if (!check.next())
        return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    const QString verdict = check.text(0);
    if (verdict == QLatin1String("ok"))
        return true;
    // The check itself ran without an error, so no damage code is left for open() to find.
    m_damaged = true;
    return fail(QString("the database is damaged: %1").arg(verdict));
}

bool ZuDocumentStore::FileStamp::operator==(const FileStamp& other) const
{
    return sameFile(other) && size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs
           && header == other.header;
}

// Opens the path afresh, so a file put in place of the old one shows its own inode. False when the
// path cannot be read or is not a regular file; the stamp may then be partly filled.
bool ZuDocumentStore::readFileStamp(const QString& path, FileStamp* stamp)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        stamp->device = quint64(info.st_dev);
        stamp->inode = quint64(info.st_ino);
        stamp->size = qint64(info.st_size);
        stamp->modifiedNs = nanoseconds(info.st_mtim);
        stamp->changedNs = nanoseconds(info.st_ctim);
        // Zeros or another database copied over the file show in its first
        // bytes even when the clock has not moved on.
        char header[kHeaderBytes];
        const ssize_t read = ::pread(fd, header, sizeof header, 0);
        ok = read >= 0;
        stamp->header = ok ? QByteArray(header, int(read)) : QByteArray();
    }
    ::close(fd);
    return ok;
}

bool ZuDocumentStore::namesOpenFile() const
{
    FileStamp now;
    return m_db && readFileStamp(m_filePath, &now) && now == m_fileStamp;
}

// True only when the path still leads to the same file but its stamp differs. A file that was
// deleted or replaced by another gives false.
bool ZuDocumentStore::writtenOverInPlace() const
{
    FileStamp now;
    return m_db && readFileStamp(m_filePath, &now) && now.sameFile(m_fileStamp) && !(now == m_fileStamp);
}

// Called by SQLite after a commit to the log. The commit stands by then, and an error returned
// here would only make its statement report a failure, hence SQLITE_OK.
int ZuDocumentStore::afterCommit(void* context, sqlite3* db, const char* name, int walFrames)
{
    auto* store = static_cast<ZuDocumentStore*>(context);
    // A file someone else wrote to gets none of the log: it stays as they
    // left it, and the next write finds it changed.
    if (!store->namesOpenFile())
        return SQLITE_OK;
    if (walFrames >= kCheckpointFrames)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // A checkpoint changes the file; without a new stamp the next beginTransaction() would take
    // the store's own write for someone else's.
    readFileStamp(store->m_filePath, &store->m_fileStamp);
    return SQLITE_OK;
}

QString ZuDocumentStore::filePath(const QString& folder)
{
    return QDir(folder).filePath(kFileName);
}

// Returns the new path, or an empty text when the database cannot be renamed. The suffix goes
// before the journal ending: with ".old" the files become db.sqlite3.old and db.sqlite3.old-wal,
// so SQLite still finds the log that belongs to the kept file.
QString ZuDocumentStore::setAside(const QString& folder, const QString& suffix)
{
    const QString path = filePath(folder);
    const QString kept = path + suffix;
    if (!QDir(folder).rename(kFileName, QFileInfo(kept).fileName()))
        return QString();
    // A journal left at the old name would be replayed into the new file.
    for (const char* journal : kJournalSuffixes) {
        const QString name = QString(kFileName) + journal;
        if (QFileInfo::exists(QDir(folder).filePath(name)))
            QDir(folder).rename(name, QFileInfo(kept + journal).fileName());
    }
    return kept;
}

bool ZuDocumentStore::close()
{
    if (!m_db)
        return true;
    if (m_depth > 0) {
        exec("ROLLBACK");
        m_depth = 0;
    }
    // The log holds this connection's view of a file that someone else has
    // since written over: folding it in, or leaving it to be replayed at the
    // next open, would mix two databases page by page. It is kept aside.
    const bool writtenOver = writtenOverInPlace();
    // By default the last connection to close folds the log into the file and deletes it, so this
    // switch must be set before sqlite3_close().
    if (writtenOver)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (sqlite3_close(m_db) != SQLITE_OK)
        return fail("cannot close the database");
    m_db = nullptr;
    if (writtenOver) {
        const QString log = m_filePath + QLatin1String("-wal");
        const QString aside = log + QDateTime::currentDateTimeUtc().toString(".'overwritten'-yyyyMMdd-HHmmss");
        if (QFileInfo::exists(log) && !QFile::rename(log, aside))
            QFile::remove(log);
    }
    return true;
}

bool ZuDocumentStore::createSchema()
{
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    // kSchema holds several statements. exec() prepares just the first of its text, so
    // sqlite3_exec() is used here.
    if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("cannot create the tables");
        exec("ROLLBACK");
        return false;
    }
    return exec("COMMIT");
}

bool ZuDocumentStore::exec(const char* sql)
{
    if (!m_db)
        return fail("the database is not open");
    Statement statement(m_db, sql);
    if (!statement.run())
        return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    return true;
}

// Returns false so that a check can end in "return fail(...)". Success does not clear the message,
// and get() and hasRevision() set it for a mere absence, so read it only after a failed call.
bool ZuDocumentStore::fail(const QString& what)
{
    m_lastError = what;
    return false;
}

// Transactions nest by counting: only the outermost call reaches SQLite. A false result leaves
// m_depth as it was, so it must not be paired with an endTransaction().
bool ZuDocumentStore::beginTransaction()
{
    if (!m_db)
        return fail("the database is not open");
    if (m_depth == 0) {
        m_locked = false;
        if (!namesOpenFile())
            return fail("the database file was deleted or replaced while open");
        // IMMEDIATE takes the write lock now, so no other writer can change what the transaction
        // reads before it writes. m_locked separates a busy database from other failures.
        if (!exec("BEGIN IMMEDIATE")) {
            m_locked = sqlite3_errcode(m_db) == SQLITE_BUSY || sqlite3_errcode(m_db) == SQLITE_LOCKED;
            return false;
        }
        m_abort = false;
    }
    ++m_depth;
    return true;
}

// An inner end with commit false dooms the whole transaction. After two begins,
// endTransaction(false) lowers m_depth from 2 to 1 and returns true; the outer
// endTransaction(true) then rolls back and returns false.
bool ZuDocumentStore::endTransaction(bool commit)
{
    if (m_depth == 0)
        return fail("no transaction is open");
    if (!commit)
        m_abort = true;
    if (--m_depth > 0)
        return true;
    if (m_abort) {
        const bool rolledBack = exec("ROLLBACK");
        return commit ? fail("the transaction was aborted") : rolledBack;
    }
    if (!exec("COMMIT")) {
        // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail.
        // The error is saved first because a failing ROLLBACK would replace it.
        const QString error = m_lastError;
        exec("ROLLBACK");
        return fail(error);
    }
    return true;
}

bool ZuDocumentStore::requireTransaction()
{
    if (!m_db)
        return fail("the database is not open");
    if (m_depth == 0)
        return fail("no transaction is open");
    return true;
}

// The counter starts at 0, so the first number is 1 and 0 can mean failure. A rollback undoes the
// increase.
quint64 ZuDocumentStore::nextSequence()
{
    Statement bump(m_db, "UPDATE info SET value = value + 1 WHERE key = 'lastSequence'");
    if (!bump.run())
        return 0;
    return lastSequence();
}

quint64 ZuDocumentStore::lastSequence()
{
    if (!m_db)
        return 0;
    Statement query(m_db, "SELECT value FROM info WHERE key = 'lastSequence'");
    return query.next() ? quint64(query.integer(0)) : 0;
}

// Refuses an id whose winning revision is live. A new document starts at generation 1; over a
// tombstone 2-x the new revision has generation 3.
ZuStoredDocument ZuDocumentStore::create(const QString& id, const QByteArray& body, int flags)
{
    if (!requireTransaction())
        return ZuStoredDocument();
    if (id.isEmpty()) {
        fail("a document needs an id");
        return ZuStoredDocument();
    }
    const ZuStoredDocument existing = get(id);
    if (existing.isValid() && !existing.deleted) {
        fail(QString("the document %1 exists already").arg(id));
        return ZuStoredDocument();
    }
    // A deleted document comes back as a child of its tombstone.
    const QString parent = existing.isValid() ? existing.revision : QString();
    return insertRevision(id, makeRevisionId(parent, flags & Deleted, body),
                          parent.isEmpty() ? QStringList() : QStringList{parent}, body, flags);
}

// The caller must hold the winning revision: if it read 3-a and 4-b has won since, the update is
// refused. Deleting is an update with the Deleted flag.
ZuStoredDocument ZuDocumentStore::update(const ZuStoredDocument& current, const QByteArray& body, int flags)
{
    if (!requireTransaction())
        return ZuStoredDocument();
    const ZuStoredDocument now = get(current.id);
    if (!now.isValid()) {
        fail(QString("there is no document %1").arg(current.id));
        return ZuStoredDocument();
    }
    if (now.revision != current.revision) {
        fail(QString("the document %1 has changed since it was read").arg(current.id));
        return ZuStoredDocument();
    }
    return insertRevision(now.id, makeRevisionId(now.revision, flags & Deleted, body), QStringList{now.revision},
                          body, flags);
}

// history runs from the parent backwards. For 5-e with 4-d, 3-c, 2-b, where only 2-b is held,
// known stops at 2; 3-c is added under 2-b, then 4-d, then 5-e. A failure part way leaves rows
// behind, so the caller must then end the transaction with commit false. The result is the
// document's winner, which in a conflict can be another revision than the one inserted.
ZuStoredDocument ZuDocumentStore::insertRevision(const QString& id, const QString& revision,
                                                 const QStringList& history, const QByteArray& body, int flags)
{
    if (!requireTransaction())
        return ZuStoredDocument();
    const int generationOfRevision = generation(revision);
    if (id.isEmpty() || generationOfRevision == 0) {
        fail(QString("the revision %1 of %2 is not well formed").arg(revision, id));
        return ZuStoredDocument();
    }
    if (history.size() > kMaxHistory) {
        fail(QString("the history of %1 of %2 is longer than %3").arg(revision, id).arg(kMaxHistory));
        return ZuStoredDocument();
    }
    for (int i = 0; i < history.size(); ++i) {
        if (generation(history.at(i)) != generationOfRevision - 1 - i) {
            fail(QString("the history of %1 of %2 is not well formed").arg(revision, id));
            return ZuStoredDocument();
        }
    }
    // Storing a revision twice changes nothing and uses no sequence number.
    if (hasRevision(id, revision))
        return get(id);

    // Ancestors not held yet join the tree without bodies, oldest first.
    int known = 0;
    while (known < history.size() && !hasRevision(id, history.at(known)))
        ++known;
    const quint64 sequence = nextSequence();
    if (sequence == 0) {
        fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return ZuStoredDocument();
    }
    // When no ancestor is held, the oldest one given becomes a root; if the document has other
    // revisions, this starts a separate branch.
    QString parent = known < history.size() ? history.at(known) : QString();
    for (int i = known - 1; i >= 0; --i) {
        if (!addRevision(id, history.at(i), parent, 0, nullptr, sequence))
            return ZuStoredDocument();
        parent = history.at(i);
    }
    if (!addRevision(id, revision, parent, flags, &body, sequence))
        return ZuStoredDocument();
    if (!parent.isEmpty() && !dropBody(id, parent))
        return ZuStoredDocument();
    if (!pruneHistory(id, generationOfRevision) || !refreshDocument(id, sequence))
        return ZuStoredDocument();
    return get(id);
}

// A null body marks an ancestor known by name alone. Deletion is kept both in flags and in a
// column of its own, which the queries filter and sort by.
bool ZuDocumentStore::addRevision(const QString& id, const QString& revision, const QString& parent, int flags,
                                  const QByteArray* body, quint64 sequence)
{
    Statement insert(m_db,
                     "INSERT INTO revisions (document, revision, generation, parent, deleted, flags, sequence, body) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.bind(1, id).bind(2, revision).bind(3, qint64(generation(revision)));
    if (parent.isEmpty())
        insert.bindBlob(4, nullptr);
    else
        insert.bind(4, parent);
    insert.bind(5, qint64((flags & Deleted) ? 1 : 0)).bind(6, qint64(flags)).bind(7, qint64(sequence));
    insert.bindBlob(8, body);
    if (!insert.run())
        return fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    return true;
}

bool ZuDocumentStore::dropBody(const QString& id, const QString& revision)
{
    Statement drop(m_db, "UPDATE revisions SET body = NULL WHERE document = ?1 AND revision = ?2");
    drop.bind(1, id).bind(2, revision);
    return drop.run() || fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

// Drops ancestors at least kMaxHistory generations older than the new revision: at kMaxHistory +
// 5, those of generation 5 and below. Leaves are spared whatever their age, so an old unresolved
// branch keeps its tip.
bool ZuDocumentStore::pruneHistory(const QString& id, int generation)
{
    if (generation <= kMaxHistory)
        return true;
    const QByteArray sql = QByteArray("DELETE FROM revisions AS r WHERE document = ?1 AND generation <= ?2 AND NOT ")
                               .append(kLeafCondition);
    Statement prune(m_db, sql.constData());
    prune.bind(1, id).bind(2, qint64(generation - kMaxHistory));
    return prune.run() || fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

bool ZuDocumentStore::refreshDocument(const QString& id, quint64 sequence)
{
    // Live leaves come before deleted ones, then the higher generation, then the greater text: of
    // live 3-a and 3-b and deleted 5-c, 3-b wins. The generation is sorted as a number because as
    // text 9-x would rank above 10-x. Only the tree decides, so equal trees get the same winner.
    const QByteArray winnerSql =
        QByteArray("SELECT revision, deleted, flags, body FROM revisions AS r WHERE document = ?1 AND ")
            .append(kLeafCondition)
            .append(" ORDER BY deleted ASC, generation DESC, revision DESC LIMIT 1");
    Statement winner(m_db, winnerSql.constData());
    winner.bind(1, id);
    if (!winner.next())
        return fail(QString("the document %1 has no revision").arg(id));

    // Two or more live leaves make a conflict; deleted leaves do not count, which is how
    // resolveConflict() ends one.
    const QByteArray liveSql = QByteArray("SELECT count(*) FROM revisions AS r WHERE document = ?1 AND deleted = 0 AND ")
                                   .append(kLeafCondition);
    Statement live(m_db, liveSql.constData());
    live.bind(1, id);
    const qint64 liveLeaves = live.next() ? live.integer(0) : 0;

    const QByteArray body = winner.blob(3);
    // The row takes the new sequence even when the winner is the same as before, so changesSince()
    // reports the document again.
    Statement store(m_db,
                    "INSERT OR REPLACE INTO documents (id, revision, deleted, conflicted, flags, sequence, body) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    store.bind(1, id).bind(2, winner.text(0)).bind(3, winner.integer(1)).bind(4, qint64(liveLeaves > 1 ? 1 : 0));
    store.bind(5, winner.integer(2)).bind(6, qint64(sequence)).bindBlob(7, body.isNull() ? nullptr : &body);
    return store.run() || fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

ZuStoredDocument ZuDocumentStore::get(const QString& id)
{
    ZuStoredDocument document;
    if (!m_db) {
        fail("the database is not open");
        return document;
    }
    Statement query(m_db, "SELECT revision, sequence, flags, deleted, conflicted FROM documents WHERE id = ?1");
    query.bind(1, id);
    if (!query.next()) {
        fail(QString("there is no document %1").arg(id));
        return document;
    }
    document.id = id;
    document.revision = query.text(0);
    document.sequence = quint64(query.integer(1));
    document.flags = int(query.integer(2));
    document.deleted = query.integer(3) != 0;
    document.conflicted = query.integer(4) != 0;
    return document;
}

// Keeps the winner's content but moves it onto the remote branch. With live leaves 3-a (remote)
// and 3-b (winner), the body of 3-b is stored as 4-x under 3-a and 3-b gets a tombstone, leaving
// 4-x as the one live leaf. If the winner is remote itself, only the other leaves are closed.
ZuStoredDocument ZuDocumentStore::resolveConflict(const QString& id, const QString& remote)
{
    if (!requireTransaction())
        return ZuStoredDocument();
    const ZuStoredDocument current = get(id);
    if (!current.isValid() || !current.conflicted)
        return current;
    // Collected in full before writing, since the insertions below change which revisions are
    // leaves.
    QStringList liveLeaves;
    {
        const QByteArray sql =
            QByteArray("SELECT revision FROM revisions AS r WHERE document = ?1 AND deleted = 0 AND ").append(kLeafCondition);
        Statement query(m_db, sql.constData());
        query.bind(1, id);
        while (query.next())
            liveLeaves.append(query.text(0));
    }
    // The document comes back unchanged and still conflicted here, so a valid result alone does
    // not mean the conflict is over.
    if (!liveLeaves.contains(remote))
        return current;

    QString kept = remote;
    if (current.revision != remote) {
        const QByteArray body = revisionBody(id, current.revision);
        if (body.isNull())
            return ZuStoredDocument();
        kept = makeRevisionId(remote, false, body);
        if (!insertRevision(id, kept, QStringList{remote}, body, current.flags).isValid())
            return ZuStoredDocument();
        // remote now has kept as its child; a tombstone on it would open another branch.
        liveLeaves.removeAll(remote);
    }
    const QByteArray tombstone("{}");
    for (const QString& leaf : qAsConst(liveLeaves)) {
        if (leaf == kept)
            continue;
        if (!insertRevision(id, makeRevisionId(leaf, true, tombstone), QStringList{leaf}, tombstone, Deleted).isValid())
            return ZuStoredDocument();
    }
    return get(id);
}

QString ZuDocumentStore::remoteRevision(const QString& id)
{
    if (!m_db)
        return QString();
    Statement query(m_db, "SELECT revision FROM remote_revisions WHERE document = ?1");
    query.bind(1, id);
    return query.next() ? query.text(0) : QString();
}

bool ZuDocumentStore::setRemoteRevision(const QString& id, const QString& revision)
{
    if (!m_db)
        return fail("the database is not open");
    Statement store(m_db, "INSERT OR REPLACE INTO remote_revisions (document, revision) VALUES (?1, ?2)");
    store.bind(1, id).bind(2, revision);
    return store.run() || fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
}

bool ZuDocumentStore::hasRevision(const QString& id, const QString& revision)
{
    if (!m_db)
        return fail("the database is not open");
    Statement query(m_db, "SELECT 1 FROM revisions WHERE document = ?1 AND revision = ?2");
    query.bind(1, id).bind(2, revision);
    return query.next() || fail(QString("there is no revision %1 of %2").arg(revision, id));
}

// Null when the revision is unknown or holds no body. An empty body comes back empty but not null,
// so callers must test isNull().
QByteArray ZuDocumentStore::revisionBody(const QString& id, const QString& revision)
{
    if (!m_db) {
        fail("the database is not open");
        return QByteArray();
    }
    Statement query(m_db, "SELECT body FROM revisions WHERE document = ?1 AND revision = ?2");
    query.bind(1, id).bind(2, revision);
    const QByteArray body = query.next() ? query.blob(0) : QByteArray();
    if (body.isNull())
        fail(QString("the revision %1 of %2 has no body").arg(revision, id));
    return body;
}

// Made at the first call and stored in the file, so later calls and openings read the same text
// back.
QString ZuDocumentStore::localUuid()
{
    if (!m_db)
        return QString();
    {
        Statement query(m_db, "SELECT uuid FROM identity LIMIT 1");
        if (query.next())
            return query.text(0);
    }
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Statement insert(m_db, "INSERT INTO identity (uuid) VALUES (?1)");
    insert.bind(1, uuid);
    return insert.run() ? uuid : QString();
}

// With documents at sequences 4, 7 and 9, asking for those after 7 gives the one at 9. Deleted
// documents are included, and a document changed several times appears once.
QList<ZuStoredDocument> ZuDocumentStore::changesSince(quint64 sequence, bool* ok)
{
    return documentsAfter("SELECT id, revision, sequence, flags, deleted, conflicted FROM documents "
                          "WHERE sequence > ?1 ORDER BY sequence ASC",
                          sequence, ok);
}

// The SQL must select the six columns in the order read below and take the sequence as its one
// parameter. ok is false for a closed store or a query that did not prepare.
QList<ZuStoredDocument> ZuDocumentStore::documentsAfter(const char* sql, quint64 sequence, bool* ok)
{
    QList<ZuStoredDocument> documents;
    if (ok)
        *ok = false;
    if (!m_db) {
        fail("the database is not open");
        return documents;
    }
    Statement query(m_db, sql);
    if (!query.ok()) {
        fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return documents;
    }
    query.bind(1, qint64(sequence));
    if (ok)
        *ok = true;
    while (query.next()) {
        ZuStoredDocument document;
        document.id = query.text(0);
        document.revision = query.text(1);
        document.sequence = quint64(query.integer(2));
        document.flags = int(query.integer(3));
        document.deleted = query.integer(4) != 0;
        document.conflicted = query.integer(5) != 0;
        documents.append(document);
    }
    return documents;
}

// Nearest ancestor first, the order insertRevision() takes: 3-c gives 2-b, 1-a. A root or an
// unknown revision gives an empty list.
QStringList ZuDocumentStore::history(const QString& id, const QString& revision)
{
    QStringList ancestors;
    if (!m_db)
        return ancestors;
    QString current = revision;
    while (ancestors.size() < kMaxHistory) {
        Statement query(m_db, "SELECT parent FROM revisions WHERE document = ?1 AND revision = ?2");
        query.bind(1, id).bind(2, current);
        // An ancestor whose row was pruned is still listed, because its child names it, and the
        // walk stops there.
        if (!query.next())
            break;
        const QString parent = query.text(0);
        if (parent.isEmpty())
            break;
        ancestors.append(parent);
        current = parent;
    }
    return ancestors;
}

QList<ZuStoredDocument> ZuDocumentStore::allDocuments(bool* ok)
{
    // Every stored sequence is above 0.
    return documentsAfter("SELECT id, revision, sequence, flags, deleted, conflicted FROM documents "
                          "WHERE deleted = 0 AND sequence > ?1 ORDER BY id ASC",
                          0, ok);
}

// Looks at live revisions that still have a body, not only at winners, so an attachment used by a
// losing branch counts as referenced.
bool ZuDocumentStore::referencesBlob(const QString& key)
{
    if (!m_db || key.isEmpty())
        return false;
    // The text search only narrows the rows; each body is then read as JSON.
    Statement query(m_db, "SELECT body FROM revisions WHERE deleted = 0 AND body IS NOT NULL AND instr(body, ?1) > 0");
    query.bind(1, key);
    while (query.next()) {
        if (attachedNames(query.blob(0), key))
            return true;
    }
    return false;
}

// The id depends only on the parent, the deleted mark and the body, so the same change made twice
// gets the same id and insertRevision() finds it present. The length byte fixes where the parent
// ends, and the cut at 255 keeps that length within one byte. An empty parent gives generation 1,
// parent 2-ab gives 3. After 999999999 the number has ten digits, which generation() rejects.
QString ZuDocumentStore::makeRevisionId(const QString& parent, bool deleted, const QByteArray& body)
{
    const QByteArray parentBytes = parent.toUtf8().left(255);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(1, char(parentBytes.size())));
    hash.addData(parentBytes);
    hash.addData(QByteArray(1, deleted ? '\1' : '\0'));
    hash.addData(body);
    return QString("%1-%2").arg(generation(parent) + 1).arg(QString::fromLatin1(hash.result().toHex()));
}

// Gives 0 for text that is not a revision id: 12-ab gives 12, while 0-ab and 012-ab give 0. Nine
// digits always fit an int. The pattern ends in \z because $ would also accept a trailing line
// break.
int ZuDocumentStore::generation(const QString& revision)
{
    static const QRegularExpression form("^([1-9][0-9]{0,8})-[0-9A-Za-z+/=_-]{1,200}\\z");
    const QRegularExpressionMatch match = form.match(revision);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}
