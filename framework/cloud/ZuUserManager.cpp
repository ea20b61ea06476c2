#include "ZuUserManager.h"

#include <QQmlEngine>

ZuUserManager::ZuUserManager(QObject* parent)
    : QObject(parent)
{
    qmlRegisterType<ZuUserManager>("Velmora", 1, 0, "ZuUserManager");
}

void ZuUserManager::restoreSession()
{
    m_restored = true;
}
