#include "ZuAnalytics.h"

#include "ZuServiceConfig.h"

#include <QNetworkAccessManager>
#include <QtDebug>

ZuAnalytics::ZuAnalytics(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_endpoint(QString::fromUtf8(ZuServiceConfig::kAnalyticsUrl))
{
    // So that the error slot can be connected by name.
    qRegisterMetaType<QNetworkReply::NetworkError>();
}

void ZuAnalytics::networkError(QNetworkReply::NetworkError)
{
    if (QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender()))
        qDebug().noquote() << "Analytics error:" << reply->errorString();
    emit error();
}

void ZuAnalytics::networkFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    Q_UNUSED(reply)
    emit sended();
}
