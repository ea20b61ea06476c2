#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

// The signed-in account: its profile and profile fields ("meta") and the
// application's cloud-sync quota, refreshed from the account service on a
// timer whose interval doubles after each refresh, up to a cap, and is
// shortened again by a new token, a profile upload or a usage report.
// A profile asked for before the latest edit of the meta, or while an
// upload was on its way, leaves the meta as edited here.
// GUI thread only.
//
// The session secrets stay out of QML: the token is not a property, and the
// meta that QML sees lacks the "sync_gateway" session object, which a write
// from QML keeps as it was.
class ZuUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QJsonObject meta READ interfaceMeta WRITE setMeta NOTIFY metaChanged)
    Q_PROPERTY(int totalDocs READ totalDocs NOTIFY cloudSyncChanged)
    Q_PROPERTY(int maxDocs READ maxDocs NOTIFY cloudSyncChanged)
    Q_PROPERTY(QString cloudSyncStatus READ cloudSyncStatus NOTIFY cloudSyncChanged)

public:
    static constexpr int kFirstInterval = 500;
    static constexpr int kUploadInterval = 100;
    // Past this the refresh keeps its pace instead of slowing down further.
    static constexpr int kMaxInterval = 5 * 60 * 1000;

    explicit ZuUser(QObject* parent = nullptr);

    // The next refresh interval after one of the given length.
    static int nextInterval(int interval);
    // Divides every timer interval of the accounts code; tests shorten the
    // timers with it instead of waiting for them.
    static void setTimerDivisor(int divisor);
    static int timerInterval(int interval);

    QString id() const { return m_id; }
    void setId(const QString& id);
    QString email() const { return m_email; }
    void setEmail(const QString& email);

    // The whole profile object, "sync_gateway" included (the cloud bank
    // opens the user's database with it).
    QJsonObject meta() const { return m_meta; }
    QJsonObject interfaceMeta() const;
    // Uploads the object when it differs from the current one.
    void setMeta(const QJsonObject& meta);

    QString token() const { return m_token; }
    // Restarts the refresh at its first pace.
    void setToken(const QString& token);

    int totalDocs() const { return m_totalDocs; }
    int maxDocs() const { return m_maxDocs; }
    QString cloudSyncStatus() const { return m_cloudSync.value("status").toString(); }
    // Takes a quota object of the service ("max_docs", "total_docs", "status").
    void applyCloudSync(const QJsonObject& cloudSync);

    void reportCloudUsage(const QString& appName, int totalDocs, qint64 totalSize);

    int refreshInterval() const { return m_refreshInterval; }
    bool isRefreshScheduled() const { return m_refreshTimer.isActive(); }
    // One refresh now: the profile and quota requests, `ready` once the
    // profile has arrived, then the next refresh is scheduled.
    void refresh();
    // Signing out: no request leaves for this user any more.
    void stopRefresh();

signals:
    void idChanged();
    void emailChanged();
    void metaChanged();
    void tokenChanged();
    void ready();
    void totalDocsChanged();
    void maxDocsChanged();
    void cloudSyncChanged();

private:
    QNetworkReply* track(QNetworkReply* reply);
    void restartRefresh(int interval);
    // Stands for "asked while an upload was on its way".
    static constexpr int kUnknownEdits = -1;

    // editsWhenAsked: m_metaEdits when the request left, or kUnknownEdits.
    void profileReceived(QNetworkReply* reply, int editsWhenAsked);
    void cloudSyncReceived(QNetworkReply* reply);

    QString m_id;
    QString m_email;
    QString m_token;
    QJsonObject m_meta;
    // Uploads of the meta made here, and those not answered yet.
    int m_metaEdits = 0;
    int m_uploadsInFlight = 0;
    QJsonObject m_cloudSync;
    int m_totalDocs = 0;
    int m_maxDocs = 0;
    int m_refreshInterval = kFirstInterval;
    QTimer m_refreshTimer;
    bool m_profileLoaded = false;
    bool m_ready = false;
    QList<QPointer<QNetworkReply>> m_inFlight;
};
