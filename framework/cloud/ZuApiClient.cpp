#include "ZuApiClient.h"

#include "ZuServiceConfig.h"
#include "ZuSettings.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

const char ZuApiClient::kServiceUrlKey[] = "accountServiceUrl";
const char ZuApiClient::kDashboardUrlKey[] = "accountDashboardUrl";

namespace {

int g_transferTimeoutMs = ZuApiClient::kTransferTimeoutMs;
int g_totalTimeoutMs = ZuApiClient::kTotalTimeoutMs;
const char kFailureProperty[] = "zuFailure";
constexpr int kLoggedBytes = 200;
// Past the cap the network thread reads only this much further before the
// reply, which then counts more than the cap, is refused.
constexpr qint64 kReadAheadBytes = 256 * 1024;
// Masking looks this far in: the logged part lies well inside it.
constexpr int kMaskedBytes = 4096;

void failReply(QNetworkReply* reply, const QString& reason)
{
    // The first reason stands: an abort may finish the reply only later.
    if (reply->isFinished() || reply->property(kFailureProperty).isValid())
        return;
    reply->setProperty(kFailureProperty, reason);
    reply->abort();
}

// A reply for a request that is never sent: it fails, once the caller has
// had the chance to connect, the same way a transport error would.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QObject* parent, const QUrl& url, const QString& reason)
        : QNetworkReply(parent)
    {
        setUrl(url);
        open(QIODevice::ReadOnly); // before the error: opening clears its text
        setError(QNetworkReply::ProtocolInvalidOperationError, reason);
        setFinished(true);
        QTimer::singleShot(0, this, [this] {
#if QT_VERSION >= QT_VERSION_CHECK(5, 15, 0)
            emit errorOccurred(error());
#else
            emit QNetworkReply::error(error());
#endif
            emit finished();
        });
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

QString configured(const char* key, const char* buildDefault)
{
    // Read through a store of the running application, not a copy of the
    // settings object, so that a change made there counts at once.
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                    QCoreApplication::applicationName());
    const QString value = store.value(ZuSettings::hashedKey(key)).toString().trimmed();
    return value.isEmpty() ? QString::fromUtf8(buildDefault) : value;
}

QUrl allowedUrl(const QString& text)
{
    QString trimmed = text;
    while (trimmed.endsWith('/'))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    return ZuApiClient::isAllowedServiceUrl(url) ? url : QUrl();
}

} // namespace

ZuApiClient::ZuApiClient()
    : m_network(new QNetworkAccessManager)
{
}

ZuApiClient* ZuApiClient::instance()
{
    static ZuApiClient* client = new ZuApiClient;
    return client;
}

bool ZuApiClient::isAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QUrl ZuApiClient::baseUrl() const
{
    return allowedUrl(configured(kServiceUrlKey, ZuServiceConfig::kAccountServiceUrl));
}

QString ZuApiClient::unavailableReason() const
{
    const QString configuredUrl = configured(kServiceUrlKey, ZuServiceConfig::kAccountServiceUrl);
    if (allowedUrl(configuredUrl).isValid())
        return QString();
    return configuredUrl.isEmpty() ? tr("No account service is configured")
                                   : tr("The account service must be reached over https");
}

QString ZuApiClient::dashboardUrl() const
{
    return allowedUrl(configured(kDashboardUrlKey, ZuServiceConfig::kDashboardUrl)).toString();
}

QByteArray ZuApiClient::signature(const QByteArray& bytes)
{
    QByteArray key = qgetenv("KORVO_SIGNING_KEY");
    if (key.isEmpty())
        key = QByteArray(ZuServiceConfig::kSigningKey);
    return QMessageAuthenticationCode::hash(bytes, key, QCryptographicHash::Sha256).toHex();
}

QNetworkReply* ZuApiClient::request(int kind, const QString& path, const QJsonObject& body, bool withAuth,
                                    const QByteArray& signature)
{
    const QByteArray bytes = kind == Get ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request(kind, path, bytes, withAuth, signature);
}

