#include "ZuBlipReplicator.h"

#include "ZuBlobStore.h"
#include "ZuDocumentStore.h"
#include "ZuSocketFactory.h"
#include "framework/core/ZuHappensBefore.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

const char ZuBlipReplicator::kProtocols[] = "BLIP_3+CBMobile_3,BLIP_3+CBMobile_2";

namespace {

constexpr int kProtocolError = 1002;
constexpr int kPolicyViolation = 1008;
constexpr int kTryAgainLater = 1013;
// Proposals in one message: a large push goes out in turns.
constexpr int kMaxPushBatch = 200;
constexpr int kPushPollMs = 250;
constexpr int kMaxDocumentIdLength = 256;
// Socket reports handled in one turn of this thread's event loop, and the
// bytes that may wait for it.
constexpr int kEventsPerTurn = 32;
constexpr qint64 kTurnMs = 8;
constexpr qint64 kMaxWaitingEventBytes = qint64(32) << 20;
// Revisions asked for and not yet come; further `changes` wait, up to a few.
constexpr int kMaxRevisionsInFlight = 200;
constexpr int kMaxWaitingChanges = 8;
// Attachment replies wait while this much is still unwritten; past the
// queue's bound the gateway is asking faster than any link carries.
constexpr qint64 kMaxUnsentBytes = qint64(2) << 20;
constexpr int kMaxAttachmentRequests = 64;
// Refused checkpoint saves in a row that are tried again.
constexpr int kMaxCheckpointRefusals = 3;
std::atomic<int> revisionTimeoutMs{60000};
std::atomic<int> replyTimeoutMs{60000};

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

// The blobs a document body refers to, in its "attached" list.
QJsonArray attachedBlobs(const QJsonObject& body)
{
    QJsonArray blobs;
    for (const QJsonValue& entry : body.value("attached").toArray()) {
        if (entry.toObject().value("@type").toString() == QLatin1String("blob"))
            blobs.append(entry);
    }
    return blobs;
}

// The attachments a revision from the gateway names in its `_attachments`,
// by digest; false when the object is not well formed.
bool attachmentsByDigest(const QJsonValue& attachments, QMap<QString, QJsonObject>* byDigest)
{
    if (attachments.isUndefined())
        return true;
    if (!attachments.isObject())
        return false;
    const QJsonObject object = attachments.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject attachment = it.value().toObject();
        const QString digest = attachment.value("digest").toString();
        if (ZuBlobStore::digestOfKey(digest).isEmpty())
            return false;
        byDigest->insert(digest, attachment);
    }
    return true;
}

// A body whose "attached" list names every attachment of the revision: one
// written by another kind of client may name some in `_attachments` alone.
QJsonObject withEveryAttachmentListed(QJsonObject body, const QMap<QString, QJsonObject>& byDigest)
{
    QJsonArray attached = body.value("attached").toArray();
    QSet<QString> listed;
    for (const QJsonValue& entry : qAsConst(attached))
        listed.insert(entry.toObject().value("digest").toString());
    bool added = false;
    for (auto it = byDigest.begin(); it != byDigest.end(); ++it) {
        if (listed.contains(it.key()))
            continue;
        attached.append(QJsonObject{{"@type", "blob"},
                                    {"digest", it.key()},
                                    {"length", it.value().value("length").toDouble()},
                                    {"content_type", it.value().value("content_type").toString("application/octet-stream")}});
        added = true;
    }
    if (added)
        body.insert("attached", attached);
    return body;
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
    // The lengths the revision gives its attachments, by digest.
    QHash<QString, qint64> lengths;
};

ZuBlipReplicator::ZuBlipReplicator(const ZuReplicatorParameters& parameters)
    : m_parameters(parameters)
    , m_socket(this)
{
    m_connection = std::make_unique<ZuBlipConnection>([this](const QByteArray& frame) {
        m_writtenBytes += frame.size();
        ZuSocketFactory::socketFactoryWrite(&m_socket, frame);
    });
    m_connection->setRequestHandler([this](const ZuBlipMessage& request) { onRequest(request); });
    m_pushTimer.setInterval(kPushPollMs);
    connect(&m_pushTimer, &QTimer::timeout, this, &ZuBlipReplicator::pushChanges);
    m_blobWorker = new QObject;
    m_blobWorker->moveToThread(&m_blobThread);
    m_blobThread.setObjectName("replicator blobs");
    // The thread's last act, seen by the destructor once it has waited.
    connect(&m_blobThread, &QThread::finished, m_blobWorker, [this] { ZuHappensBefore::release(&m_blobWorker); },
            Qt::DirectConnection);
    m_blobThread.start();
    m_revisionTimer.setSingleShot(true);
    connect(&m_revisionTimer, &QTimer::timeout, this,
            [this] { closeWithError(kPolicyViolation, "revisions asked for did not come"); });
    const int replyTimeout = replyTimeoutMs.load(std::memory_order_relaxed);
    m_replyTimer.setInterval(qBound(100, replyTimeout / 4, 5000));
    connect(&m_replyTimer, &QTimer::timeout, this, [this, replyTimeout] {
        if (m_connection->pendingReplies() > 0 && m_connection->longestSilentWaitMs() > replyTimeout)
            closeWithError(kPolicyViolation,
                           QString("the gateway did not answer a request within %1 s").arg(replyTimeout / 1000.0));
    });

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
    // An attachment being written finishes first; its result, posted
    // here, goes with this object.
    ZuHappensBefore::postQueued(&m_blobThread, [this] { m_blobThread.quit(); });
    m_blobThread.wait();
    ZuHappensBefore::acquire(&m_blobWorker);
    delete m_blobWorker;
}

