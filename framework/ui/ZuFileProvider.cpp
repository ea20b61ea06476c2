#include "ZuFileProvider.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
int entryCount(QQmlListProperty<ZuFileManagerEntry>* list)
{
    return static_cast<QList<ZuFileManagerEntry*>*>(list->data)->size();
}

ZuFileManagerEntry* entryAt(QQmlListProperty<ZuFileManagerEntry>* list, int index)
{
    return static_cast<QList<ZuFileManagerEntry*>*>(list->data)->value(index);
}
}

ZuFileProvider::ZuFileProvider(QObject* parent, const QString& rootPath, const QStringList& suffixes)
    : QObject(parent)
    , m_rootPath(rootPath)
{
    for (const QString& suffix : suffixes) {
        QString bare = suffix.startsWith('.') ? suffix.mid(1) : suffix;
        m_suffixes.append(bare);
    }
}

void ZuFileProvider::setCategory(const QString& category)
{
    if (m_category == category)
        return;
    m_category = category;
    emit categoryChanged();
}

void ZuFileProvider::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
}

void ZuFileProvider::setIdentifier(const QString& identifier)
{
    if (m_identifier == identifier)
        return;
    m_identifier = identifier;
    emit identifierChanged();
}

void ZuFileProvider::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
}

bool ZuFileProvider::acceptsSuffix(const QString& suffix) const
{
    return m_suffixes.contains(suffix, Qt::CaseInsensitive);
}

QString ZuFileProvider::pathInsideRoot(const QString& path) const
{
    if (m_rootPath.isEmpty() || path.isEmpty())
        return QString();
    const QString root = QFileInfo(m_rootPath).canonicalFilePath();
    // A relative path is taken from the root, never from the working folder.
    const QString absolute = QDir::isAbsolutePath(path) ? path : root + '/' + path;
    const QString target = QFileInfo(absolute).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return QString();
    if (target == root || target.startsWith(root.endsWith('/') ? root : root + '/'))
        return target;
    return QString();
}

bool ZuFileProvider::open(const QString& path)
{
    const QString folder = pathInsideRoot(path);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    setCurrentPath(folder);
    return true;
}

void ZuFileProvider::refresh()
{
}

bool ZuFileProvider::removeFile(const QString& filePath)
{
    const QString path = pathInsideRoot(filePath);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    return file.remove();
}

void ZuFileProvider::setCurrentPath(const QString& path)
{
    m_currentPath = path;
    emit currentPathChanged();
}

void ZuFileProvider::setEntries(const QList<ZuFileManagerEntry*>& entries)
{
    // QML may still hold an old entry until the change is seen.
    for (ZuFileManagerEntry* entry : qAsConst(m_entries))
        entry->deleteLater();
    m_entries = entries;
    emit entriesChanged();
}

QQmlListProperty<ZuFileManagerEntry> ZuFileProvider::entriesList()
{
    return QQmlListProperty<ZuFileManagerEntry>(this, &m_entries, &entryCount, &entryAt);
}
