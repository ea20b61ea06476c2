#include "ZuUser.h"

#include "ZuApiClient.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QtDebug>

namespace {
const char kSyncGateway[] = "sync_gateway";
int g_timerDivisor = 1;

QString appKey()
{
    return QCoreApplication::applicationName().toLower();
}
} // namespace

ZuUser::ZuUser(QObject* parent)
    : QObject(parent)
{
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ZuUser::refresh);
    m_refreshTimer.start(timerInterval(m_refreshInterval));
}

int ZuUser::nextInterval(int interval)
{
    return interval >= kMaxInterval / 2 ? kMaxInterval : interval * 2;
}

void ZuUser::setTimerDivisor(int divisor)
{
    g_timerDivisor = qMax(1, divisor);
}

int ZuUser::timerInterval(int interval)
{
    return qMax(1, interval / g_timerDivisor);
}

void ZuUser::setId(const QString& id)
{
    m_id = id;
    emit idChanged();
}

void ZuUser::setEmail(const QString& email)
{
    m_email = email;
    emit emailChanged();
}

QJsonObject ZuUser::interfaceMeta() const
{
    QJsonObject meta = m_meta;
    meta.remove(kSyncGateway);
    return meta;
}

void ZuUser::setMeta(const QJsonObject& meta)
{
    QJsonObject next = meta;
    if (!next.contains(kSyncGateway) && m_meta.contains(kSyncGateway))
        next.insert(kSyncGateway, m_meta.value(kSyncGateway));

    if (next != m_meta) {
        m_meta = next;
        ++m_metaEdits;
        ++m_uploadsInFlight;
        QNetworkReply* reply = track(
            ZuApiClient::instance()->request(ZuApiClient::Patch, "/me", QJsonObject{{"meta", next}}, true));
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            --m_uploadsInFlight;
            if (reply->error() != QNetworkReply::NoError)
                qDebug().noquote() << "Failed to update me:" << ZuApiClient::failureText(reply);
        });
        restartRefresh(kUploadInterval);
    }
    emit metaChanged();
}

void ZuUser::setToken(const QString& token)
{
    m_token = token;
    restartRefresh(kFirstInterval);
}

void ZuUser::applyCloudSync(const QJsonObject& cloudSync)
{
    if (cloudSync != m_cloudSync)
        m_cloudSync = cloudSync;
    m_maxDocs = m_cloudSync.value("max_docs").toInt(0);
    m_totalDocs = m_cloudSync.value("total_docs").toInt(0);
    emit cloudSyncChanged();
}

void ZuUser::reportCloudUsage(const QString& appName, int totalDocs, qint64 totalSize)
{
    // Encoded once: the service checks the signature against these bytes.
    const QByteArray body = QJsonDocument(QJsonObject{{"total_docs", totalDocs}, {"total_size", totalSize}})
                                .toJson(QJsonDocument::Compact);
    ZuApiClient* client = ZuApiClient::instance();
    QNetworkReply* reply = track(client->request(ZuApiClient::Put,
                                                 QString("/me/cloud_sync/%1").arg(appName.toLower()), body, true,
                                                 ZuApiClient::signature(body)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply->error() != QNetworkReply::NoError) {
            qDebug().noquote() << "Failed to set usage:" << ZuApiClient::logText(reply, reply->readAll());
            return;
        }
        restartRefresh(kFirstInterval);
    });
}

void ZuUser::restartRefresh(int interval)
{
    m_refreshInterval = interval;
    refresh();
}

void ZuUser::refresh()
{
    if (!m_token.isEmpty()) {
        ZuApiClient* client = ZuApiClient::instance();
        QNetworkReply* profile = track(client->request(ZuApiClient::Get, "/me", QJsonObject(), true));
        // The service may read the profile before it stores an upload still
        // on its way; such a profile cannot say what the meta is now.
        const int edits = m_uploadsInFlight > 0 ? kUnknownEdits : m_metaEdits;
        connect(profile, &QNetworkReply::finished, this, [this, profile, edits] { profileReceived(profile, edits); });
        QNetworkReply* quota = track(client->request(ZuApiClient::Get, "/me/cloud_sync", QJsonObject(), true));
        connect(quota, &QNetworkReply::finished, this, [this, quota] { cloudSyncReceived(quota); });
    }

    if (m_profileLoaded && !m_ready) {
        m_ready = true;
        emit ready();
    }

    m_refreshTimer.stop();
    m_refreshInterval = nextInterval(m_refreshInterval);
    m_refreshTimer.start(timerInterval(m_refreshInterval));
}

void ZuUser::stopRefresh()
{
    m_token.clear();
    m_refreshTimer.stop();
    // Requests still queued would go out with the old session's token.
    const QList<QPointer<QNetworkReply>> inFlight = m_inFlight;
    m_inFlight.clear();
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply && !reply->isFinished()) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

QNetworkReply* ZuUser::track(QNetworkReply* reply)
{
    m_inFlight.removeAll(nullptr);
    m_inFlight.append(reply);
    return reply;
}

void ZuUser::profileReceived(QNetworkReply* reply, int editsWhenAsked)
{
    if (reply->error() != QNetworkReply::NoError)
        return; // the next refresh tries again
    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    setId(body.value("id").toString());
    setEmail(body.value("email").toString());
    // An edit made since the request was sent is newer than the answer's
    // meta; a later refresh brings the service's copy.
    if (editsWhenAsked == m_metaEdits) {
        m_meta = body.value("meta").toObject();
        emit metaChanged();
    }
    m_profileLoaded = true;
}

void ZuUser::cloudSyncReceived(QNetworkReply* reply)
{
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Failed to get usage:" << ZuApiClient::logText(reply, body);
        return;
    }
    applyCloudSync(QJsonDocument::fromJson(body).object().value(appKey()).toObject());
}
