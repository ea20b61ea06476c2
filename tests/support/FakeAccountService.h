#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// The account web service on 127.0.0.1 (an ephemeral port), over TLS with a
// given certificate or in plain HTTP. It records every request and serves
// sign-in, sign-up, recovery, the profile ("/me", with a "sync_gateway"
// session in its meta), its update, the cloud-sync quota and the usage
// report, whose "X-Signature" it checks with its own key. One request per
// connection ("Connection: close").
class FakeAccountService : public QTcpServer
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };

    struct Account
    {
        QString id;
        QString email;
        QString password;
        QString status; // "active" or "pending"
        QString token;
        QJsonObject meta;
        int maxDocs = 10;
        int totalDocs = 0;
        qint64 totalSize = 0;
        QString syncStatus = "active";
        // Off: usage reports are answered but leave the totals as they are.
        bool takesReportedUsage = true;
    };

    static constexpr const char* kSigningKey = "korvo-test1";

    explicit FakeAccountService(QObject* parent = nullptr);

    // TLS with this certificate and key; plain HTTP when none is given.
    bool start(const QSslCertificate& certificate = QSslCertificate(), const QSslKey& key = QSslKey());
    QString url() const;

    // Returns the account's token, which "/auth/signin" also hands out.
    QString addAccount(const QString& email, const QString& password, const QString& status = "active");
    Account* account(const QString& email);
    // Answers every request to the path with this status and body instead.
    void forceReply(const QByteArray& path, int status, const QJsonObject& body = QJsonObject());
    void clearForcedReplies() { m_forced.clear(); }
    // Replies to the route (e.g. "GET /me") are made when the request
    // arrives but sent only by releaseHeldReplies(), as over a slow network.
    void holdReplies(const QByteArray& route);
    // Sends the held replies and holds no more; returns how many there were.
    int releaseHeldReplies();
    int heldReplies() const { return m_held.size(); }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray& method, const QByteArray& path) const;
    void clearRequests() { m_requests.clear(); }
    int handshakeFailures() const { return m_handshakeFailures; }

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Reply
    {
        int status;
        QJsonObject body;
    };

    void readRequest(QTcpSocket* socket);
    Reply answer(const Request& request);
    void reply(QTcpSocket* socket, const Reply& answered);
    Account* accountOfBearer(const Request& request);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QMap<QString, Account> m_accounts; // by e-mail
    QHash<QByteArray, QPair<int, QJsonObject>> m_forced;
    QSet<QByteArray> m_heldRoutes;
    QList<QPair<QPointer<QTcpSocket>, Reply>> m_held;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    int m_nextId = 1;
    int m_handshakeFailures = 0;
};
