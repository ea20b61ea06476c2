/*
 * Maps attachment bytes to files named after their content, so the same bytes stored twice share
 * one file. Reading, measuring and removing go through pathOfKey(), as storing does; it lets
 * digestOfKey() check the key text before a path is formed, and an empty path stops the operation.
 * A failed operation leaves its reason in the last error, which a later success does not clear.
 */
#include "ZuBlobStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kKeyPrefix = QStringLiteral("sha1-");
constexpr int kDigestSize = 20;

} // namespace

ZuBlobStore::ZuBlobStore(const QString& folder)
    : m_folder(folder)
{
}

bool ZuBlobStore::fail(const QString& what)
{
    m_lastError = what;
    return false;
}

QString ZuBlobStore::keyForBytes(const QByteArray& bytes)
{
    return kKeyPrefix + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toBase64());
}

QByteArray ZuBlobStore::digestOfKey(const QString& key)
{
    if (!key.startsWith(kKeyPrefix))
        return QByteArray();
    const QByteArray text = key.mid(kKeyPrefix.size()).toLatin1();
    const QByteArray digest = QByteArray::fromBase64(text);
    // Only the one spelling this store writes: the decoder skips stray
    // characters, so the round trip must give the text back.
    if (digest.size() != kDigestSize || digest.toBase64() != text || key.size() != kKeyPrefix.size() + text.size())
        return QByteArray();
    return digest;
}

// The file name is the digest in hex because Base64 can contain '/', which would split the path.
// Twenty bytes give 40 hex digits before ".blob".
QString ZuBlobStore::pathOfKey(const QString& key) const
{
    const QByteArray digest = digestOfKey(key);
    if (digest.isEmpty() || m_folder.isEmpty())
        return QString();
    return QDir(m_folder).filePath(QString::fromLatin1(digest.toHex()) + ".blob");
}

QString ZuBlobStore::create(const QByteArray& bytes)
{
    const QString key = keyForBytes(bytes);
    const QString path = pathOfKey(key);
    if (path.isEmpty()) {
        fail("the blob store has no folder");
        return QString();
    }
    // A regular file of the same length under this digest counts as stored already; one of another
    // length, such as 10 bytes where 12 are expected, is written again.
    const QFileInfo existing(path);
    if (existing.isFile() && !existing.isSymLink() && existing.size() == bytes.size())
        return key;
    if (!QDir().mkpath(m_folder)) {
        fail(QString("cannot create the folder %1").arg(m_folder));
        return QString();
    }
    // Written beside the final name and renamed over it once complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        fail(file.errorString());
        file.cancelWriting();
        return QString();
    }
    if (!file.commit()) {
        fail(file.errorString());
        return QString();
    }
    return key;
}

QByteArray ZuBlobStore::contents(const QString& key)
{
    const QString path = pathOfKey(key);
    if (path.isEmpty()) {
        fail(QString("%1 is not a blob key").arg(key));
        return QByteArray();
    }
    QFile file(path);
    // A symbolic link is refused, since its target could lie outside the folder.
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        fail(QString("the blob %1 is not stored").arg(key));
        return QByteArray();
    }
    return file.readAll();
}

qint64 ZuBlobStore::size(const QString& key)
{
    const QString path = pathOfKey(key);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || info.isSymLink()) {
        fail(QString("the blob %1 is not stored").arg(key));
        return -1;
    }
    return info.size();
}

bool ZuBlobStore::remove(const QString& key)
{
    const QString path = pathOfKey(key);
    if (path.isEmpty())
        return fail(QString("%1 is not a blob key").arg(key));
    // exists() follows a link and is false for a dangling one, so the second test lets such a link
    // be removed.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return fail(QString("the blob %1 is not stored").arg(key));
    return QFile::remove(path) || fail(QString("cannot remove the blob %1").arg(key));
}
