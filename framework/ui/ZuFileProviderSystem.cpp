#include "ZuFileProviderSystem.h"

#include <QDir>
#include <QFileInfo>

ZuFileProviderSystem::ZuFileProviderSystem(QObject* parent, const QString& rootPath,
                                           const QStringList& suffixes)
    : ZuFileProvider(parent, rootPath, suffixes)
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &ZuFileProviderSystem::directoryChanged);
    open(rootPath);
}

bool ZuFileProviderSystem::open(const QString& path)
{
    const QString previous = currentPath();
    if (!ZuFileProvider::open(path))
        return false;
    if (!previous.isEmpty())
        m_watcher.removePath(previous);
    m_watcher.addPath(currentPath());
    directoryChanged(currentPath());
    return true;
}

void ZuFileProviderSystem::refresh()
{
    if (!currentPath().isEmpty())
        directoryChanged(currentPath());
}

void ZuFileProviderSystem::directoryChanged(const QString& path)
{
    const QString folder = pathInsideRoot(path);
    if (folder.isEmpty())
        return;
    const bool atRoot = folder == pathInsideRoot(rootPath());
    QDir::Filters filters = QDir::AllEntries | QDir::NoDot | QDir::Hidden;
    if (atRoot)
        filters |= QDir::NoDotDot;

    QList<ZuFileManagerEntry*> entries;
    const QFileInfoList infos =
        QDir(folder).entryInfoList(filters, QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : infos) {
        if (info.isFile() && !acceptsSuffix(info.suffix()))
            continue;
        auto* entry = new ZuFileManagerEntry(this);
        entry->setName(info.fileName());
        entry->setIsFile(info.isFile());
        entry->setIsFolder(info.isDir());
        entry->setPath(QDir::cleanPath(info.absoluteFilePath()));
        entries.append(entry);
    }
    setEntries(entries);
}
