#include "ZuFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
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

bool writeJsonFile(const QString& path, const QJsonDocument& document, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray text = document.toJson(QJsonDocument::Indented);
    // QSaveFile::commit() alone reports success after a short write.
    if (file.write(text) != text.size() || !file.flush()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