QNetworkReply* ZuApiClient::request(int kind, const QString& path, const QByteArray& body, bool withAuth,
                                    const QByteArray& signature)
{
    if (kind < Get || kind > Put)
        return nullptr;

    const QUrl base = baseUrl();
    const QUrl url(QString("%1%2").arg(base.toString(), path));
    QNetworkReply* reply = nullptr;
    if (!base.isValid()) {
        reply = new RefusedReply(m_network, url, unavailableReason());
    } else {
        QNetworkRequest request(url);
        if (kind != Get)
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (withAuth)
            request.setRawHeader("Authorization", QString("Bearer %1").arg(m_token).toUtf8());
        if (!signature.isEmpty())
            request.setRawHeader("X-Signature", signature);

        switch (kind) {
        case Get:
            reply = m_network->get(request);
            break;
        case Post:
            reply = m_network->post(request, body);
            break;
        case Patch:
            reply = m_network->sendCustomRequest(request, "PATCH", body);
            break;
        case Put:
            reply = m_network->sendCustomRequest(request, "PUT", body);
            break;
        }
    }
    if (base.isValid())
        guard(reply);
    // Queued behind the caller's own handler, which reads the reply first.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}

void ZuApiClient::setTransferTimeout(int ms)
{
    g_transferTimeoutMs = ms > 0 ? ms : kTransferTimeoutMs;
}

void ZuApiClient::setTotalTimeout(int ms)
{
    g_totalTimeoutMs = ms > 0 ? ms : kTotalTimeoutMs;
}

void ZuApiClient::guard(QNetworkReply* reply)
{
    // The network thread stops reading once this much waits in the reply,
    // so an endless body never gathers in memory faster than it is refused.
    reply->setReadBufferSize(kMaxReplyBytes + kReadAheadBytes);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply] {
        failReply(reply, tr("The account service did not answer in time"));
    });
    deadline->start(g_totalTimeoutMs);
    connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);

    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    connect(stall, &QTimer::timeout, reply, [reply] {
        failReply(reply, tr("The account service did not answer in time"));
    });
    stall->start(g_transferTimeoutMs);
    auto moved = [reply, stall](qint64 bytes, qint64) {
        if (bytes > kMaxReplyBytes) {
            failReply(reply, tr("The reply of the account service is too large"));
            return;
        }
        stall->start(g_transferTimeoutMs);
    };
    connect(reply, &QNetworkReply::downloadProgress, reply, moved);
    // A chunked body reports no progress until it ends: what waits in the
    // reply counts.
    connect(reply, &QIODevice::readyRead, reply, [reply, moved] { moved(reply->bytesAvailable(), -1); });
    connect(reply, &QNetworkReply::uploadProgress, reply, [stall] { stall->start(g_transferTimeoutMs); });
    // A length announced past the cap ends the reply before its body comes.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > kMaxReplyBytes)
            failReply(reply, tr("The reply of the account service is too large"));
    });
    connect(reply, &QNetworkReply::finished, stall, &QTimer::stop);
}

QString ZuApiClient::failureText(QNetworkReply* reply)
{
    const QString reason = reply->property(kFailureProperty).toString();
    return reason.isEmpty() ? reply->errorString() : reason;
}

QString ZuApiClient::maskedExcerpt(const QByteArray& body)
{
    static const QRegularExpression secretField(
        R"re(("(?:access|refresh|token|access_token|refresh_token|id_token|session_id|password|cookie)"\s*:\s*")[^"]*)re",
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(R"re(\b(bearer|basic)\s+[^\s"',;]+)re",
                                           QRegularExpression::CaseInsensitiveOption);
    // Long runs of token characters: keys, signatures, session ids.
    static const QRegularExpression tokenLike(R"re([A-Za-z0-9_\-+/=.~]{24,})re");
    QString text = QString::fromUtf8(body.left(kMaskedBytes));
    text.replace(secretField, QStringLiteral("\\1***"));
    text.replace(bearer, QStringLiteral("\\1 ***"));
    text.replace(tokenLike, QStringLiteral("***"));
    // Nothing that could start a line of its own or look like another entry.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    if (text.size() > kLoggedBytes || body.size() > kMaskedBytes)
        text = text.left(kLoggedBytes) + QStringLiteral("... (%1 bytes)").arg(body.size());
    return text;
}

QString ZuApiClient::logText(QNetworkReply* reply, const QByteArray& body)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString text = status > 0 ? QStringLiteral("status %1").arg(status) : failureText(reply);
    if (!body.isEmpty())
        text += QStringLiteral(": ") + maskedExcerpt(body);
    return text;
}
