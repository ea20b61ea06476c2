#include "ZuBlipReplicator.h"

#include "ZuBlobStore.h"
#include "ZuDocumentStore.h"
#include "ZuSocketFactory.h"
#include "framework/core/ZuHappensBefore.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

const char ZuBlipReplicator::kProtocols[] = "BLIP_3+CBMobile_3,BLIP_3+CBMobile_2";

namespace {

constexpr int kProtocolError = 1002;
constexpr int kPushPollMs = 250;
constexpr int kMaxDocumentIdLength = 256;

// What the replicator's own failures are reported as.
constexpr int kReplicatorErrorCode = 1;

QJsonValue parseJson(const QByteArray& bytes)
{
    QJsonParseError error;
    // Wrapped so that a top-level value of any kind parses.
    const QJsonDocument document = QJsonDocument::fromJson("[" + bytes + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return QJsonValue(QJsonValue::Undefined);
    return document.array().at(0);
}

QByteArray compact(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isValidDocumentId(const QString& id)
{
    if (id.isEmpty() || id.size() > kMaxDocumentIdLength)
        return false;
    for (const QChar c : id) {
        if (c.unicode() < 0x20)
            return false;
    }
    return true;
}

// The digests of the blobs a document body refers to.
QStringList blobDigests(const QJsonObject& body)
{
    QStringList digests;
    for (const QJsonValue& entry : body.value("attached").toArray()) {
        const QJsonObject blob = entry.toObject();
        if (blob.value("@type").toString() == QLatin1String("blob"))
            digests.append(blob.value("digest").toString());
    }
    return digests;
}

bool isTrue(const QByteArray& value)
{
    return value == "1" || value == "true";
}

} // namespace

struct ZuBlipReplicator::IncomingRevision
{
    ZuBlipMessage request;
    QString id;
    QString revision;
    QStringList history;
    QByteArray body;
    int flags = 0;
    QStringList missing;
};

ZuBlipReplicator::ZuBlipReplicator(const ZuReplicatorParameters& parameters)
    : m_parameters(parameters)
    , m_socket(this)
{
    m_connection = std::make_unique<ZuBlipConnection>(
        [this](const QByteArray& frame) { ZuSocketFactory::socketFactoryWrite(&m_socket, frame); });
    m_connection->setRequestHandler([this](const ZuBlipMessage& request) { onRequest(request); });
    m_pushTimer.setInterval(kPushPollMs);
    connect(&m_pushTimer, &QTimer::timeout, this, &ZuBlipReplicator::pushChanges);

    const QUrl& url = parameters.url;
    const QByteArray identity = QString("%1|%2").arg(parameters.store->localUuid(), url.toString()).toUtf8();
    m_checkpointId = "cp-" + QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Sha1).toHex());

    report(ZuReplicatorStatus::Connecting);
    // A gateway serves each database at "/<database>/_blipsync" on its host
    // and port; the URL's own path names nothing there.
    const ZuSocketAddress address{url.scheme(), url.host(), quint16(url.port()),
                                  QString("/%1/_blipsync").arg(parameters.remoteDatabaseName)};
    QJsonObject options = parameters.options.toObject();
    options.insert(ZuSocketFactory::kOptionWSProtocols, QString(kProtocols));
    ZuSocketFactory::socketFactoryOpen(&m_socket, address, options);
}

ZuBlipReplicator::~ZuBlipReplicator()
{
    // No report may reach this object once the socket's thread has ended.
    m_socket.detach();
    ZuSocketFactory::socketFactoryDispose(&m_socket);
}

void ZuBlipReplicator::install()
{
    ZuReplicator::setFactory([](const ZuReplicatorParameters& parameters) -> std::unique_ptr<ZuReplicator> {
        if (!parameters.store || !parameters.blobs)
            return nullptr;
        return std::make_unique<ZuBlipReplicator>(parameters);
    });
}

// --- socket reports, queued onto this object's thread ---------------------

void ZuBlipReplicator::socketOpened()
{
    postSocketEvent({SocketEvent::Opened, QByteArray(), ZuSocketError()});
}

void ZuBlipReplicator::socketReceived(const QByteArray& message)
{
    postSocketEvent({SocketEvent::Received, QByteArray(message.constData(), message.size()), ZuSocketError()});
}

void ZuBlipReplicator::socketClosed(const ZuSocketError& error)
{
    // Copies of their own, so nothing shared with the socket's thread lives on.
    const ZuSocketError copy{error.domain, error.code, QString(error.message.constData(), error.message.size())};
    postSocketEvent({SocketEvent::Closed, QByteArray(), copy});
}

