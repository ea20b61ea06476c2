#include "FakeSyncGateway.h"

#include "ZuBlobStore.h"
#include "ZuDocumentStore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

namespace {

const QByteArray kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const QList<QByteArray> kProtocols = {"BLIP_3+CBMobile_3", "BLIP_3+CBMobile_2"};
enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

QStringList channelsOf(const QJsonObject& body)
{
    QStringList channels;
    for (const QJsonValue& channel : body.value("channels").toArray())
        channels.append(channel.toString());
    return channels;
}

} // namespace

struct FakeSyncGateway::Connection
{
    QTcpSocket* socket = nullptr;
    QByteArray buffer;
    bool upgraded = false;
    QString user;
    std::unique_ptr<ZuBlipConnection> blip;
    QByteArray fragments;
    bool subscribed = false;
    QStringList channels;
};

FakeSyncGateway::FakeSyncGateway(const QString& urlDatabase, const QString& database, QObject* parent)
    : QTcpServer(parent)
    , m_urlDatabase(urlDatabase)
    , m_database(database)
{
}

FakeSyncGateway::~FakeSyncGateway()
{
    for (Connection* connection : qAsConst(m_connections)) {
        connection->socket->disconnect(this);
        connection->socket->abort();
        delete connection;
    }
}

bool FakeSyncGateway::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

void FakeSyncGateway::acceptSession(const QString& cookieName, const QString& sessionId, const QString& userId)
{
    m_sessions.insert(QString("%1=%2").arg(cookieName, sessionId), userId);
}

void FakeSyncGateway::incomingConnection(qintptr descriptor)
{
    auto* connection = new Connection;
    connection->socket = new QTcpSocket(this);
    connection->socket->setSocketDescriptor(descriptor);
    m_connections.append(connection);
    connect(connection->socket, &QTcpSocket::readyRead, this, [this, connection] {
        if (connection->upgraded)
            readFrames(connection);
        else
            readHandshake(connection);
    });
    connect(connection->socket, &QTcpSocket::disconnected, this, [this, connection] { remove(connection); });
}

void FakeSyncGateway::remove(Connection* connection)
{
    if (!m_connections.removeOne(connection))
        return;
    connection->socket->deleteLater();
    delete connection;
}

void FakeSyncGateway::readHandshake(Connection* connection)
{
    connection->buffer.append(connection->socket->readAll());
    const int end = connection->buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
    connection->buffer.remove(0, end + 4);
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const QByteArray cookie = headers.value("cookie");
    m_cookies.append(cookie);
    m_protocols.append(headers.value("sec-websocket-protocol"));

    auto refuse = [connection](const QByteArray& status) {
        connection->socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        connection->socket->disconnectFromHost();
    };
    if (requestLine.value(0) != "GET" || requestLine.value(1) != path().toUtf8()) {
        refuse("404 Not Found");
        return;
    }
    if (!m_sessions.contains(QString::fromUtf8(cookie))) {
        refuse("401 Unauthorized");
        return;
    }
    QByteArray protocol;
    for (const QByteArray& offered : headers.value("sec-websocket-protocol").split(',')) {
        if (protocol.isEmpty() && kProtocols.contains(offered.trimmed()))
            protocol = offered.trimmed();
    }
    if (protocol.isEmpty()) {
        refuse("400 Bad Request");
        return;
    }
    const QByteArray accept =
        QCryptographicHash::hash(headers.value("sec-websocket-key") + kWebSocketGuid, QCryptographicHash::Sha1)
            .toBase64();
    connection->socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + accept + "\r\nSec-WebSocket-Protocol: " + protocol
                              + "\r\n\r\n");
    connection->upgraded = true;
    connection->user = m_sessions.value(QString::fromUtf8(cookie));
    connection->blip = std::make_unique<ZuBlipConnection>(
        [this, connection](const QByteArray& frame) { sendMessage(connection, Binary, frame); });
    connection->blip->setRequestHandler(
        [this, connection](const ZuBlipMessage& request) { onRequest(connection, request); });
    emit connectionOpened();
    if (!connection->buffer.isEmpty())
        readFrames(connection);
}

void FakeSyncGateway::sendMessage(Connection* connection, int opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size()));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char(quint64(payload.size()) >> shift));
    }
    frame.append(payload);
    connection->socket->write(frame);
}

