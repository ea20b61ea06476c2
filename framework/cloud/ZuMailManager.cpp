#include "ZuMailManager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

ZuMailManager::ZuMailManager(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

void ZuMailManager::finished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    Q_UNUSED(reply)
}
