#include "ZuFileManagerEntry.h"

#include <QFile>

ZuFileManagerEntry::ZuFileManagerEntry(QObject* parent)
    : QObject(parent)
{
}

void ZuFileManagerEntry::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void ZuFileManagerEntry::setPath(const QString& path)
{
    m_path = path;
    emit pathChanged();
    emit dataChanged();
}

void ZuFileManagerEntry::setIsFile(bool isFile)
{
    if (m_isFile == isFile)
        return;
    m_isFile = isFile;
    emit isFileChanged();
}

void ZuFileManagerEntry::setIsFolder(bool isFolder)
{
    if (m_isFolder == isFolder)
        return;
    m_isFolder = isFolder;
    emit isFolderChanged();
}

QByteArray ZuFileManagerEntry::data() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

qint64 ZuFileManagerEntry::size() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.size();
}