void FakeSyncGateway::readFrames(Connection* connection)
{
    connection->buffer.append(connection->socket->readAll());
    QByteArray& in = connection->buffer;
    while (in.size() >= 2) {
        const int opcode = quint8(in[0]) & 0x0F;
        const bool fin = quint8(in[0]) & 0x80;
        const bool masked = quint8(in[1]) & 0x80;
        quint64 length = quint8(in[1]) & 0x7F;
        int at = 2;
        if (length == 126) {
            if (in.size() < 4)
                return;
            length = (quint64(quint8(in[2])) << 8) | quint8(in[3]);
            at = 4;
        } else if (length == 127) {
            if (in.size() < 10)
                return;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(in[i]);
            at = 10;
        }
        const int maskAt = at;
        if (masked)
            at += 4;
        if (quint64(in.size() - at) < length)
            return;
        QByteArray payload = in.mid(at, int(length));
        if (masked) {
            for (int i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ in[maskAt + (i % 4)]);
        }
        in.remove(0, at + int(length));

        if (opcode == Close) {
            sendMessage(connection, Close, payload.left(2));
            connection->socket->disconnectFromHost();
            return;
        }
        if (opcode == Ping) {
            sendMessage(connection, Pong, payload);
            continue;
        }
        if (opcode == Pong)
            continue;
        connection->fragments.append(payload);
        if (!fin)
            continue;
        const QByteArray message = connection->fragments;
        connection->fragments.clear();
        if (!connection->blip->receiveFrame(message)) {
            qWarning("gateway double: %s", qPrintable(connection->blip->error()));
            QByteArray close;
            close.append(char(1002 >> 8)).append(char(1002 & 0xFF));
            sendMessage(connection, Close, close);
            connection->socket->disconnectFromHost();
            return;
        }
    }
}

void FakeSyncGateway::onRequest(Connection* connection, const ZuBlipMessage& request)
{
    const QByteArray profile = request.profile();
    ZuBlipConnection* blip = connection->blip.get();
    if (profile == "getCheckpoint") {
        const QString client = QString::fromUtf8(request.property("client"));
        if (!m_checkpoints.contains(client)) {
            blip->sendError(request, "HTTP", 404, "missing");
            return;
        }
        ZuBlipMessage reply;
        reply.setProperty("rev", m_checkpoints[client].first);
        reply.body = m_checkpoints[client].second;
        blip->sendReply(request, reply);
    } else if (profile == "setCheckpoint") {
        const QString client = QString::fromUtf8(request.property("client"));
        const QByteArray current = m_checkpoints.value(client).first;
        if (request.property("rev") != current) {
            blip->sendError(request, "HTTP", 409, "conflict");
            return;
        }
        const QByteArray next = "0-" + QByteArray::number(current.mid(2).toInt() + 1);
        m_checkpoints.insert(client, {next, request.body});
        ZuBlipMessage reply;
        reply.setProperty("rev", next);
        blip->sendReply(request, reply);
    } else if (profile == "subChanges") {
        connection->channels = QString::fromUtf8(request.property("channels")).split(',', Qt::SkipEmptyParts);
        if (request.property("filter") != "sync_gateway/bychannel" || !isVisible(connection, connection->channels)) {
            blip->sendError(request, "HTTP", 403, "not your channel");
            return;
        }
        blip->sendReply(request, ZuBlipMessage());
        connection->subscribed = request.property("continuous") == "true";
        const quint64 since = request.property("since").toULongLong();
        QList<Change> changes;
        for (const Change& change : qAsConst(m_changes)) {
            if (change.sequence > since && isVisible(connection, m_documents.value(change.id).channels))
                changes.append(change);
        }
        if (!changes.isEmpty())
            sendChanges(connection, changes);
        sendChanges(connection, {});
    } else if (profile == "changes") {
        onChanges(connection, request);
    } else if (profile == "rev") {
        onRevision(connection, request);
    } else if (profile == "getAttachment") {
        const QString digest = QString::fromUtf8(request.property("digest"));
        if (!m_blobs.contains(digest)) {
            blip->sendError(request, "HTTP", 404, "no such attachment");
            return;
        }
        ZuBlipMessage reply;
        reply.body = m_blobs.value(digest);
        blip->sendReply(request, reply);
    } else {
        blip->sendError(request, "BLIP", 404, "no handler");
    }
}

