#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;

// One document as the store lists it: its current (winning) revision.
struct ZuStoredDocument
{
    QString id;
    QString revision;
    quint64 sequence = 0;
    int flags = 0;
    bool deleted = false;
    // More than one live branch: two devices changed the document apart.
    bool conflicted = false;

    bool isValid() const { return !id.isEmpty(); }
};

// The documents of one user on SQLite: every document keeps a tree of
// revisions ("generation-digest" ids with parent links), every change takes
// the next database-wide sequence number, and a deletion is a tombstone
// revision. The current revision of a document is its winning leaf: live
// before deleted, then the higher generation, then the greater id, so every
// replica picks the same one.
//
// Used on one thread only (the database's GUI thread).
class ZuDocumentStore
{
public:
    // Revision flags, the values the database passes.
    enum Flag { Deleted = 0x01, HasAttachments = 0x08 };
    // Revisions this far below a new one lose their place in the tree; no
    // history longer than this is taken or sent.
    static constexpr int kMaxHistory = 100;

    ZuDocumentStore() = default;
    ~ZuDocumentStore();
    ZuDocumentStore(const ZuDocumentStore&) = delete;
    ZuDocumentStore& operator=(const ZuDocumentStore&) = delete;

    // Opens (creating when missing) the database file in folder.
    bool open(const QString& folder);
    bool close();
    bool isOpen() const { return m_db != nullptr; }
    QString lastError() const { return m_lastError; }
    // The last open failed because the file is not a sound database (or
    // not a file at all): opening it again cannot help.
    bool foundDamage() const { return m_damaged; }
    // The last failure was another connection holding the write lock.
    bool wasLocked() const { return m_locked; }
    // Whether the path still names the file that is open, as this
    // connection last left it: a file deleted or replaced under an open
    // connection, or written over in place by another program, takes writes
    // that no later open sees.
    bool namesOpenFile() const;
    // Moves the database file in folder and its journals out of the way,
    // with suffix added to their names; the path of the moved database
    // file, or an empty text when it could not be moved.
    static QString setAside(const QString& folder, const QString& suffix);
    static QString filePath(const QString& folder);

    // Transactions nest; only the outermost end commits, and an abort
    // anywhere inside rolls the whole one back.
    bool beginTransaction();
    bool endTransaction(bool commit);
    bool inTransaction() const { return m_depth > 0; }

    // A new document, or a new life for a deleted one. Fails when a live
    // document has the id.
    ZuStoredDocument create(const QString& id, const QByteArray& body, int flags);
    // A new revision on top of current, which must still be the document's
    // current revision.
    ZuStoredDocument update(const ZuStoredDocument& current, const QByteArray& body, int flags);
    // A revision made elsewhere, with its ancestors newest first (at most
    // kMaxHistory). Missing ancestors are added without bodies; a revision
    // already held is kept.
    ZuStoredDocument insertRevision(const QString& id, const QString& revision, const QStringList& history,
                                    const QByteArray& body, int flags);

    // Ends a conflict against remote, the revision the gateway holds: when
    // the current (winning) revision is remote, the other live branches
    // close with tombstones; else the winner's body becomes a new revision
    // on top of remote and every other live branch closes. A document
    // without a conflict, or whose live branches do not hold remote, stays
    // as it is.
    ZuStoredDocument resolveConflict(const QString& id, const QString& remote);

    // The revision of a document the gateway is known to hold (pulled from
    // it or pushed to it), kept across runs; empty when none is known.
    QString remoteRevision(const QString& id);
    bool setRemoteRevision(const QString& id, const QString& revision);

    // The document's current revision; invalid when there is none.
    ZuStoredDocument get(const QString& id);
    bool hasRevision(const QString& id, const QString& revision);
    // The revision's body; a null array when the revision has none kept
    // (bodies of replaced revisions are dropped).
    QByteArray revisionBody(const QString& id, const QString& revision);
    // Live documents in ascending id order, each once by its current
    // revision; *ok is false when they could not be read.
    QList<ZuStoredDocument> allDocuments(bool* ok = nullptr);
    // Every document whose current revision came after sequence, deleted
    // ones included, in sequence order; *ok is false when they could not be
    // read.
    QList<ZuStoredDocument> changesSince(quint64 sequence, bool* ok = nullptr);
    // The ancestors of a revision that the store knows, newest first.
    QStringList history(const QString& id, const QString& revision);
    // Whether a live revision's "attached" names key as its "digest".
    bool referencesBlob(const QString& key);
    quint64 lastSequence();
    // A random id of this database, made on first use and kept: what the
    // gateway knows this replica by.
    QString localUuid();

    // "generation-digest": the generation and the hex SHA-1 of the parent's
    // id, the deletion and the body.
    static QString makeRevisionId(const QString& parent, bool deleted, const QByteArray& body);
    // The generation of a well-formed revision id, else 0.
    static int generation(const QString& revision);

private:
    bool exec(const char* sql);
    bool fail(const QString& what);
    bool createSchema();
    bool requireTransaction();
    bool addRevision(const QString& id, const QString& revision, const QString& parent, int flags,
                     const QByteArray* body, quint64 sequence);
    bool dropBody(const QString& id, const QString& revision);
    bool pruneHistory(const QString& id, int generation);
    bool refreshDocument(const QString& id, quint64 sequence);
    quint64 nextSequence();
    // The rows of sql (id, revision, sequence, flags, deleted, conflicted),
    // its ?1 bound to sequence.
    QList<ZuStoredDocument> documentsAfter(const char* sql, quint64 sequence, bool* ok);

    bool checkIntegrity();

    // What the file system says of the database file, and its header: any
    // write to the file, by anyone, changes one of them.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        QByteArray header;

        bool sameFile(const FileStamp& other) const { return device == other.device && inode == other.inode; }
        bool operator==(const FileStamp& other) const;
    };
    static bool readFileStamp(const QString& path, FileStamp* stamp);
    // The file in place is the one that is open, but someone else wrote to it.
    bool writtenOverInPlace() const;
    // After every commit of this connection, which may have checkpointed
    // into the file: the file as it now stands is the one to compare with.
    static int afterCommit(void* store, sqlite3* db, const char* name, int walFrames);

    sqlite3* m_db = nullptr;
    QString m_filePath;
    FileStamp m_fileStamp;
    bool m_damaged = false;
    bool m_locked = false;
    int m_depth = 0;
    bool m_abort = false;
    QString m_lastError;
};
