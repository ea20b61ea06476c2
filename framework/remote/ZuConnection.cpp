#include "ZuConnection.h"

#include <QQmlEngine>

ZuConnection::ZuConnection(QObject* parent)
    : QObject(parent)
{
    qmlRegisterType<ZuConnection>("Velmora", 1, 0, "Connection");
}
