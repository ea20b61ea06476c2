#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

// Meant for reporting usage events to an analytics service. It keeps its
// endpoint and reply slots, but nothing in this program makes it send: no
// usage data leaves through it. GUI thread only.
class ZuAnalytics : public QObject
{
    Q_OBJECT

public:
    // The service's profile operations.
    static constexpr const char* kSet = "$set";
    static constexpr const char* kSetOnce = "$set_once";
    static constexpr const char* kAdd = "$add";
    static constexpr const char* kAppend = "$append";
    static constexpr const char* kUnion = "$union";

    explicit ZuAnalytics(QObject* parent = nullptr);

    QString endpoint() const { return m_endpoint; }

public slots:
    void networkError(QNetworkReply::NetworkError code);
    void networkFinished();

signals:
    void sended();
    void error();

private:
    QNetworkAccessManager* m_network = nullptr;
    QString m_endpoint;
    // Reserved for the service's identifiers and an event counter.
    QString m_projectToken;
    QString m_distinctId;
    int m_eventCount = 0;
};
