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

    sqlite3* m_db = nullptr;
    int m_depth = 0;
    bool m_abort = false;
    QString m_lastError;
};