void ZuBlipReplicator::setRevisionTimeout(int milliseconds)
{
    revisionTimeoutMs.store(milliseconds, std::memory_order_relaxed);
}

void ZuBlipReplicator::setReplyTimeout(int milliseconds)
{
    replyTimeoutMs.store(milliseconds, std::memory_order_relaxed);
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

void ZuBlipReplicator::socketCompletedWrite(qint64 bytes)
{
    m_completedBytes.fetch_add(bytes, std::memory_order_relaxed);
    postSocketEvent({SocketEvent::Written, QByteArray(), ZuSocketError()});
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
    if (event.kind == SocketEvent::Received) {
        if (m_socketEventsOverflowed)
            return;
        if (m_socketEventBytes + event.message.size() > kMaxWaitingEventBytes) {
            m_socketEventsOverflowed = true;
            event = SocketEvent{SocketEvent::Received, QByteArray(), ZuSocketError()};
        }
        m_socketEventBytes += event.message.size();
    }
    m_socketEvents.push_back(std::move(event));
    // One turn waits at a time; it takes whatever has come by then.
    if (!m_drainScheduled) {
        m_drainScheduled = true;
        ZuHappensBefore::postQueuedCall(this, "drainSocketEvents", &m_socketEvents);
    }
}

void ZuBlipReplicator::drainSocketEvents()
{
    ZuHappensBefore::acquire(&m_socketEvents);
    // A bounded share per turn, in count and in time: the rest waits for a
    // timer, so that the screens' own timers and paints come in between
    // under any flood.
    QElapsedTimer turn;
    turn.start();
    for (int handled = 0;; ++handled) {
        SocketEvent next;
        bool overflowed = false;
        {
            std::lock_guard<std::mutex> lock(m_socketEventsMutex);
            if (m_socketEvents.empty()) {
                m_drainScheduled = false;
                return;
            }
            if (handled >= kEventsPerTurn || turn.elapsed() >= kTurnMs) {
                QTimer::singleShot(0, this, &ZuBlipReplicator::drainSocketEvents);
                return;
            }
            next = std::move(m_socketEvents.front());
            m_socketEvents.pop_front();
            if (next.kind == SocketEvent::Received)
                m_socketEventBytes -= next.message.size();
            overflowed = m_socketEventsOverflowed && next.kind == SocketEvent::Received && next.message.isEmpty();
        }
        switch (next.kind) {
        case SocketEvent::Opened:
            onOpened();
            break;
        case SocketEvent::Received:
            if (overflowed)
                closeWithError(kPolicyViolation, "the gateway sends faster than it is read");
            else
                onMessage(next.message);
            break;
        case SocketEvent::Written:
            // What we send still moves (a long attachment, say): a reply that
            // waits for it is not late. Pings count as written too, so only
            // while messages of ours are under way.
            if (unsentBytes() > 0)
                m_connection->peerIsWorking();
            sendQueuedFrames();
            serveAttachments();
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
    m_replyTimer.start();
    getCheckpoint();
}

void ZuBlipReplicator::onMessage(const QByteArray& frame)
{
    if (m_closed || m_closeRequested || m_connection->failed())
        return;
    // While an attachment is fetched, frames coming count as progress: a
    // long one on a slow link brings no message for a while.
    if (m_fetching)
        pullProgressed();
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
    m_revisionTimer.stop();
    m_replyTimer.stop();
    if (error.isError())
        report(ZuReplicatorStatus::Stopped, error.code, error.message);
    else
        report(ZuReplicatorStatus::Stopped);
}

void ZuBlipReplicator::closeWithError(int code, const QString& reason)
{
    // The first cause ends the connection; what comes after it is not read.
    if (m_closed || m_closeRequested)
        return;
    m_closeRequested = true;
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
    // This end gave the gateway up: the next run waits longer, however far
    // this one got.
    status.backOff = level == ZuReplicatorStatus::Stopped && m_closeRequested;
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
    if (m_closed || m_closeRequested)
        return;
    m_connection->sendRequest(std::move(message), std::move(onReply));
}

void ZuBlipReplicator::reply(const ZuBlipMessage& request, ZuBlipMessage message)
{
    if (m_closed || m_closeRequested)
        return;
    m_connection->sendReply(request, std::move(message));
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
            m_scannedSequence = m_pushedSequence;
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
        if (reply.type == ZuBlipMessage::Response) {
            m_savingCheckpoint = false;
            m_checkpointRefusals = 0;
            m_checkpointRevision = reply.property("rev");
            if (m_checkpointDirty)
                saveCheckpoint();
            return;
        }
        qDebug().noquote() << "replicator: the gateway refused the checkpoint" << QString::fromUtf8(reply.body);
        // Another run of this device saved it meanwhile: its revision is
        // read again, or every later save would be refused too.
        if (++m_checkpointRefusals > kMaxCheckpointRefusals) {
            m_savingCheckpoint = false;
            return;
        }
        ZuBlipMessage reread;
        reread.setProperty("Profile", "getCheckpoint");
        reread.setProperty("client", m_checkpointId.toUtf8());
        send(reread, [this](const ZuBlipMessage& current) {
            m_savingCheckpoint = false;
            m_checkpointRevision = current.type == ZuBlipMessage::Response ? current.property("rev") : QByteArray();
            saveCheckpoint();
        });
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
    // The gateway asks for what it needs (an attachment, a proof) before it
    // answers what we sent.
    m_connection->peerIsWorking();
    const QByteArray profile = request.profile();
    if (profile == "changes")
        onChanges(request);
    else if (profile == "rev")
        onRevision(request);
    else if (profile == "norev") {
        // The gateway has a newer revision by now, and its change follows.
        reply(request, ZuBlipMessage());
        revisionHandled(true);
    } else if (profile == "getAttachment")
        onGetAttachment(request);
    else if (profile == "proveAttachment")
        onProveAttachment(request);
    else
        m_connection->sendError(request, "BLIP", 404, "no handler for " + profile);
}

void ZuBlipReplicator::onChanges(const ZuBlipMessage& request)
{
    // The gateway sends more while earlier revisions are on their way; past
    // a point they wait, and a gateway that keeps sending is cut off.
    if (m_revisionsInFlight >= kMaxRevisionsInFlight || !m_waitingChanges.empty()) {
        if (int(m_waitingChanges.size()) >= kMaxWaitingChanges) {
            closeWithError(kPolicyViolation, "the gateway sends changes faster than their revisions");
            return;
        }
        m_waitingChanges.push_back(request);
        return;
    }
    answerChanges(request);
}

void ZuBlipReplicator::answerChanges(const ZuBlipMessage& request)
{
    const QJsonValue parsed = parseJson(request.body);
    if (!parsed.isArray()) {
        m_connection->sendError(request, "HTTP", 400, "the changes are not a list");
        return;
    }
    const QJsonArray changes = parsed.toArray();
    if (changes.isEmpty()) {
        m_caughtUp = true;
        reply(request, ZuBlipMessage());
        advancePulledSince();
        updateActivity();
        return;
    }
    QJsonArray answers;
    for (const QJsonValue& value : changes) {
        const QJsonArray change = value.toArray();
        const QString id = change.at(1).toString();
        const QString revision = change.at(2).toString();
        if (change.size() < 3 || !isValidDocumentId(id) || ZuDocumentStore::generation(revision) == 0) {
            answers.append(0);
            continue;
        }
        if (m_parameters.store->hasRevision(id, revision)) {
            // One of ours (a push whose reply was lost, say): the gateway
            // holds it, and a later edit is proposed on top of it.
            heldByGateway(id, revision);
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
    // A change without a sequence leaves the last one the gateway gave.
    const QJsonValue sequence = changes.last().toArray().at(0);
    if (!sequence.isUndefined() && !sequence.isNull())
        m_pendingSince = sequence;
    ZuBlipMessage answer;
    answer.setProperty("maxHistory", QByteArray::number(ZuDocumentStore::kMaxHistory));
    answer.body = QJsonDocument(answers).toJson(QJsonDocument::Compact);
    reply(request, answer);
    pullProgressed();
    advancePulledSince();
    updateActivity();
}

void ZuBlipReplicator::heldByGateway(const QString& id, const QString& revision)
{
    ZuDocumentStore* store = m_parameters.store;
    const QString remote = store->remoteRevision(id);
    if (remote == revision || ZuDocumentStore::generation(revision) <= ZuDocumentStore::generation(remote))
        return;
    if (store->setRemoteRevision(id, revision))
        remoteRevisionLearned(id);
}

void ZuBlipReplicator::pullProgressed()
{
    // Each revision or attachment that comes gives the rest a new span.
    if (m_revisionsInFlight > 0)
        m_revisionTimer.start(revisionTimeoutMs.load(std::memory_order_relaxed));
    else
        m_revisionTimer.stop();
}

void ZuBlipReplicator::revisionHandled(bool stored)
{
    if (!stored)
        m_pullBlocked = true;
    m_revisionsInFlight = qMax(0, m_revisionsInFlight - 1);
    pullProgressed();
    while (!m_closed && !m_waitingChanges.empty() && m_revisionsInFlight < kMaxRevisionsInFlight) {
        const ZuBlipMessage next = m_waitingChanges.front();
        m_waitingChanges.pop_front();
        answerChanges(next);
    }
    advancePulledSince();
    updateActivity();
}

void ZuBlipReplicator::advancePulledSince()
{
    // The gateway's sequence counts once every revision before it is in; one
    // that could not be taken keeps the checkpoint before it.
    if (m_pullBlocked || m_revisionsInFlight > 0 || !m_caughtUp || m_pendingSince.isUndefined()
        || m_pendingSince == m_pulledSince)
        return;
    m_pulledSince = m_pendingSince;
    saveCheckpoint();
}

void ZuBlipReplicator::onRevision(const ZuBlipMessage& request)
{
    pullProgressed();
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
    QMap<QString, QJsonObject> attachments;
    if (!isValidDocumentId(revision->id) || ZuDocumentStore::generation(revision->revision) == 0)
        problem = "the revision is not well formed";
    else if (request.body.size() > kMaxBodyBytes)
        problem = "the revision body is too large";
    else if (!body.isObject())
        problem = "the revision body is not an object";
    else if (revision->history.size() > ZuDocumentStore::kMaxHistory)
        problem = "the revision history is longer than asked for";
    else if (!attachmentsByDigest(body.toObject().value("_attachments"), &attachments))
        problem = "an attachment is not well formed";
    for (const QString& ancestor : qAsConst(revision->history)) {
        if (problem.isEmpty() && ZuDocumentStore::generation(ancestor) == 0)
            problem = "the revision history is not well formed";
    }
    if (!problem.isEmpty()) {
        m_connection->sendError(request, "HTTP", 400, problem.toUtf8());
        revisionHandled(false);
        return;
    }
    for (const QJsonObject& attachment : qAsConst(attachments)) {
        const double length = attachment.value("length").toDouble();
        if (length <= kMaxAttachmentBytes)
            continue;
        // No device takes it: the document stays on the gateway, the rest
        // goes on, and the musician learns which patch it is.
        const QString name = body.toObject().value("name").toString();
        const QString patch = name.isEmpty() ? revision->id : QString("\"%1\"").arg(name);
        logOnce(QString("replicator: %1 has an attachment of %2 bytes, over the limit: not taken")
                    .arg(patch)
                    .arg(qint64(length)));
        if (m_parameters.onAlert)
            m_parameters.onAlert(tr("The cloud patch %1 has a resource of %2 MiB, more than the %3 MiB a patch may "
                                    "have. It stays on the server; the other patches are synced.")
                                     .arg(patch)
                                     .arg(length / (1 << 20), 0, 'f', 1)
                                     .arg(kMaxAttachmentBytes >> 20));
        m_connection->sendError(request, "HTTP", 413, "an attachment is larger than this device takes");
        revisionHandled(true);
        return;
    }
    // The attachments' metadata is the gateway's: the document keeps its
    // own "attached" list.
    QJsonObject stored = withEveryAttachmentListed(body.toObject(), attachments);
    stored.remove("_attachments");
    revision->body = QJsonDocument(stored).toJson(QJsonDocument::Compact);
    revision->flags = (deleted ? ZuDocumentStore::Deleted : 0)
        | (attachedBlobs(stored).isEmpty() ? 0 : ZuDocumentStore::HasAttachments);
    for (auto it = attachments.begin(); it != attachments.end(); ++it) {
        if (m_parameters.blobs->size(it.key()) < 0)
            revision->missing.append(it.key());
        revision->lengths.insert(it.key(), qint64(it.value().value("length").toDouble()));
    }
    if (revision->missing.isEmpty()) {
        storeRevision(revision);
        return;
    }
    for (const QString& digest : qAsConst(revision->missing))
        m_fetches.emplace_back(revision, digest);
    fetchNextAttachment();
}

void ZuBlipReplicator::fetchNextAttachment()
{
    // One attachment at a time, whatever the number of revisions waiting:
    // the bytes held at once stay near one attachment's.
    if (m_fetching || m_fetches.empty() || m_closed || m_closeRequested)
        return;
    const auto [revision, digest] = m_fetches.front();
    m_fetches.pop_front();
    if (revision->missing.isEmpty()) {
        // An earlier attachment of the revision failed: it was answered.
        fetchNextAttachment();
        return;
    }
    m_fetching = true;
    ZuBlipMessage request;
    request.setProperty("Profile", "getAttachment");
    request.setProperty("digest", digest.toUtf8());
    request.setProperty("docID", revision->id.toUtf8());
    const auto onReply = [this, revision = revision, digest = digest](const ZuBlipMessage& reply) {
        pullProgressed();
        if (reply.type == ZuBlipMessage::Error) {
            attachmentStored(revision, digest, "the gateway has no attachment " + digest);
            return;
        }
        if (reply.body.size() > kMaxAttachmentBytes) {
            attachmentStored(revision, digest, "the attachment " + digest + " is too large");
            return;
        }
        // The digest and the file of a large attachment take a while: they
        // are done on the blob thread, and the fetch waits for them.
        const QByteArray bytes = reply.body;
        const QString folder = m_parameters.blobs->folder();
        runOnBlobThread(
            [this, revision, digest, bytes, folder] {
                QString problem;
                ZuBlobStore blobs(folder);
                if (ZuBlobStore::keyForBytes(bytes) != digest)
                    problem = "the attachment does not match its digest " + digest;
                else if (blobs.create(bytes).isEmpty())
                    problem = "the attachment could not be stored: " + blobs.lastError();
                runHere(
                    [this, revision, digest, problem] { attachmentStored(revision, digest, problem); });
            });
    };
    const quint64 number = m_connection->sendRequest(request, onReply);
    m_connection->expectReplyBytes(number, revision->lengths.value(digest));
}

void ZuBlipReplicator::runOnBlobThread(std::function<void()> job)
{
    ZuHappensBefore::postQueued(&m_blobThread, [this, &job] {
        QMetaObject::invokeMethod(
            m_blobWorker,
            [this, job = std::move(job)] {
                ZuHappensBefore::acquire(&m_blobThread);
                job();
            },
            Qt::QueuedConnection);
    });
}

void ZuBlipReplicator::runHere(std::function<void()> result)
{
    ZuHappensBefore::postQueued(&m_blobWorker, [this, &result] {
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)] {
                ZuHappensBefore::acquire(&m_blobWorker);
                result();
            },
            Qt::QueuedConnection);
    });
}

void ZuBlipReplicator::attachmentStored(const std::shared_ptr<IncomingRevision>& revision, const QString& digest,
                                        const QString& problem)
{
    m_fetching = false;
    if (m_closed)
        return;
    pullProgressed();
    if (!problem.isEmpty()) {
        qDebug().noquote() << "replicator:" << problem;
        revision->missing.clear();
        m_connection->sendError(revision->request, "HTTP", 502, problem.toUtf8());
        revisionHandled(false);
    } else {
        revision->missing.removeOne(digest);
        if (revision->missing.isEmpty())
            storeRevision(revision);
    }
    fetchNextAttachment();
}

void ZuBlipReplicator::storeRevision(const std::shared_ptr<IncomingRevision>& revision)
{
    ZuDocumentStore* store = m_parameters.store;
    bool stored = store->beginTransaction();
    if (stored) {
        stored = store->insertRevision(revision->id, revision->revision, revision->history, revision->body,
                                       revision->flags)
                     .isValid();
        // A local change the gateway has not taken meets the gateway's own
        // change here: resolved at once, the winner goes out on top of it.
        stored = stored && store->setRemoteRevision(revision->id, revision->revision)
            && store->resolveConflict(revision->id, revision->revision).isValid();
        stored = store->endTransaction(stored) && stored;
    }
    if (stored) {
        m_received.insert(revision->id + '/' + revision->revision);
        remoteRevisionLearned(revision->id);
        reply(revision->request, ZuBlipMessage());
    } else {
        qDebug().noquote() << "replicator: unable to store" << revision->id << store->lastError();
        m_connection->sendError(revision->request, "HTTP", 500, store->lastError().toUtf8());
    }
    revisionHandled(stored);
}

// --- push -------------------------------------------------------------------

void ZuBlipReplicator::pushChanges()
{
    if (!m_checkpointRead || m_pushing || m_closed)
        return;
    ZuDocumentStore* store = m_parameters.store;
    QList<ZuStoredDocument> documents;
    QSet<QString> batched;
    // Conflicts the pull has settled go again, on the gateway's revision.
    for (const QString& id : qAsConst(m_settled)) {
        const ZuStoredDocument current = store->get(id);
        if (current.isValid() && store->remoteRevision(id) != current.revision) {
            documents.append(current);
            batched.insert(id);
        } else {
            m_held.remove(id);
        }
    }
    m_settled.clear();
    quint64 scanned = m_scannedSequence;
    if (store->lastSequence() > m_scannedSequence) {
        bool ok = false;
        const QList<ZuStoredDocument> changed = store->changesSince(m_scannedSequence, &ok);
        for (const ZuStoredDocument& document : changed) {
            if (documents.size() >= kMaxPushBatch)
                break;
            scanned = document.sequence;
            if (batched.contains(document.id))
                continue;
            // What came from the gateway, or what it is known to hold, stays.
            const QString remote = store->remoteRevision(document.id);
            if (m_received.contains(document.id + '/' + document.revision) || remote == document.revision) {
                m_held.remove(document.id);
                continue;
            }
            // A conflict still waiting for the gateway's revision would
            // only be refused again.
            const auto conflict = m_conflicts.constFind(document.id);
            if (conflict != m_conflicts.constEnd() && conflict.value() == remote) {
                m_held.insert(document.id, document.sequence);
                continue;
            }
            documents.append(document);
            batched.insert(document.id);
        }
    }
    m_pushingSequence = scanned;
    if (documents.isEmpty()) {
        pushDone();
        return;
    }
    QJsonArray changes;
    QStringList remotes;
    for (const ZuStoredDocument& document : qAsConst(documents)) {
        const QString remote = store->remoteRevision(document.id);
        remotes.append(remote);
        if (m_proposeChanges) {
            QJsonArray change{document.id, document.revision};
            if (!remote.isEmpty())
                change.append(remote);
            changes.append(change);
        } else {
            QJsonArray change{double(document.sequence), document.id, document.revision};
            if (document.deleted)
                change.append(true);
            changes.append(change);
        }
    }
    m_pushing = true;
    updateActivity();
    ZuBlipMessage request;
    request.setProperty("Profile", m_proposeChanges ? "proposeChanges" : "changes");
    request.body = QJsonDocument(changes).toJson(QJsonDocument::Compact);
    send(request, [this, documents, remotes](const ZuBlipMessage& reply) { onPushReply(documents, remotes, reply); });
}

void ZuBlipReplicator::onPushReply(const QList<ZuStoredDocument>& documents, const QStringList& remotes,
                                   const ZuBlipMessage& reply)
{
    if (reply.type == ZuBlipMessage::Error) {
        const QByteArray code = reply.property("Error-Code");
        // A gateway that keeps conflicts wants `changes`; one that does not
        // refuses them with 409. Either way the same batch goes again.
        const bool switchToChanges = m_proposeChanges && code == "404";
        const bool switchToProposals = !m_proposeChanges && code == "409";
        if (switchToChanges || switchToProposals) {
            m_proposeChanges = switchToProposals;
            m_pushing = false;
            pushChanges();
            return;
        }
        closeWithError(kProtocolError, "the gateway refused the changes: " + QString::fromUtf8(reply.body));
        return;
    }
    const QJsonArray answers = parseJson(reply.body).toArray();
    ZuDocumentStore* store = m_parameters.store;
    QList<QPair<ZuStoredDocument, QStringList>> wanted;
    for (int i = 0; i < documents.size(); ++i) {
        const ZuStoredDocument& document = documents.at(i);
        const QJsonValue answer = answers.at(i);
        if (m_proposeChanges) {
            // A missing entry at the end means "send it".
            const int status = answer.isUndefined() ? 0 : answer.toInt(-1);
            if (status == 0) {
                const QString remote = store->remoteRevision(document.id);
                wanted.append({document, remote.isEmpty() ? QStringList() : QStringList{remote}});
            } else if (status == 304) {
                store->setRemoteRevision(document.id, document.revision);
                m_held.remove(document.id);
            } else if (status == 409) {
                conflictMet(document, remotes.value(i));
            } else {
                refused(document, "HTTP", status, QString());
            }
        } else if (answer.isArray()) {
            QStringList known;
            for (const QJsonValue& value : answer.toArray())
                known.append(value.toString());
            wanted.append({document, known});
        } else {
            // Not wanted: the gateway has it.
            m_held.remove(document.id);
        }
    }
    m_pushRevisionsPending = wanted.size();
    for (const auto& [document, known] : qAsConst(wanted))
        sendRevision(document, known);
    if (m_pushRevisionsPending == 0)
        pushDone();
}

void ZuBlipReplicator::conflictMet(const ZuStoredDocument& document, const QString& proposedOn)
{
    // The gateway holds a revision this proposal was not made on. The pull
    // brings it, or shows that it is one of ours; until then the document
    // holds the checkpoint.
    m_held.insert(document.id, document.sequence);
    const QString remote = m_parameters.store->remoteRevision(document.id);
    if (remote != proposedOn) {
        m_settled.insert(document.id);
        return;
    }
    m_conflicts.insert(document.id, remote);
    logOnce(QString("replicator: the gateway holds another revision of %1: it is settled when that revision comes")
                .arg(describe(document)));
}

void ZuBlipReplicator::remoteRevisionLearned(const QString& id)
{
    const auto conflict = m_conflicts.find(id);
    if (conflict == m_conflicts.end() || conflict.value() == m_parameters.store->remoteRevision(id))
        return;
    m_conflicts.erase(conflict);
    m_settled.insert(id);
}

bool ZuBlipReplicator::isFinalRefusal(const QByteArray& domain, int code)
{
    // What is wrong with the revision itself: sent again, it would be
    // refused again. Anything else (a busy or failing gateway, a write
    // that crossed ours, a proof or permission that did not hold) may pass.
    return domain == "HTTP" && (code == 400 || code == 413 || code == 415 || code == 422);
}

void ZuBlipReplicator::refused(const ZuStoredDocument& document, const QByteArray& domain, int code,
                               const QString& reason)
{
    const QString what = QString("%1 %2%3").arg(QString::fromUtf8(domain)).arg(code).arg(reason.isEmpty() ? QString() : ", " + reason);
    if (isFinalRefusal(domain, code)) {
        m_held.remove(document.id);
        logOnce(QString("replicator: the gateway refused %1 for good (%2): it goes again once it changes")
                    .arg(describe(document), what));
        return;
    }
    m_held.insert(document.id, document.sequence);
    ++m_refusedForNow;
    logOnce(QString("replicator: the gateway refused %1 for now (%2): it goes again on the next connection")
                .arg(describe(document), what));
}

QString ZuBlipReplicator::describe(const ZuStoredDocument& document)
{
    const QString name = parseJson(m_parameters.store->revisionBody(document.id, document.revision))
                             .toObject()
                             .value("name")
                             .toString();
    return name.isEmpty() ? QString("the patch %1").arg(document.id)
                          : QString("the patch \"%1\" (%2)").arg(name, document.id);
}

void ZuBlipReplicator::logOnce(const QString& line)
{
    if (m_logged.contains(line))
        return;
    m_logged.insert(line);
    qDebug().noquote() << line;
}

void ZuBlipReplicator::pushDone()
{
    m_pushing = false;
    m_scannedSequence = qMax(m_scannedSequence, m_pushingSequence);
    // The checkpoint stays before every document whose proposal or
    // revision did not go through.
    quint64 checkpoint = m_scannedSequence;
    for (const quint64 sequence : qAsConst(m_held))
        checkpoint = qMin(checkpoint, sequence - 1);
    if (checkpoint > m_pushedSequence) {
        m_pushedSequence = checkpoint;
        saveCheckpoint();
    }
    if (m_refusedForNow > 0) {
        closeWithError(kTryAgainLater, QString("the gateway refused %1 revisions for now").arg(m_refusedForNow));
        return;
    }
    if (!m_settled.isEmpty() || m_parameters.store->lastSequence() > m_scannedSequence)
        pushChanges();
    updateActivity();
}

QJsonObject ZuBlipReplicator::attachmentsOf(const QJsonObject& body, int revpos)
{
    // The gateway knows a revision's attachments by this object alone. A
    // stub whose revpos is the revision's own generation counts as new, so
    // the gateway asks for whatever digest it does not hold yet.
    QJsonObject attachments;
    const QJsonArray blobs = attachedBlobs(body);
    for (int i = 0; i < blobs.size(); ++i) {
        const QJsonObject blob = blobs.at(i).toObject();
        const QString digest = blob.value("digest").toString();
        const qint64 length = m_parameters.blobs->size(digest);
        QJsonObject stub{{"digest", digest},
                         {"length", double(length < 0 ? blob.value("length").toDouble() : double(length))},
                         {"content_type", blob.value("content_type").toString("application/octet-stream")},
                         {"revpos", revpos},
                         {"stub", true}};
        attachments.insert(QString("blob_/attached/%1").arg(i), stub);
    }
    return attachments;
}

void ZuBlipReplicator::sendRevision(const ZuStoredDocument& document, const QStringList& known)
{
    // The history runs back to the first revision the gateway has.
    QStringList history;
    for (const QString& ancestor : m_parameters.store->history(document.id, document.revision)) {
        history.append(ancestor);
        if (known.contains(ancestor))
            break;
    }
    QByteArray body = m_parameters.store->revisionBody(document.id, document.revision);
    if (body.isNull())
        body = "{}";
    const QJsonObject object = parseJson(body).toObject();
    const QJsonObject attachments = document.deleted ? QJsonObject()
                                                     : attachmentsOf(object, ZuDocumentStore::generation(document.revision));
    if (!attachments.isEmpty()) {
        QJsonObject withAttachments = object;
        withAttachments.insert("_attachments", attachments);
        body = QJsonDocument(withAttachments).toJson(QJsonDocument::Compact);
    }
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
    send(request, [this, document](const ZuBlipMessage& reply) {
        if (reply.type == ZuBlipMessage::Error) {
            refused(document, reply.property("Error-Domain"), reply.property("Error-Code").toInt(),
                    QString::fromUtf8(reply.body.left(200)));
        } else {
            m_parameters.store->setRemoteRevision(document.id, document.revision);
            m_held.remove(document.id);
        }
        if (--m_pushRevisionsPending == 0)
            pushDone();
    });
}

void ZuBlipReplicator::onGetAttachment(const ZuBlipMessage& request)
{
    // Served in turn as the socket takes them: however often the gateway
    // asks, no more than about one attachment waits unwritten.
    if (int(m_attachmentRequests.size()) >= kMaxAttachmentRequests) {
        closeWithError(kPolicyViolation, "the gateway asks for attachments faster than they are written");
        return;
    }
    m_attachmentRequests.push_back(request);
    serveAttachments();
}

void ZuBlipReplicator::serveAttachments()
{
    // One attachment read and framed at a time: the next waits until the
    // last frame of the one before is handed to the socket.
    while (!m_closed && !m_closeRequested && !m_reading && !m_attachmentRequests.empty()
           && unsentBytes() < kMaxUnsentBytes && !m_connection->hasQueuedFrames()) {
        const ZuBlipMessage request = m_attachmentRequests.front();
        m_attachmentRequests.pop_front();
        const QString digest = QString::fromUtf8(request.property("digest"));
        // Only what our own documents refer to is served.
        if (!m_parameters.store->referencesBlob(digest)) {
            m_connection->sendError(request, "HTTP", 404, "no such attachment");
            continue;
        }
        // The file is read on the blob thread: a large one takes a while.
        m_reading = true;
        const QString folder = m_parameters.blobs->folder();
        runOnBlobThread(
            [this, request, digest, folder] {
                const QByteArray bytes = ZuBlobStore(folder).contents(digest);
                runHere(
                    [this, request, bytes] { attachmentRead(request, bytes); });
            });
    }
}

void ZuBlipReplicator::attachmentRead(const ZuBlipMessage& request, const QByteArray& bytes)
{
    m_reading = false;
    if (m_closed || m_closeRequested)
        return;
    if (bytes.isNull()) {
        m_connection->sendError(request, "HTTP", 404, "no such attachment");
    } else if (bytes.size() > kMaxAttachmentBytes) {
        m_connection->sendError(request, "HTTP", 413, "the attachment is larger than any device takes");
    } else {
        ZuBlipMessage answer;
        answer.body = bytes;
        reply(request, answer);
    }
    sendQueuedFrames();
    serveAttachments();
}

void ZuBlipReplicator::sendQueuedFrames()
{
    // A long reply goes out in short turns, as fast as the socket takes it.
    m_framesScheduled = false;
    if (m_closed || m_closeRequested)
        return;
    QElapsedTimer turn;
    turn.start();
    while (m_connection->hasQueuedFrames() && unsentBytes() < kMaxUnsentBytes && turn.elapsed() < kTurnMs)
        m_connection->sendQueuedFrames(4 * ZuBlipConnection::kFrameBodyBytes);
    // Past the bound, the socket's next written report goes on.
    if (m_connection->hasQueuedFrames() && unsentBytes() < kMaxUnsentBytes && !m_framesScheduled) {
        m_framesScheduled = true;
        QTimer::singleShot(0, this, &ZuBlipReplicator::sendQueuedFrames);
    }
}

void ZuBlipReplicator::onProveAttachment(const ZuBlipMessage& request)
{
    const QString digest = QString::fromUtf8(request.property("digest"));
    if (!m_parameters.store->referencesBlob(digest) || request.body.isEmpty() || request.body.size() > 255) {
        m_connection->sendError(request, "HTTP", 404, "no such attachment");
        return;
    }
    // Reading and hashing a large attachment takes a while: on the blob
    // thread, and the answer comes back here.
    const QString folder = m_parameters.blobs->folder();
    runOnBlobThread(
        [this, request, digest, folder] {
            const QByteArray bytes = ZuBlobStore(folder).contents(digest);
            const QByteArray proof = bytes.isNull() ? QByteArray() : proofOfAttachment(request.body, bytes);
            runHere(
                [this, request, proof] {
                    if (proof.isEmpty()) {
                        if (!m_closed && !m_closeRequested)
                            m_connection->sendError(request, "HTTP", 404, "no such attachment");
                        return;
                    }
                    ZuBlipMessage answer;
                    answer.body = proof;
                    reply(request, answer);
                });
        });
}

QByteArray ZuBlipReplicator::proofOfAttachment(const QByteArray& nonce, const QByteArray& bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray(1, char(nonce.size())));
    hash.addData(nonce);
    hash.addData(bytes);
    return "sha1-" + hash.result().toBase64();
}