void ZuBlipReplicator::postSocketEvent(SocketEvent event)
{
    std::lock_guard<std::mutex> lock(m_socketEventsMutex);
    m_socketEvents.push_back(std::move(event));
    ZuHappensBefore::postQueuedCall(this, "drainSocketEvents", &m_socketEvents);
}

void ZuBlipReplicator::drainSocketEvents()
{
    ZuHappensBefore::acquire(&m_socketEvents);
    for (;;) {
        SocketEvent next;
        {
            std::lock_guard<std::mutex> lock(m_socketEventsMutex);
            if (m_socketEvents.empty())
                return;
            next = std::move(m_socketEvents.front());
            m_socketEvents.pop_front();
        }
        switch (next.kind) {
        case SocketEvent::Opened:
            onOpened();
            break;
        case SocketEvent::Received:
            onMessage(next.message);
            break;
        case SocketEvent::Closed:
            onClosed(next.error);
            break;
        }
    }
}

void ZuBlipReplicator::onOpened()
{
    if (m_closed)
        return;
    m_connected = true;
    report(ZuReplicatorStatus::Busy);
    getCheckpoint();
}

void ZuBlipReplicator::onMessage(const QByteArray& frame)
{
    if (m_closed || m_connection->failed())
        return;
    if (!m_connection->receiveFrame(frame))
        closeWithError(kProtocolError, m_connection->error());
}

void ZuBlipReplicator::onClosed(const ZuSocketError& error)
{
    if (m_closed)
        return;
    m_closed = true;
    m_connected = false;
    m_pushTimer.stop();
    if (error.isError())
        report(ZuReplicatorStatus::Stopped, error.code, error.message);
    else
        report(ZuReplicatorStatus::Stopped);
}

void ZuBlipReplicator::closeWithError(int code, const QString& reason)
{
    if (m_closed)
        return;
    qDebug().noquote() << "replicator: closing the connection:" << reason;
    ZuSocketFactory::socketFactoryRequestClose(&m_socket, code, reason.toUtf8());
}

void ZuBlipReplicator::report(ZuReplicatorStatus::Level level, int errorCode, const QString& message)
{
    if (m_reported && level == m_level && errorCode == 0)
        return;
    m_reported = true;
    m_level = level;
    if (!m_parameters.onStatus)
        return;
    ZuReplicatorStatus status;
    status.level = level;
    status.errorCode = errorCode;
    status.errorMessage = message;
    // Queued, as from a thread of the replicator's own: a receiver may then
    // end this replicator, and a report still queued then goes with it.
    QMetaObject::invokeMethod(this, [this, status] { m_parameters.onStatus(status); }, Qt::QueuedConnection);
}

void ZuBlipReplicator::updateActivity()
{
    if (!m_connected || m_closed)
        return;
    const bool idle = m_checkpointRead && m_caughtUp && !m_pushing && m_revisionsInFlight == 0;
    report(idle ? ZuReplicatorStatus::Idle : ZuReplicatorStatus::Busy);
}

void ZuBlipReplicator::send(ZuBlipMessage message, ZuBlipConnection::Handler onReply)
{
    if (m_closed)
        return;
    m_connection->sendRequest(std::move(message), std::move(onReply));
}

// --- checkpoint -------------------------------------------------------------

void ZuBlipReplicator::getCheckpoint()
{
    ZuBlipMessage request;
    request.setProperty("Profile", "getCheckpoint");
    request.setProperty("client", m_checkpointId.toUtf8());
    send(request, [this](const ZuBlipMessage& reply) {
        if (reply.type == ZuBlipMessage::Error && reply.property("Error-Code") != "404") {
            closeWithError(kProtocolError, "the gateway refused the checkpoint: " + QString::fromUtf8(reply.body));
            return;
        }
        if (reply.type == ZuBlipMessage::Response) {
            const QJsonObject checkpoint = parseJson(reply.body).toObject();
            m_checkpointRevision = reply.property("rev");
            const double local = checkpoint.value("local").toDouble();
            if (local >= 0 && local <= double(m_parameters.store->lastSequence()))
                m_pushedSequence = quint64(local);
            m_pulledSince = checkpoint.value("remote");
        }
        m_checkpointRead = true;
        subscribe();
        pushChanges();
        m_pushTimer.start();
    });
}

