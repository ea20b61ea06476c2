#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>

// A sync gateway's replication endpoint on 127.0.0.1 (an ephemeral port),
// written from the published message and replication protocols alone: it
// shares no code with the program's client, so a fault the two would share
// cannot hide.
//
// - The WebSocket upgrade on "/<database>/_blipsync" only (else HTTP 404),
//   the session cookie checked (else HTTP 401), the first offered
//   subprotocol it speaks chosen ("BLIP_3+CBMobile_3" before
//   "BLIP_3+CBMobile_2"). Server frames unmasked, pings answered.
// - Message frames with running checksums, one deflate and one inflate
//   context per connection; it compresses its replies to changes and
//   proposeChanges and the changes and rev messages it sends (switchable).
// - As a gateway does by default, conflict-free: `changes` from a client is
//   refused with 409, `proposeChanges` answered with statuses, a pushed rev
//   not on top of the current revision refused with 409. AcceptsChanges
//   mode instead refuses `proposeChanges` with 404 and keeps conflicting
//   revisions as branches.
// - Attachments are `_attachments` stubs; a pushed revision's missing
//   attachments are fetched with getAttachment and checked before the rev
//   is answered.
// - Each session sees only its own user's channels ("<user id>-...").
// - Switches for the ways a network and a gateway fail: a reply lost after
//   a revision was stored, a refused revision, attachments it holds proved
//   with proveAttachment instead of taken on trust, long messages that wait
//   for the client's acknowledgements, requests read and never answered.
//
// Lives on the thread that made it.
class FakeSyncGateway : public QTcpServer
{
    Q_OBJECT

public:
    enum Mode { ConflictFree, AcceptsChanges };
    using Properties = QList<QPair<QByteArray, QByteArray>>;

    explicit FakeSyncGateway(const QString& database = "db", QObject* parent = nullptr);
    ~FakeSyncGateway() override;

    void setMode(Mode mode) { m_mode = mode; }
    void setCompression(bool on) { m_compression = on; }

    bool start();
    quint16 port() const { return serverPort(); }
    QString path() const { return QString("/%1/_blipsync").arg(m_database); }

    void acceptSession(const QString& cookieName, const QString& sessionId, const QString& userId);

    // A revision made by another device on top of the current one; each
    // attachment (name -> bytes) becomes an `_attachments` stub and a blob.
    QString injectDocument(const QString& id, const QJsonObject& body, bool deleted = false,
                           const QMap<QString, QByteArray>& attachments = {});
    // The winning revision: live before deleted, then the higher
    // generation, then the greater id; empty when there is none.
    QString currentRevision(const QString& id) const;
    QJsonObject currentBody(const QString& id) const;
    bool isDeleted(const QString& id) const;
    QStringList leafRevisions(const QString& id) const;
    // By digest, "sha1-<base64 of the SHA-1>".
    QByteArray blob(const QString& digest) const { return m_blobs.value(digest); }
    // The current revision's `_attachments`.
    QJsonObject attachmentsOf(const QString& id) const;

    // Connection controls.
    int connectionCount() const;
    void dropConnections();
    void closeConnections(int code);
    void stopListening();
    // One binary WebSocket message to every open connection, as given.
    void sendRawFrame(const QByteArray& blipFrame);
    // Straight onto every connection's TCP socket.
    void writeRawBytes(const QByteArray& bytes);
    // A request of the gateway's own to every open connection.
    void sendRequest(const QByteArray& profile, const Properties& properties, const QByteArray& body,
                     bool compressed = false);
    // Takes connections and never answers the upgrade.
    void setSilent(bool silent) { m_silent = silent; }
    // After the upgrade, reads and drops everything: no replies, no pongs.
    void setMute(bool mute) { m_mute = mute; }
    // Stops reading the connections' sockets, so that what the client
    // writes piles up on its side; true reads on.
    void setReading(bool reading);
    // The next n setCheckpoint requests are refused with 409.
    void setCheckpointRefusals(int n) { m_checkpointRefusals = n; }
    // The next n pushed revisions are stored, then their connection drops
    // before the reply goes out.
    void setLostReplies(int n) { m_lostReplies = n; }
    // The next n pushed revisions are refused with this HTTP status (503,
    // 409, ...), before anything of them is stored.
    void refuseRevisions(int status, int n) { m_refusalStatus = status; m_revisionRefusals = n; }
    // A pushed revision naming an attachment the gateway holds already has
    // the client prove it (proveAttachment) before the rev is answered; a
    // wrong proof refuses the rev with 403.
    void setProveAttachments(bool on) { m_proveAttachments = on; }
    // The next n proofs count as wrong whatever they say, as when the check
    // itself fails.
    void setFailedProofs(int n) { m_failedProofs = n; }
    // A long message goes out only as fast as the client acknowledges it:
    // no more than kAckWindow bytes of it unacknowledged.
    static constexpr qint64 kAckWindow = 256 * 1024;
    void setWaitForAcks(bool on) { m_waitForAcks = on; }
    // Reads and drops every request the clients send; pings are still
    // answered, so the connection looks alive.
    void setAnswering(bool on) { m_answering = on; }

