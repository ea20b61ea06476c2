#include "ZuMappingManager.h"

#include <QQmlEngine>

ZuMappingManager::ZuMappingManager(QObject* parent)
    : QObject(parent)
{
    qmlRegisterType<ZuMappingManager>("Velmora", 1, 0, "MappingManager");
}
