#include "ZuFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

QString dataFilePath(const QString& fileName)
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString folder = QString("%1/%2/%3")
                               .arg(locations.value(0), QCoreApplication::organizationName(),
                                    QCoreApplication::applicationName());
    QDir().mkpath(folder);
    return QString("%1/%2").arg(folder, fileName);
}

QString uuidString()
{
    return QUuid::createUuid().toString().remove('{').remove('}');
}