bool FakeSyncGateway::isVisible(const Connection* connection, const QStringList& channels) const
{
    for (const QString& channel : channels) {
        if (channel.startsWith(connection->user + '-'))
            return true;
    }
    return false;
}

void FakeSyncGateway::sendChanges(Connection* connection, const QList<Change>& changes)
{
    QJsonArray list;
    for (const Change& change : changes) {
        QJsonArray entry{double(change.sequence), change.id, change.revision};
        if (m_documents[change.id].revisions[change.revision].deleted)
            entry.append(true);
        list.append(entry);
    }
    ZuBlipMessage request;
    request.setProperty("Profile", "changes");
    request.body = QJsonDocument(list).toJson(QJsonDocument::Compact);
    connection->blip->sendRequest(request, [this, connection, changes](const ZuBlipMessage& reply) {
        const QJsonArray answers = QJsonDocument::fromJson(reply.body).array();
        for (int i = 0; i < changes.size() && i < answers.size(); ++i) {
            if (answers.at(i).isArray())
                sendRevision(connection, changes.at(i));
        }
    });
}

void FakeSyncGateway::sendRevision(Connection* connection, const Change& change)
{
    const Document& document = m_documents[change.id];
    const Revision& revision = document.revisions[change.revision];
    QStringList history;
    for (QString parent = revision.parent; !parent.isEmpty(); parent = document.revisions[parent].parent)
        history.append(parent);
    ZuBlipMessage request;
    request.setProperty("Profile", "rev");
    request.setProperty("id", change.id.toUtf8());
    request.setProperty("rev", change.revision.toUtf8());
    request.setProperty("sequence", QByteArray::number(change.sequence));
    if (!history.isEmpty())
        request.setProperty("history", history.join(',').toUtf8());
    if (revision.deleted)
        request.setProperty("deleted", "1");
    request.body = revision.body;
    connection->blip->sendRequest(request, [](const ZuBlipMessage&) {});
}

void FakeSyncGateway::onChanges(Connection* connection, const ZuBlipMessage& request)
{
    QJsonArray answers;
    for (const QJsonValue& value : QJsonDocument::fromJson(request.body).array()) {
        const QJsonArray change = value.toArray();
        const QString id = change.at(1).toString();
        const QString revision = change.at(2).toString();
        if (m_documents.value(id).revisions.contains(revision)) {
            answers.append(0);
            continue;
        }
        answers.append(QJsonArray::fromStringList(leafRevisions(id)));
    }
    ZuBlipMessage reply;
    reply.body = QJsonDocument(answers).toJson(QJsonDocument::Compact);
    connection->blip->sendReply(request, reply);
}

void FakeSyncGateway::onRevision(Connection* connection, const ZuBlipMessage& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    if (!isVisible(connection, channelsOf(body)) && request.property("deleted") != "1") {
        connection->blip->sendError(request, "HTTP", 403, "not your channel");
        return;
    }
    // Attachments the gateway lacks are fetched from the sender first.
    QStringList missing;
    for (const QJsonValue& entry : body.value("attached").toArray()) {
        const QString digest = entry.toObject().value("digest").toString();
        if (!digest.isEmpty() && !m_blobs.contains(digest))
            missing.append(digest);
    }
    if (missing.isEmpty()) {
        storeRevision(connection, request, body);
        return;
    }
    auto remaining = std::make_shared<int>(missing.size());
    for (const QString& digest : missing) {
        ZuBlipMessage get;
        get.setProperty("Profile", "getAttachment");
        get.setProperty("digest", digest.toUtf8());
        connection->blip->sendRequest(get, [this, connection, request, body, digest, remaining](const ZuBlipMessage& reply) {
            if (reply.type == ZuBlipMessage::Response && ZuBlobStore::keyForBytes(reply.body) == digest)
                m_blobs.insert(digest, reply.body);
            if (--*remaining == 0)
                storeRevision(connection, request, body);
        });
    }
}

