#pragma once

#include "ZuFileProvider.h"

#include <QFileSystemWatcher>

// A provider of a folder of the local file system: opens at its root, lists
// the folder it is in and lists it again when the folder changes on disk.
class ZuFileProviderSystem : public ZuFileProvider
{
    Q_OBJECT

public:
    explicit ZuFileProviderSystem(QObject* parent = nullptr, const QString& rootPath = QString(),
                                  const QStringList& suffixes = QStringList());

    bool deletable() const override { return true; }
    bool open(const QString& path) override;
    void refresh() override;

private slots:
    void directoryChanged(const QString& path);

private:
    QFileSystemWatcher m_watcher;
};
