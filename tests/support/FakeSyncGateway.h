#pragma once

#include "ZuBlipConnection.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// The sync gateway's replication endpoint on 127.0.0.1 (an ephemeral port):
// the WebSocket upgrade on "/<database>/_blipsync" with the
// offered protocol echoed, the session cookie checked (HTTP 401 otherwise),
// and the server side of the replication messages the program speaks. Each
// session sees only its own user's channels ("<user id>-..."). Documents
// keep their revision trees and tombstones; attachments are kept by digest.
class FakeSyncGateway : public QTcpServer
{
    Q_OBJECT

public:
    struct Revision
    {
        QString parent;
        bool deleted = false;
        QByteArray body;
    };
    struct Document
    {
        QMap<QString, Revision> revisions;
        QStringList channels;
    };

    explicit FakeSyncGateway(const QString& urlDatabase = "cloud_sync", const QString& database = "db",
                             QObject* parent = nullptr);
    ~FakeSyncGateway() override;

    bool start();
    quint16 port() const { return serverPort(); }
    QString path() const { return QString("/%1/_blipsync").arg(m_database); }

    void acceptSession(const QString& cookieName, const QString& sessionId, const QString& userId);

    // A revision made by another device on top of the current one.
    QString injectDocument(const QString& id, const QJsonObject& body, bool deleted = false);
    // The winning revision of a document: live before deleted, then the
    // higher generation, then the greater id; empty when none.
    QString currentRevision(const QString& id) const;
    QJsonObject currentBody(const QString& id) const;
    bool isDeleted(const QString& id) const;
    QStringList leafRevisions(const QString& id) const;
    QByteArray blob(const QString& digest) const { return m_blobs.value(digest); }

    // Connection controls.
    int connectionCount() const { return m_connections.size(); }
    void dropConnections();
    void closeConnections(int code);
    void stopListening();
    void sendRawMessage(const QByteArray& bytes);
    QList<QByteArray> cookiesSeen() const { return m_cookies; }
    QList<QByteArray> protocolsSeen() const { return m_protocols; }

signals:
    void revisionStored(const QString& id);
    void connectionOpened();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    struct Change
    {
        quint64 sequence;
        QString id;
        QString revision;
    };

    void readHandshake(Connection* connection);
    void readFrames(Connection* connection);
    void sendMessage(Connection* connection, int opcode, const QByteArray& payload);
    void onRequest(Connection* connection, const ZuBlipMessage& request);
    void onChanges(Connection* connection, const ZuBlipMessage& request);
    void onRevision(Connection* connection, const ZuBlipMessage& request);
    void storeRevision(Connection* connection, const ZuBlipMessage& request, const QJsonObject& body);
    void sendChanges(Connection* connection, const QList<Change>& changes);
    void sendRevision(Connection* connection, const Change& change);
    void notifySubscribers(const Change& change);
    bool isVisible(const Connection* connection, const QStringList& channels) const;
    void remove(Connection* connection);
    bool addRevision(const QString& id, const QString& revision, const QStringList& history, bool deleted,
                     const QByteArray& body);

    QString m_urlDatabase;
    QString m_database;
    QHash<QString, QString> m_sessions; // "name=value" -> user id
    QMap<QString, Document> m_documents;
    QList<Change> m_changes;
    quint64 m_sequence = 0;
    QHash<QString, QByteArray> m_blobs;
    QHash<QString, QPair<QByteArray, QByteArray>> m_checkpoints; // client -> (rev, body)
    QList<Connection*> m_connections;
    QList<QByteArray> m_cookies;
    QList<QByteArray> m_protocols;
};
