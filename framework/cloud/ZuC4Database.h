#pragma once

#include "ZuBlobStore.h"
#include "ZuDocumentStore.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

class ZuC4Document;
class ZuReplicator;
struct ZuReplicatorStatus;

// The signed-in user's cloud patches: JSON documents with revisions in a
// store of their own under the data folder, their resource files as blobs,
// and the replicator that keeps them in step with the sync gateway.
//
// Every operation runs on the GUI thread; only onReplicatorStatus runs on the
// replicator's threads, and it hands everything but the status value back to
// the GUI thread.
class ZuC4Database : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<ZuC4Document> model READ model NOTIFY modelChanged)
    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    enum Status { Offline = 0, Stopped = 1, Busy = 2, Online = 3, Connecting = 4 };
    Q_ENUM(Status)

    explicit ZuC4Database(QObject* parent = nullptr);
    ~ZuC4Database() override;

    QQmlListProperty<ZuC4Document> model();
    int status() const { return m_status.load(std::memory_order_relaxed); }

    // Opens the database of userId (a no-op while one is open) and starts
    // replication. A user id that is not a plain folder name is refused.
    void openDatabase(const QString& remoteDatabaseName, const QString& urlDatabaseName, const QString& userId,
                      const QString& cookieName, const QString& sessionId, const QString& applicationName);
    void closeDatabase();
    bool isOpen() const { return m_store.isOpen(); }
    void startReplicator();
    void stopReplicator();

    ZuC4Document* findDocument(const QString& id) const;
    QList<ZuC4Document*> documents() const { return m_documents; }
    int documentCount() const { return m_documents.size(); }
    int totalAttachmentSize() const { return m_totalAttachmentSize; }

    QString userId() const { return m_userId; }
    QString channel() const { return m_channel; }
    // The folder of the open database (or of the last one opened).
    QString databasePath() const { return m_path; }
    // The setting that names the sync gateway's host.
    static constexpr const char* kSyncHostKey = "syncHost";
    static constexpr quint16 kSyncPort = 4984;
    // The host of the sync gateway: the one set here, else the setting, else
    // the build's default. Read each time the replicator starts.
    QString syncHost() const;
    void setSyncHost(const QString& host) { m_syncHost = host; }
    // Tests reach a gateway double on a port of its own.
    void setSyncPort(quint16 port) { m_syncPort = port; }
    // How long the next restart of replication waits.
    int restartDelay() const { return m_restartDelayMs; }

    // Whether id can name the user's database folder.
    static bool isSafeUserId(const QString& id);

public slots:
    void getAllDocuments();
    QString addToBlobStore(const QByteArray& byteArray);
    bool addAttachment(ZuC4Document* document, const QString& id, const QByteArray& data);
    bool deleteAttachment(ZuC4Document* document, const QString& id);
    bool updateAttachments(ZuC4Document* document, QJsonObject data, const QStringList& toAdd,
                           const QStringList& toRemove);
    QByteArray getAttachment(ZuC4Document* document, const QString& id);
    ZuC4Document* createDocument(QJsonObject data);
    QJsonObject readDocument(ZuC4Document* document, const QString& revision);
    bool updateDocument(ZuC4Document* document, QJsonObject data, bool deleted);
    bool updateDocument(ZuC4Document* document, const QJsonObject& data);
    bool deleteDocument(ZuC4Document* document);

signals:
    void modelChanged();
    void statusChanged();
    // A problem of the store itself that the musician needs to know about,
    // in words.
    void alert(const QString& message);

private:
    // Replicator thread.
    void onReplicatorStatus(const ZuReplicatorStatus& status);
    void restartReplicator();
    // Opens the store at m_path; a damaged one is set aside for a fresh one.
    bool openStore();
    // Begins a write transaction on the file the path names: a store whose
    // file was deleted or replaced is opened again first, and document,
    // when given, is carried into the reopened store if it is not there.
    bool beginWrite(ZuC4Document* document = nullptr);
    bool reopenReplacedStore();
    void logError(const QString& text, const QString& message) const;
    static bool isReplicable(const QByteArray& bytes, const QString& what);
    // No stored live document lists digest in its "attached".
    bool blobUnused(const QString& digest);
    void removeBlobIfUnused(const QString& digest);
    // What each step of a document write logs when it fails.
    struct WriteFailures
    {
        QString begin;
        QString get;
        QString update;
        QString end;
    };
    static WriteFailures attachmentWriteFailures(ZuC4Document* document, const QString& beginFailure);
    // Stores data as the document's next revision in one transaction.
    bool writeDocument(ZuC4Document* document, const QJsonObject& data, int flags, const WriteFailures& failures);
    QJsonArray channels() const;
    void releaseDocuments();

    ZuDocumentStore m_store;
    ZuBlobStore m_blobs;
    std::unique_ptr<ZuReplicator> m_replicator;
    QList<ZuC4Document*> m_documents;
    int m_totalAttachmentSize = 0;
    std::atomic<int> m_status{Offline};
    QTimer m_restartTimer;
    int m_restartDelayMs = 1000;
    // The running replicator got in step with the gateway.
    bool m_reachedIdle = false;
    QString m_path;
    QString m_syncHost;
    quint16 m_syncPort = kSyncPort;
    QString m_userId;
    QString m_remoteDatabaseName;
    QString m_urlDatabaseName;
    QString m_cookieName;
    QString m_sessionId;
    QString m_channel;
};