void ZuBlipReplicator::saveCheckpoint()
{
    // One save at a time: each names the revision the last one made.
    if (m_savingCheckpoint) {
        m_checkpointDirty = true;
        return;
    }
    m_savingCheckpoint = true;
    m_checkpointDirty = false;
    QJsonObject checkpoint{{"local", double(m_pushedSequence)}};
    if (!m_pulledSince.isUndefined() && !m_pulledSince.isNull())
        checkpoint.insert("remote", m_pulledSince);
    ZuBlipMessage request;
    request.setProperty("Profile", "setCheckpoint");
    request.setProperty("client", m_checkpointId.toUtf8());
    if (!m_checkpointRevision.isEmpty())
        request.setProperty("rev", m_checkpointRevision);
    request.body = QJsonDocument(checkpoint).toJson(QJsonDocument::Compact);
    send(request, [this](const ZuBlipMessage& reply) {
        m_savingCheckpoint = false;
        // A refused save only costs a repeat after a restart.
        if (reply.type == ZuBlipMessage::Response)
            m_checkpointRevision = reply.property("rev");
        else
            qDebug().noquote() << "replicator: the gateway refused the checkpoint" << QString::fromUtf8(reply.body);
        if (m_checkpointDirty)
            saveCheckpoint();
    });
}

// --- pull -------------------------------------------------------------------

void ZuBlipReplicator::subscribe()
{
    QStringList channels;
    for (const QJsonValue& channel : m_parameters.options.toObject().value("channels").toArray())
        channels.append(channel.toString());
    ZuBlipMessage request;
    request.setProperty("Profile", "subChanges");
    request.setProperty("continuous", "true");
    request.setProperty("filter", "sync_gateway/bychannel");
    request.setProperty("channels", channels.join(',').toUtf8());
    if (!m_pulledSince.isUndefined() && !m_pulledSince.isNull())
        request.setProperty("since", compact(m_pulledSince));
    send(request, [this](const ZuBlipMessage& reply) {
        if (reply.type == ZuBlipMessage::Error)
            closeWithError(kProtocolError, "the gateway refused the subscription: " + QString::fromUtf8(reply.body));
    });
}

void ZuBlipReplicator::onRequest(const ZuBlipMessage& request)
{
    const QByteArray profile = request.profile();
    if (profile == "changes")
        onChanges(request);
    else if (profile == "rev")
        onRevision(request);
    else if (profile == "norev") {
        m_connection->sendReply(request, ZuBlipMessage());
        revisionHandled();
    } else if (profile == "getAttachment")
        onGetAttachment(request);
    else if (profile == "proveAttachment")
        onProveAttachment(request);
    else
        m_connection->sendError(request, "BLIP", 404, "no handler for " + profile);
}

void ZuBlipReplicator::onChanges(const ZuBlipMessage& request)
{
    const QJsonValue parsed = parseJson(request.body);
    if (!parsed.isArray()) {
        m_connection->sendError(request, "HTTP", 400, "the changes are not a list");
        return;
    }
    const QJsonArray changes = parsed.toArray();
    if (changes.isEmpty()) {
        m_caughtUp = true;
        m_connection->sendReply(request, ZuBlipMessage());
        advancePulledSince();
        updateActivity();
        return;
    }
    QJsonArray answers;
    for (const QJsonValue& value : changes) {
        const QJsonArray change = value.toArray();
        const QString id = change.at(1).toString();
        const QString revision = change.at(2).toString();
        if (change.size() < 3 || !isValidDocumentId(id) || ZuDocumentStore::generation(revision) == 0
            || m_parameters.store->hasRevision(id, revision)) {
            answers.append(0);
            continue;
        }
        QJsonArray known;
        const ZuStoredDocument current = m_parameters.store->get(id);
        if (current.isValid())
            known.append(current.revision);
        answers.append(known);
        ++m_revisionsInFlight;
    }
    m_pendingSince = changes.last().toArray().at(0);
    ZuBlipMessage reply;
    reply.body = QJsonDocument(answers).toJson(QJsonDocument::Compact);
    m_connection->sendReply(request, reply);
    advancePulledSince();
    updateActivity();
}

void ZuBlipReplicator::revisionHandled()
{
    m_revisionsInFlight = qMax(0, m_revisionsInFlight - 1);
    advancePulledSince();
    updateActivity();
}

void ZuBlipReplicator::advancePulledSince()
{
    // The gateway's sequence counts once every revision before it is in.
    if (m_revisionsInFlight > 0 || !m_caughtUp || m_pendingSince.isUndefined() || m_pendingSince == m_pulledSince)
        return;
    m_pulledSince = m_pendingSince;
    saveCheckpoint();
}

