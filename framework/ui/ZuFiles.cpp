#include "ZuFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

QString dataFolder()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation);
    const QString folder = QString("%1/%2/%3")
                               .arg(locations.value(0), QCoreApplication::organizationName(),
                                    QCoreApplication::applicationName());
    QDir().mkpath(folder);
    return folder;
}

QString dataFilePath(const QString& fileName)
{
    return QString("%1/%2").arg(dataFolder(), fileName);
}

namespace {

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Why the program must not write to path, or an empty string.
QString unsafeTarget(const QString& path)
{
    const QFileInfo info(path);
    // Dangling or not, a link would carry the write somewhere else.
    if (info.isSymLink())
        return QStringLiteral("the file is a symbolic link");
    const QString folder = QDir::cleanPath(dataFolder());
    if (!isInside(QDir::cleanPath(info.absoluteFilePath()), folder))
        return QString();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    const QString realParent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (!realParent.isEmpty() && !realFolder.isEmpty() && !isInside(realParent, realFolder))
        return QStringLiteral("its folder leads outside the data folder");
    return QString();
}

} // namespace

QString uuidString()
{
    return QUuid::createUuid().toString().remove('{').remove('}');
}

bool writeJsonFile(const QString& path, const QJsonDocument& document, QString* error)
{
    const QString refusal = unsafeTarget(path);
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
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

QString asidePath(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
    QString candidate = QString("%1.unreadable-%2").arg(path, stamp);
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = QString("%1.unreadable-%2-%3").arg(path, stamp).arg(n);
    return candidate;
}

QString keepAside(const QString& path)
{
    const QString aside = asidePath(path);
    if (!QFile::rename(path, aside))
        return QString();
    return QFileInfo(aside).fileName();
}
