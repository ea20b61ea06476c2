#pragma once

#include "ZuBlipConnection.h"
#include "ZuReplicator.h"
#include "ZuSocket.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>

struct ZuStoredDocument;

// Continuous push and pull with a sync gateway over its published
// replication protocol: messages over one web socket, the pull subscribed to
// the user's channel, the push of every local change (proposed against the
// revision the gateway holds, as a conflict-free gateway wants; plain
// `changes` where the gateway does not know proposals), attachments named in
// each revision's `_attachments` and fetched or served by digest, and a
// checkpoint on the gateway so that a restart resumes where the last run
// ended. A conflict met on the push is resolved when the gateway's revision
// arrives, by the store's rule, and the winner is pushed on top of it.
//
// Everything the gateway sends is bounded: frames and messages, the socket
// reports waiting for this thread, the revisions asked for (which also time
// out), the attachment replies waiting to be written.
//
// Lives on the database's thread, where it uses the store; the web socket
// runs on a thread of its own and its reports are queued here, handled in
// short turns. Attachment files are read, checked and written on a blob
// thread of the replicator's own. Statuses are reported on this thread.
//
// Every request waits for its reply for a bounded time; a document whose
// proposal or revision the gateway did not take keeps the push checkpoint
// before it, and goes again on this connection (a conflict, once the pull
// shows the gateway's revision) or the next one (a refusal that may pass). A frame from the gateway that breaks the protocol
// closes the connection with an error; nothing of it reaches the store.
class ZuBlipReplicator : public QObject, public ZuReplicator, private ZuSocketDelegate
{
    Q_OBJECT

public:
    // Offered to the gateway, newest first.
    static const char kProtocols[];
    // The largest document body or attachment taken from the gateway.
    static constexpr int kMaxBodyBytes = 4 << 20;
    static constexpr int kMaxAttachmentBytes = 32 << 20;

    // How long a revision asked for may take to come before the connection
    // is given up. A setting for tests.
    static void setRevisionTimeout(int milliseconds);
    // How long any request may wait without a sign of its reply before the
    // connection is given up. A setting for tests.
    static void setReplyTimeout(int milliseconds);

    explicit ZuBlipReplicator(const ZuReplicatorParameters& parameters);
    ~ZuBlipReplicator() override;

    // Installs a factory that makes these replicators.
    static void install();
    // What proveAttachment answers: "sha1-" and the Base64 SHA-1 of the
    // nonce's length (one byte), the nonce and the attachment.
    static QByteArray proofOfAttachment(const QByteArray& nonce, const QByteArray& bytes);

private:
    struct IncomingRevision;

    // ZuSocketDelegate, on the socket's thread.
    void socketOpened() override;
    void socketReceived(const QByteArray& message) override;
    void socketCompletedWrite(qint64 bytes) override;
    void socketClosed(const ZuSocketError& error) override;

    // What the socket's thread reports waits here until this object's thread
    // takes it in order.
    struct SocketEvent {
        enum Kind { Opened, Received, Written, Closed } kind;
        QByteArray message;
        ZuSocketError error;
    };
    void postSocketEvent(SocketEvent event);
    Q_INVOKABLE void drainSocketEvents();
    std::mutex m_socketEventsMutex;
    std::deque<SocketEvent> m_socketEvents;
    // A turn of drainSocketEvents is posted or timed and not yet run.
    bool m_drainScheduled = false;
    // Bytes of the messages waiting in m_socketEvents; past the limit the
    // rest is dropped and the connection ends.
    qint64 m_socketEventBytes = 0;
    bool m_socketEventsOverflowed = false;
    std::atomic<qint64> m_completedBytes{0};

    void onOpened();
    void onMessage(const QByteArray& frame);
    void onClosed(const ZuSocketError& error);
    void closeWithError(int code, const QString& reason);

    void report(ZuReplicatorStatus::Level level, int errorCode = 0, const QString& message = QString());
    void updateActivity();

    void getCheckpoint();
    void saveCheckpoint();
    void subscribe();
    void pushChanges();
    void onPushReply(const QList<ZuStoredDocument>& documents, const QStringList& remotes, const ZuBlipMessage& reply);
    void sendRevision(const ZuStoredDocument& document, const QStringList& known);
    // A proposal made on proposedOn met another revision on the gateway.
    void conflictMet(const ZuStoredDocument& document, const QString& proposedOn);
    // The gateway is known to hold another revision of id now.
    void remoteRevisionLearned(const QString& id);
    void heldByGateway(const QString& id, const QString& revision);
    static bool isFinalRefusal(const QByteArray& domain, int code);
    void refused(const ZuStoredDocument& document, const QByteArray& domain, int code, const QString& reason);
    // "the patch "Name" (id)", for the log.
    QString describe(const ZuStoredDocument& document);
    // One line per cause and connection.
    void logOnce(const QString& line);
    void pushDone();
    QJsonObject attachmentsOf(const QJsonObject& body, int revpos);