void ZuBlipReplicator::onRevision(const ZuBlipMessage& request)
{
    auto revision = std::make_shared<IncomingRevision>();
    revision->request = request;
    revision->id = QString::fromUtf8(request.property("id"));
    revision->revision = QString::fromUtf8(request.property("rev"));
    const QByteArray history = request.property("history");
    if (!history.isEmpty())
        revision->history = QString::fromUtf8(history).split(',');
    const bool deleted = isTrue(request.property("deleted"));

    QString problem;
    const QJsonValue body = parseJson(request.body.isEmpty() ? QByteArray("{}") : request.body);
    if (!isValidDocumentId(revision->id) || ZuDocumentStore::generation(revision->revision) == 0)
        problem = "the revision is not well formed";
    else if (request.body.size() > kMaxBodyBytes)
        problem = "the revision body is too large";
    else if (!body.isObject())
        problem = "the revision body is not an object";
    for (const QString& ancestor : qAsConst(revision->history)) {
        if (ZuDocumentStore::generation(ancestor) == 0)
            problem = "the revision history is not well formed";
    }
    const QStringList digests = blobDigests(body.toObject());
    for (const QString& digest : digests) {
        if (ZuBlobStore::digestOfKey(digest).isEmpty())
            problem = "an attachment digest is not well formed";
    }
    if (!problem.isEmpty()) {
        m_connection->sendError(request, "HTTP", 400, problem.toUtf8());
        revisionHandled();
        return;
    }
    revision->body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    revision->flags = (deleted ? ZuDocumentStore::Deleted : 0) | (digests.isEmpty() ? 0 : ZuDocumentStore::HasAttachments);
    for (const QString& digest : digests) {
        if (m_parameters.blobs->size(digest) < 0 && !revision->missing.contains(digest))
            revision->missing.append(digest);
    }
    fetchAttachments(revision);
}

void ZuBlipReplicator::fetchAttachments(const std::shared_ptr<IncomingRevision>& revision)
{
    if (revision->missing.isEmpty()) {
        storeRevision(revision);
        return;
    }
    const QString digest = revision->missing.takeFirst();
    ZuBlipMessage request;
    request.setProperty("Profile", "getAttachment");
    request.setProperty("digest", digest.toUtf8());
    request.setProperty("docID", revision->id.toUtf8());
    send(request, [this, revision, digest](const ZuBlipMessage& reply) {
        QString problem;
        if (reply.type == ZuBlipMessage::Error)
            problem = "the gateway has no attachment " + digest;
        else if (reply.body.size() > kMaxAttachmentBytes)
            problem = "the attachment " + digest + " is too large";
        else if (ZuBlobStore::keyForBytes(reply.body) != digest)
            problem = "the attachment does not match its digest " + digest;
        else if (m_parameters.blobs->create(reply.body).isEmpty())
            problem = "the attachment could not be stored: " + m_parameters.blobs->lastError();
        if (!problem.isEmpty()) {
            qDebug().noquote() << "replicator:" << problem;
            m_connection->sendError(revision->request, "HTTP", 502, problem.toUtf8());
            revisionHandled();
            return;
        }
        fetchAttachments(revision);
    });
}

void ZuBlipReplicator::storeRevision(const std::shared_ptr<IncomingRevision>& revision)
{
    ZuDocumentStore* store = m_parameters.store;
    bool stored = store->beginTransaction();
    if (stored) {
        stored = store->insertRevision(revision->id, revision->revision, revision->history, revision->body,
                                       revision->flags)
                     .isValid();
        stored = store->endTransaction(stored) && stored;
    }
    if (stored) {
        m_received.insert(revision->id + '/' + revision->revision);
        m_connection->sendReply(revision->request, ZuBlipMessage());
    } else {
        qDebug().noquote() << "replicator: unable to store" << revision->id << store->lastError();
        m_connection->sendError(revision->request, "HTTP", 500, store->lastError().toUtf8());
    }
    revisionHandled();
}

// --- push -------------------------------------------------------------------

void ZuBlipReplicator::pushChanges()
{
    if (!m_checkpointRead || m_pushing || m_closed)
        return;
    if (m_parameters.store->lastSequence() <= m_pushedSequence) {
        updateActivity();
        return;
    }
    bool ok = false;
    const QList<ZuStoredDocument> changed = m_parameters.store->changesSince(m_pushedSequence, &ok);
    if (!ok)
        return;
    QList<ZuStoredDocument> documents;
    for (const ZuStoredDocument& document : changed) {
        m_pushingSequence = qMax(m_pushingSequence, document.sequence);
        if (!m_received.contains(document.id + '/' + document.revision))
            documents.append(document);
    }
    if (documents.isEmpty()) {
        m_pushedSequence = qMax(m_pushedSequence, m_pushingSequence);
        saveCheckpoint();
        updateActivity();
        return;
    }
    QJsonArray changes;
    for (const ZuStoredDocument& document : qAsConst(documents)) {
        QJsonArray change{double(document.sequence), document.id, document.revision};
        if (document.deleted)
            change.append(true);
        changes.append(change);
    }
    m_pushing = true;
    updateActivity();
    ZuBlipMessage request;
    request.setProperty("Profile", "changes");
    request.body = QJsonDocument(changes).toJson(QJsonDocument::Compact);
    send(request, [this, documents](const ZuBlipMessage& reply) { onPushReply(documents, reply); });
}

