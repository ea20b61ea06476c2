#include "ZuFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>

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

QString writeFailureText(int code, const QString& fallback)
{
    switch (code) {
    case ENOSPC:
        return QStringLiteral("no space is left on the disk");
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
    case EFBIG:
        return QStringLiteral("the file is larger than the disk or this program may write");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case EIO:
        return QStringLiteral("the disk reported an input/output error");
    default:
        break;
    }
    // The toolkit says "Unknown error" for a short write.
    if (!fallback.isEmpty() && fallback != QLatin1String("Unknown error"))
        return fallback;
    if (code != 0)
        return QString::fromLocal8Bit(std::strerror(code));
    return QStringLiteral("the file could not be written");
}

bool writeJsonFile(const QString& path, const QJsonDocument& document, QString* error)
{
    const QString refusal = unsafeTarget(path);
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return false;
    }
    // The cause is the error code of the call that failed, taken before
    // anything else can change it.
    auto failed = [error](int code, const QString& text) {
        if (error)
            *error = writeFailureText(code, text);
        return false;
    };
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        return failed(errno, file.errorString());
    const QByteArray text = document.toJson(QJsonDocument::Indented);
    // QSaveFile::commit() alone reports success after a short write.
    errno = 0;
    if (file.write(text) != text.size() || !file.flush()) {
        const int code = errno;
        const QString reason = file.errorString();
        file.cancelWriting();
        file.commit();
        return failed(code, reason);
    }
    errno = 0;
    if (!file.commit())
        return failed(errno, file.errorString());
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
