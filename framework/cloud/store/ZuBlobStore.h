#pragma once

#include <QByteArray>
#include <QString>

// Attachment bytes kept as files named by their SHA-1 digest in one folder.
// A blob's key text is "sha1-" and the Base64 of the digest; a file path is
// only ever formed from a key that parses back to a 20-byte digest, so no key
// text can reach outside the folder.
class ZuBlobStore
{
public:
    explicit ZuBlobStore(const QString& folder = QString());

    QString folder() const { return m_folder; }
    void setFolder(const QString& folder) { m_folder = folder; }
    QString lastError() const { return m_lastError; }

    // Stores bytes (once per content) and returns their key text; empty on
    // failure. The file appears whole or not at all.
    QString create(const QByteArray& bytes);
    // Empty (and a null array) when the key is not valid or not stored.
    QByteArray contents(const QString& key);
    // The stored byte count, -1 when the key is not valid or not stored.
    qint64 size(const QString& key);
    bool remove(const QString& key);

    static QString keyForBytes(const QByteArray& bytes);
    // The digest of a key text, empty unless the text is exactly a key.
    static QByteArray digestOfKey(const QString& key);
    // The file of a valid key, else an empty text.
    QString pathOfKey(const QString& key) const;

private:
    bool fail(const QString& what);

    QString m_folder;
    QString m_lastError;
};