    QList<QByteArray> cookiesSeen() const { return m_cookies; }
    QList<QByteArray> protocolsSeen() const { return m_protocols; }
    QList<QByteArray> pathsSeen() const { return m_paths; }
    // Every request profile the clients sent, in order.
    QStringList profilesSeen() const { return m_profiles; }
    // The `since` of every subChanges, as sent ("" for none).
    QList<QByteArray> sincesSeen() const { return m_sinces; }
    // The body of every checkpoint saved, in order.
    QList<QByteArray> checkpointsSaved() const { return m_checkpointsSaved; }
    // Attachments proved, and how often the client acknowledged.
    int proofsChecked() const { return m_proofsChecked; }
    int acknowledgementsSeen() const { return m_acknowledgements; }

signals:
    void revisionStored(const QString& id);
    void connectionOpened();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    struct Message;
    struct PushedRevision;
    struct Revision
    {
        QString parent;
        bool deleted = false;
        // Null once a newer revision replaced it, and for ancestors only
        // known by name.
        QByteArray body;
    };
    struct Document
    {
        QMap<QString, Revision> revisions;
        QStringList channels;
        quint64 sequence = 0;
    };

    // The WebSocket layer.
    void onReadable(Connection* connection);
    void readHandshake(Connection* connection);
    void readWebSocketFrames(Connection* connection);
    void writeWebSocketFrame(Connection* connection, int opcode, const QByteArray& payload);
    void failConnection(Connection* connection, int code, const QString& why);
    void remove(Connection* connection);

    // The message layer.
    bool receiveBlipFrame(Connection* connection, const QByteArray& frame);
    void deliver(Connection* connection, int type, int flags, quint64 number, const QByteArray& data);
    void send(Connection* connection, const Message& message, bool compressed);
    void request(Connection* connection, Message message, bool compressed,
                 std::function<void(const Message&)> onReply = {});
    void reply(Connection* connection, const Message& request, const QByteArray& body, bool compressed,
               const Properties& properties = {});
    void replyError(Connection* connection, const Message& request, const QByteArray& domain, int code,
                    const QByteArray& text);

    // Replication.
    void onRequest(Connection* connection, const Message& request);
    void onGetCheckpoint(Connection* connection, const Message& request);
    void onSetCheckpoint(Connection* connection, const Message& request);
    void onSubChanges(Connection* connection, const Message& request);
    void onChanges(Connection* connection, const Message& request);
    void onProposeChanges(Connection* connection, const Message& request);
    void onRev(Connection* connection, const Message& request);
    void fetchAttachments(Connection* connection, const std::shared_ptr<PushedRevision>& pushed);
    void finishRev(Connection* connection, const std::shared_ptr<PushedRevision>& pushed);
    void proveAttachment(Connection* connection, const std::shared_ptr<PushedRevision>& pushed);
    void onGetAttachment(Connection* connection, const Message& request);
    void sendWaitingFrames(Connection* connection);
    void sendChanges(Connection* connection, const QStringList& ids);
    void sendRev(Connection* connection, const QString& id, const QString& revision, const QStringList& known);

    bool mayRead(const Connection* connection, const QStringList& channels) const;
    bool isSubscribedTo(const Connection* connection, const QString& id) const;
    QString conflictWith(const QString& id, const QStringList& history) const;
    void addRevision(const QString& id, const QString& revision, const QStringList& history, bool deleted,
                     const QByteArray& body);
    QStringList historyOf(const QString& id, const QString& revision) const;

    QString m_database;
    Mode m_mode = ConflictFree;
    bool m_compression = true;
    bool m_silent = false;
    bool m_mute = false;
    bool m_reading = true;
    int m_checkpointRefusals = 0;
    int m_lostReplies = 0;
    int m_refusalStatus = 503;
    int m_revisionRefusals = 0;
    bool m_proveAttachments = false;
    int m_failedProofs = 0;
    int m_proofsChecked = 0;
    bool m_waitForAcks = false;
    int m_acknowledgements = 0;
    bool m_answering = true;
    QList<QByteArray> m_sinces;
    QList<QByteArray> m_checkpointsSaved;
    QHash<QByteArray, QString> m_sessions; // "name=value" -> user id
    QMap<QString, Document> m_documents;
    quint64 m_sequence = 0;
    QHash<QString, QByteArray> m_blobs;
    QHash<QByteArray, QPair<QByteArray, QByteArray>> m_checkpoints; // client -> (rev, body)
    QList<Connection*> m_connections;
    QList<QByteArray> m_cookies;
    QList<QByteArray> m_protocols;
    QList<QByteArray> m_paths;
    QStringList m_profiles;
};
