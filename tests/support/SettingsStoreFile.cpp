#include "SettingsStoreFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace SettingsStoreFile {

QString path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Velmora/Korvo.conf";
}

QString keyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Velmora/Korvo-token.key";
}

void reset()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Velmora", "Korvo");
    store.clear();
    store.sync();
    QFile::remove(keyFilePath());
    QDir(keyFilePath()).removeRecursively();
}

QString text()
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList keys()
{
    QStringList result;
    for (const QString& line : text().split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('[') || trimmed.startsWith(';'))
            continue;
        result.append(trimmed.section('=', 0, 0).trimmed());
    }
    return result;
}

bool exists(const QString& hashedKey)
{
    return keys().contains(hashedKey);
}

QVariant value(const QString& hashedKey)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("copy.ini");
    if (!QFile::copy(path(), copy))
        return QVariant();
    QSettings ini(copy, QSettings::IniFormat);
    return ini.value(hashedKey);
}

void writeRaw(const QString& hashedKey, const QVariant& value)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Velmora", "Korvo");
    store.setValue(hashedKey, value);
    store.sync();
}

} // namespace SettingsStoreFile
