#include "FakeAccountService.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QSslSocket>

QJsonObject FakeAccountService::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

FakeAccountService::FakeAccountService(QObject* parent)
    : QTcpServer(parent)
{
}

bool FakeAccountService::start(const QSslCertificate& certificate, const QSslKey& key)
{
    m_certificate = certificate;
    m_key = key;
    return listen(QHostAddress::LocalHost, 0);
}

QString FakeAccountService::url() const
{
    return QString("%1://127.0.0.1:%2").arg(m_certificate.isNull() ? "http" : "https").arg(serverPort());
}

QString FakeAccountService::addAccount(const QString& email, const QString& password, const QString& status)
{
    Account account;
    account.id = QString("user-%1").arg(m_nextId);
    account.email = email;
    account.password = password;
    account.status = status;
    account.token = QString("token-%1-secret").arg(m_nextId);
    account.meta = QJsonObject{
        {"name", email.section('@', 0, 0)},
        {"sync_gateway",
         QJsonObject{{"cookie_name", "SyncGatewaySession"}, {"session_id", QString("session-%1-secret").arg(m_nextId)}}}};
    ++m_nextId;
    m_accounts.insert(email, account);
    return account.token;
}

FakeAccountService::Account* FakeAccountService::account(const QString& email)
{
    auto it = m_accounts.find(email);
    return it == m_accounts.end() ? nullptr : &it.value();
}

void FakeAccountService::forceReply(const QByteArray& path, int status, const QJsonObject& body)
{
    m_forced.insert(path, qMakePair(status, body));
}

QList<FakeAccountService::Request> FakeAccountService::requestsTo(const QByteArray& method, const QByteArray& path) const
{
    QList<Request> result;
    for (const Request& request : m_requests) {
        if (request.method == method && request.path == path)
            result.append(request);
    }
    return result;
}

void FakeAccountService::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_buffers.remove(socket);
        socket->deleteLater();
    });
    if (m_certificate.isNull())
        return;
    connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            [this] { ++m_handshakeFailures; });
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    socket->startServerEncryption();
}

void FakeAccountService::readRequest(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer.append(socket->readAll());
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const int length = request.headers.value("content-length", "0").toInt();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.clear();

    m_requests.append(request);
    // Answered as the request arrives, so a held reply carries what the
    // service held then.
    const Reply answered = answer(request);
    if (m_heldRoutes.contains(request.method + ' ' + request.path))
        m_held.append({socket, answered});
    else
        reply(socket, answered);
    emit requestReceived();
}

FakeAccountService::Account* FakeAccountService::accountOfBearer(const Request& request)
{
    const QByteArray authorization = request.headers.value("authorization");
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    const QString token = QString::fromUtf8(authorization.mid(7));
    for (Account& account : m_accounts) {
        if (!token.isEmpty() && account.token == token)
            return &account;
    }
    return nullptr;
}

FakeAccountService::Reply FakeAccountService::answer(const Request& request)
{
    if (m_forced.contains(request.path)) {
        const auto forced = m_forced.value(request.path);
        return {forced.first, forced.second};
    }

    const QJsonObject body = request.json();
    const QString email = body.value("email").toString();
    const QByteArray route = request.method + ' ' + request.path;

    if (route == "POST /auth/signin") {
        Account* account = this->account(email);
        if (!account || account->password != body.value("password").toString())
            return {401, {{"message", "Wrong e-mail or password."}}};
        return {200, {{"access", account->token}}};
    }
    if (route == "POST /auth/signup") {
        if (account(email))
            return {409, {{"message", "Account already exists for this username."}}};
        const QString token = addAccount(email, body.value("password").toString(), "pending");
        account(email)->meta = body.value("meta").toObject();
        return {201, {{"access", token}}};
    }
    if (route == "POST /auth/recover")
        return {200, {}};

    Account* account = accountOfBearer(request);
    if (!account)
        return {401, {{"message", "Not signed in."}}};
    if (route == "GET /me") {
        return {200,
                {{"id", account->id}, {"email", account->email}, {"meta", account->meta},
                 {"status", account->status}}};
    }
    if (route == "PATCH /me") {
        account->meta = body.value("meta").toObject();
        return {200, {}};
    }
    if (route == "GET /me/cloud_sync") {
        return {200,
                {{"korvo", QJsonObject{{"max_docs", account->maxDocs},
                                       {"total_docs", account->totalDocs},
                                       {"status", account->syncStatus}}}}};
    }
    if (route == "PUT /me/cloud_sync/korvo") {
        const QByteArray expected =
            QMessageAuthenticationCode::hash(request.body, kSigningKey, QCryptographicHash::Sha256).toHex();
        if (request.headers.value("x-signature") != expected)
            return {403, {{"message", "Bad signature."}}};
        if (account->takesReportedUsage) {
            account->totalDocs = body.value("total_docs").toInt();
            account->totalSize = qint64(body.value("total_size").toDouble());
        }
        return {200, {}};
    }
    return {404, {{"message", "No such endpoint."}}};
}

void FakeAccountService::holdReplies(const QByteArray& route)
{
    m_heldRoutes.insert(route);
}

int FakeAccountService::releaseHeldReplies()
{
    m_heldRoutes.clear();
    const QList<QPair<QPointer<QTcpSocket>, Reply>> held = m_held;
    m_held.clear();
    for (const auto& entry : held) {
        if (entry.first)
            reply(entry.first, entry.second);
    }
    return held.size();
}

void FakeAccountService::reply(QTcpSocket* socket, const Reply& answered)
{
    const int status = answered.status;
    const QJsonObject& body = answered.body;
    const QByteArray content = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    if (status == 401)
        head += "WWW-Authenticate: Bearer\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + content);
    socket->disconnectFromHost();
}