    void onRequest(const ZuBlipMessage& request);
    void onChanges(const ZuBlipMessage& request);
    void answerChanges(const ZuBlipMessage& request);
    void onRevision(const ZuBlipMessage& request);
    void pullProgressed();
    // A wanted revision came, or will not come; stored says which.
    void revisionHandled(bool stored);
    void advancePulledSince();
    void fetchNextAttachment();
    // The fetched attachment is checked and stored (problem empty), or not.
    void attachmentStored(const std::shared_ptr<IncomingRevision>& revision, const QString& digest,
                          const QString& problem);
    void storeRevision(const std::shared_ptr<IncomingRevision>& revision);
    void onGetAttachment(const ZuBlipMessage& request);
    void serveAttachments();
    void sendQueuedFrames();
    void attachmentRead(const ZuBlipMessage& request, const QByteArray& bytes);
    // Runs job on the blob thread; from there, result back on this one.
    void runOnBlobThread(std::function<void()> job);
    void runHere(std::function<void()> result);
    void onProveAttachment(const ZuBlipMessage& request);
    void send(ZuBlipMessage message, ZuBlipConnection::Handler onReply = ZuBlipConnection::Handler());
    void reply(const ZuBlipMessage& request, ZuBlipMessage message);
    qint64 unsentBytes() const { return m_writtenBytes - m_completedBytes.load(std::memory_order_relaxed); }

    ZuReplicatorParameters m_parameters;
    ZuSocket m_socket;
    std::unique_ptr<ZuBlipConnection> m_connection;
    QString m_checkpointId;
    QByteArray m_checkpointRevision;
    // The push checkpoint, and how far this connection has looked.
    quint64 m_pushedSequence = 0;
    quint64 m_scannedSequence = 0;
    // Documents whose proposal or revision did not go through, by id: the
    // checkpoint stays before the first.
    QMap<QString, quint64> m_held;
    // Proposals refused with 409, by id: the gateway's revision they wait
    // for is any but this one.
    QHash<QString, QString> m_conflicts;
    // Documents to propose again, on the revision the gateway now holds.
    QSet<QString> m_settled;
    // Revisions refused for a reason that may pass: after this batch the
    // connection ends, and the next one sends them again.
    int m_refusedForNow = 0;
    QSet<QString> m_logged;
    int m_pushRevisionsPending = 0;
    quint64 m_pushingSequence = 0;
    // The gateway's sequences: the last one listed, and the last one whose
    // revisions are all in. Undefined until the gateway gives one.
    QJsonValue m_pendingSince{QJsonValue::Undefined};
    QJsonValue m_pulledSince{QJsonValue::Undefined};
    bool m_connected = false;
    bool m_checkpointRead = false;
    bool m_caughtUp = false;
    bool m_pushing = false;
    bool m_closed = false;
    // This end asked the socket to close over the gateway's conduct.
    bool m_closeRequested = false;
    bool m_savingCheckpoint = false;
    bool m_checkpointDirty = false;
    int m_checkpointRefusals = 0;
    int m_revisionsInFlight = 0;
    ZuReplicatorStatus::Level m_level = ZuReplicatorStatus::Stopped;
    bool m_reported = false;
    // Revisions the gateway sent us: not sent back.
    QSet<QString> m_received;
    QTimer m_pushTimer;
    // Proposals until the gateway says it does not know them (404).
    bool m_proposeChanges = true;
    // A revision that could not be taken: the checkpoint stays before it, so
    // the next connection asks for it again.
    bool m_pullBlocked = false;
    // `changes` that wait while as many revisions are on their way.
    std::deque<ZuBlipMessage> m_waitingChanges;
    QTimer m_revisionTimer;
    QTimer m_replyTimer;
    // Attachments to fetch, one at a time: (revision, digest).
    std::deque<std::pair<std::shared_ptr<IncomingRevision>, QString>> m_fetches;
    bool m_fetching = false;
    // Where fetched attachments are checked and written, off this thread.
    QThread m_blobThread;
    QObject* m_blobWorker = nullptr;
    // getAttachment requests waiting for the socket to take what went before.
    std::deque<ZuBlipMessage> m_attachmentRequests;
    qint64 m_writtenBytes = 0;
    bool m_framesScheduled = false;
    // An attachment asked for is being read on the blob thread.
    bool m_reading = false;
};
