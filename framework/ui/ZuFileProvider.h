#pragma once

#include "ZuFileManagerEntry.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>

// A source of files for the interface's file browser: a root folder, the
// file suffixes it offers and the entries of the folder it is in. Nothing
// outside the root is entered or deleted. GUI thread only.
class ZuFileProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString category READ category WRITE setCategory NOTIFY categoryChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QQmlListProperty<ZuFileManagerEntry> entries READ entriesList NOTIFY entriesChanged)
    Q_PROPERTY(QString currentPath READ currentPath NOTIFY currentPathChanged)
    Q_PROPERTY(bool deletable READ deletable CONSTANT)

public:
    // Suffixes are compared without the dot and without regard to case.
    explicit ZuFileProvider(QObject* parent = nullptr, const QString& rootPath = QString(),
                            const QStringList& suffixes = QStringList());

    QString category() const { return m_category; }
    void setCategory(const QString& category);
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    QList<ZuFileManagerEntry*> entries() const { return m_entries; }
    QString currentPath() const { return m_currentPath; }
    virtual bool deletable() const { return false; }

    // The root as given; an empty one holds nothing.
    QString rootPath() const { return m_rootPath; }
    QStringList suffixes() const { return m_suffixes; }
    bool acceptsSuffix(const QString& suffix) const;

    // The canonical form of an existing path inside the root (the root
    // itself included); empty for anything else, a link that leads out too.
    QString pathInsideRoot(const QString& path) const;

    // Enters a folder inside the root; refuses anything else.
    Q_INVOKABLE virtual bool open(const QString& path);
    // Lists the current folder again (the file manager asks when its
    // provider is chosen a second time).
    virtual void refresh();

public slots:
    // Deletes a file inside the root.
    bool removeFile(const QString& filePath);

signals:
    void categoryChanged();
    void nameChanged();
    void identifierChanged();
    void enabledChanged();
    void entriesChanged();
    void currentPathChanged();

protected:
    void setCurrentPath(const QString& path);
    // Drops the old entries and announces the new ones once.
    void setEntries(const QList<ZuFileManagerEntry*>& entries);

private:
    QQmlListProperty<ZuFileManagerEntry> entriesList();

    QString m_category;
    QString m_name;
    QString m_identifier;
    bool m_enabled = true;
    QString m_rootPath;
    QStringList m_suffixes;
    QString m_currentPath;
    QList<ZuFileManagerEntry*> m_entries;
};
