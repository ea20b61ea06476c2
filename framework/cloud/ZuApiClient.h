#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The one client of the account web service: builds each request from the
// service's base URL and a path, adds the JSON content type, the bearer token
// and the signature, and sends it. GUI thread only. The caller connects to
// the reply's finished() and reads it there; every reply deletes itself
// later, once finished has been delivered.
//
// Configuration (settings store keys, read at each request, so that a change
// needs no restart):
//   "accountServiceUrl"   base URL of the service, no trailing "/"
//   "accountDashboardUrl" the web dashboard the profile page opens
// Each falls back to the build's default when unset. Only https is used,
// except plain http to a loopback address (a service on this machine). The
// usage-report signing key comes from the environment (KORVO_SIGNING_KEY)
// or else from the build, never from the store, and is never logged.
class ZuApiClient : public QObject
{
    Q_OBJECT

public:
    enum Kind { Get = 0, Post = 1, Patch = 2, Put = 3 };

    static const char kServiceUrlKey[];
    static const char kDashboardUrlKey[];

    // Created on first use, kept for the life of the process.
    static ZuApiClient* instance();

    void setToken(const QString& token) { m_token = token; }
    QString token() const { return m_token; }

    // Empty when none is configured or the configured one is refused.
    QString dashboardUrl() const;
    // The base URL requests go to; invalid when none is usable (see above).
    QUrl baseUrl() const;
    // Why no request can go out, in the words a refused reply carries;
    // empty while a usable service is configured.
    QString unavailableReason() const;

    // Null for a kind outside Get..Put, and nothing is sent. A base URL that
    // is missing or refused gives a reply that fails without any traffic.
    QNetworkReply* request(int kind, const QString& path, const QJsonObject& body = QJsonObject(),
                           bool withAuth = false, const QByteArray& signature = QByteArray());
    // The same with a body already encoded, so that signed bytes are sent as
    // they were signed.
    QNetworkReply* request(int kind, const QString& path, const QByteArray& body, bool withAuth,
                           const QByteArray& signature);

    // Lower-case hex HMAC-SHA256 of the bytes under the signing key.
    static QByteArray signature(const QByteArray& bytes);

    // Whether the URL may carry account traffic: https with a host, or http
    // to a loopback address.
    static bool isAllowedServiceUrl(const QUrl& url);

    // A reply that moves nothing for this long fails, and so does one larger
    // than kMaxReplyBytes: a silent or endless service never holds a
    // request open, nor fills the memory.
    static constexpr int kTransferTimeoutMs = 30000;
    static constexpr qint64 kMaxReplyBytes = 1024 * 1024;
    // However it moves, no request takes longer than this from send to end:
    // a reply that trickles in a byte at a time ends too.
    static constexpr int kTotalTimeoutMs = 60000;
    // Tests wait less; 0 or less puts the default back.
    static void setTransferTimeout(int ms);
    static void setTotalTimeout(int ms);
    // Why the reply failed, in words: the guard's reason when it ended the
    // reply, else the toolkit's.
    static QString failureText(QNetworkReply* reply);
    // What a log line may say of a reply: its status and the start of its
    // body, with anything that looks like a token masked.
    static QString logText(QNetworkReply* reply, const QByteArray& body);
    static QString maskedExcerpt(const QByteArray& body);

private:
    ZuApiClient();
    // Ends the reply when it stalls or grows past the cap.
    static void guard(QNetworkReply* reply);

    QString m_token;
    QNetworkAccessManager* m_network = nullptr;
};