void FakeSyncGateway::storeRevision(Connection* connection, const ZuBlipMessage& request, const QJsonObject& body)
{
    const QString id = QString::fromUtf8(request.property("id"));
    const QString revision = QString::fromUtf8(request.property("rev"));
    const QByteArray history = request.property("history");
    const QStringList ancestors = history.isEmpty() ? QStringList() : QString::fromUtf8(history).split(',');
    if (!addRevision(id, revision, ancestors, request.property("deleted") == "1", request.body)) {
        connection->blip->sendError(request, "HTTP", 400, "bad revision");
        return;
    }
    if (!body.isEmpty())
        m_documents[id].channels = channelsOf(body);
    connection->blip->sendReply(request, ZuBlipMessage());
    notifySubscribers(m_changes.last());
}

bool FakeSyncGateway::addRevision(const QString& id, const QString& revision, const QStringList& history,
                                  bool deleted, const QByteArray& body)
{
    if (ZuDocumentStore::generation(revision) == 0)
        return false;
    Document& document = m_documents[id];
    if (document.revisions.contains(revision))
        return true;
    // Ancestors not held join the tree without bodies.
    QString parent;
    for (int i = history.size() - 1; i >= 0; --i) {
        if (!document.revisions.contains(history[i]))
            document.revisions.insert(history[i], Revision{parent, false, QByteArray()});
        parent = history[i];
    }
    document.revisions.insert(revision, Revision{history.value(0), deleted, body});
    m_changes.append(Change{++m_sequence, id, revision});
    emit revisionStored(id);
    return true;
}

void FakeSyncGateway::notifySubscribers(const Change& change)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (connection->subscribed && isVisible(connection, m_documents.value(change.id).channels))
            sendChanges(connection, {change});
    }
}

QString FakeSyncGateway::injectDocument(const QString& id, const QJsonObject& body, bool deleted)
{
    const QString parent = currentRevision(id);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QString revision = ZuDocumentStore::makeRevisionId(parent, deleted, bytes);
    QStringList history;
    for (QString p = parent; !p.isEmpty(); p = m_documents[id].revisions[p].parent)
        history.append(p);
    addRevision(id, revision, history, deleted, bytes);
    if (!deleted)
        m_documents[id].channels = channelsOf(body);
    notifySubscribers(m_changes.last());
    return revision;
}

QStringList FakeSyncGateway::leafRevisions(const QString& id) const
{
    const Document document = m_documents.value(id);
    QSet<QString> parents;
    for (const Revision& revision : document.revisions)
        parents.insert(revision.parent);
    QStringList leaves;
    for (auto it = document.revisions.begin(); it != document.revisions.end(); ++it) {
        if (!parents.contains(it.key()))
            leaves.append(it.key());
    }
    return leaves;
}

QString FakeSyncGateway::currentRevision(const QString& id) const
{
    QString best;
    bool bestLive = false;
    for (const QString& leaf : leafRevisions(id)) {
        const bool live = !m_documents[id].revisions[leaf].deleted;
        const int generation = ZuDocumentStore::generation(leaf);
        const int bestGeneration = ZuDocumentStore::generation(best);
        if (best.isEmpty() || (live && !bestLive)
            || (live == bestLive && (generation > bestGeneration || (generation == bestGeneration && leaf > best)))) {
            best = leaf;
            bestLive = live;
        }
    }
    return best;
}

QJsonObject FakeSyncGateway::currentBody(const QString& id) const
{
    const QString revision = currentRevision(id);
    return QJsonDocument::fromJson(m_documents.value(id).revisions.value(revision).body).object();
}

bool FakeSyncGateway::isDeleted(const QString& id) const
{
    const QString revision = currentRevision(id);
    return revision.isEmpty() || m_documents.value(id).revisions.value(revision).deleted;
}

void FakeSyncGateway::dropConnections()
{
    const QList<Connection*> connections = m_connections;
    for (Connection* connection : connections)
        connection->socket->abort();
}

void FakeSyncGateway::closeConnections(int code)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (!connection->upgraded)
            continue;
        QByteArray payload;
        payload.append(char(code >> 8)).append(char(code & 0xFF));
        sendMessage(connection, Close, payload);
        connection->socket->disconnectFromHost();
    }
}

void FakeSyncGateway::stopListening()
{
    close();
    dropConnections();
}

void FakeSyncGateway::sendRawMessage(const QByteArray& bytes)
{
    for (Connection* connection : qAsConst(m_connections)) {
        if (connection->upgraded)
            sendMessage(connection, Binary, bytes);
    }
}
