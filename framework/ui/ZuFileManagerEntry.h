#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One entry of a provider's folder: a file or a folder, by name and absolute
// path. Its size and content are read from the file when asked.
class ZuFileManagerEntry : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool isFile READ isFile WRITE setIsFile NOTIFY isFileChanged)
    Q_PROPERTY(bool isFolder READ isFolder WRITE setIsFolder NOTIFY isFolderChanged)
    Q_PROPERTY(QByteArray data READ data NOTIFY dataChanged)

public:
    explicit ZuFileManagerEntry(QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString path() const { return m_path; }
    void setPath(const QString& path);
    bool isFile() const { return m_isFile; }
    void setIsFile(bool isFile);
    bool isFolder() const { return m_isFolder; }
    void setIsFolder(bool isFolder);

    // The file's bytes; empty when it cannot be read.
    QByteArray data() const;
    // 0 when the file cannot be opened.
    Q_INVOKABLE qint64 size() const;

signals:
    void nameChanged();
    void pathChanged();
    void isFileChanged();
    void isFolderChanged();
    void dataChanged();

private:
    QString m_name;
    QString m_path;
    bool m_isFile = false;
    bool m_isFolder = false;
};
