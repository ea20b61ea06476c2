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
#include <QSettings>
#include <QTimer>

const char ZuApiClient::kServiceUrlKey[] = "accountServiceUrl";
const char ZuApiClient::kDashboardUrlKey[] = "accountDashboardUrl";

namespace {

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

    const QString configuredUrl = configured(kServiceUrlKey, ZuServiceConfig::kAccountServiceUrl);
    const QUrl base = allowedUrl(configuredUrl);
    const QUrl url(QString("%1%2").arg(base.toString(), path));
    QNetworkReply* reply = nullptr;
    if (!base.isValid()) {
        const QString reason = configuredUrl.isEmpty()
            ? tr("No account service is configured")
            : tr("The account service must be reached over https");
        reply = new RefusedReply(m_network, url, reason);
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
    // Queued behind the caller's own handler, which reads the reply first.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    return reply;
}