void ZuBlipReplicator::onPushReply(const QList<ZuStoredDocument>& documents, const ZuBlipMessage& reply)
{
    const QJsonArray answers = parseJson(reply.body).toArray();
    if (reply.type == ZuBlipMessage::Error) {
        closeWithError(kProtocolError, "the gateway refused the changes: " + QString::fromUtf8(reply.body));
        return;
    }
    m_pushRevisionsPending = 0;
    for (int i = 0; i < documents.size() && i < answers.size(); ++i) {
        if (answers.at(i).isArray()) {
            ++m_pushRevisionsPending;
            sendRevision(documents.at(i), answers.at(i).toArray());
        }
    }
    if (m_pushRevisionsPending == 0) {
        m_pushing = false;
        m_pushedSequence = qMax(m_pushedSequence, m_pushingSequence);
        saveCheckpoint();
        pushChanges();
        updateActivity();
    }
}

void ZuBlipReplicator::sendRevision(const ZuStoredDocument& document, const QJsonArray& known)
{
    QStringList knownRevisions;
    for (const QJsonValue& value : known)
        knownRevisions.append(value.toString());
    // The history runs back to the first revision the gateway has.
    QStringList history;
    for (const QString& ancestor : m_parameters.store->history(document.id, document.revision)) {
        history.append(ancestor);
        if (knownRevisions.contains(ancestor))
            break;
    }
    QByteArray body = m_parameters.store->revisionBody(document.id, document.revision);
    if (body.isNull())
        body = "{}";
    ZuBlipMessage request;
    request.setProperty("Profile", "rev");
    request.setProperty("id", document.id.toUtf8());
    request.setProperty("rev", document.revision.toUtf8());
    request.setProperty("sequence", QByteArray::number(document.sequence));
    if (!history.isEmpty())
        request.setProperty("history", history.join(',').toUtf8());
    if (document.deleted)
        request.setProperty("deleted", "1");
    request.body = body;
    const QString name = document.id;
    send(request, [this, name](const ZuBlipMessage& reply) {
        if (reply.type == ZuBlipMessage::Error)
            qDebug().noquote() << "replicator: the gateway refused" << name << QString::fromUtf8(reply.body);
        if (--m_pushRevisionsPending > 0)
            return;
        m_pushing = false;
        m_pushedSequence = qMax(m_pushedSequence, m_pushingSequence);
        saveCheckpoint();
        pushChanges();
        updateActivity();
    });
}

void ZuBlipReplicator::onGetAttachment(const ZuBlipMessage& request)
{
    const QString digest = QString::fromUtf8(request.property("digest"));
    // Only what our own documents refer to is served.
    const QByteArray bytes = m_parameters.store->referencesBlob(digest) ? m_parameters.blobs->contents(digest)
                                                                       : QByteArray();
    if (bytes.isNull()) {
        m_connection->sendError(request, "HTTP", 404, "no such attachment");
        return;
    }
    ZuBlipMessage reply;
    reply.body = bytes;
    m_connection->sendReply(request, reply);
}

void ZuBlipReplicator::onProveAttachment(const ZuBlipMessage& request)
{
    const QString digest = QString::fromUtf8(request.property("digest"));
    const QByteArray bytes = m_parameters.store->referencesBlob(digest) ? m_parameters.blobs->contents(digest)
                                                                       : QByteArray();
    if (bytes.isNull() || request.body.isEmpty() || request.body.size() > 255) {
        m_connection->sendError(request, "HTTP", 404, "no such attachment");
        return;
    }
    ZuBlipMessage reply;
    reply.body = proofOfAttachment(request.body, bytes);
    m_connection->sendReply(request, reply);
}

QByteArray ZuBlipReplicator::proofOfAttachment(const QByteArray& nonce, const QByteArray& bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(1, char(nonce.size())));
    hash.addData(nonce);
    hash.addData(bytes);
    return "sha1-" + hash.result().toBase64();
}
