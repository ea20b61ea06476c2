#pragma once

#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class ZuPatch;
class QJsonDocument;

// A named, ordered list of patches backed by one JSON file: a built-in
// resource (":/...", read-only) or a file of the data folder, watched for
// outside edits.
class ZuPatchBank : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    // How long a reload that found the file unreadable waits before it looks
    // again: an outside program may still be writing the file in place.
    static constexpr int RereadDelayMs = 1000;

    // Parses built-in bank files (":/...") on a thread of its own while the
    // program goes on starting up: the first load of each takes what was
    // parsed (waiting for it if need be), later loads read the file again.
    // One at a time; ending it waits for the thread.
    class ReadAhead
    {
    public:
        explicit ReadAhead(const QStringList& files);
        ~ReadAhead();
        ReadAhead(const ReadAhead&) = delete;
        ReadAhead& operator=(const ReadAhead&) = delete;

        struct State;

    private:
        std::unique_ptr<State> m_state;
    };

    explicit ZuPatchBank(QObject* parent = nullptr);

    // Adopts the patch and imports its resources; false when a resource file
    // could not be copied.
    virtual bool addPatch(ZuPatch* patch);
    virtual void removePatch(ZuPatch* patch);
    virtual void load();
    // Writes the bank's file atomically; false (and errorOccurred) when the
    // file could not be written. A built-in bank has nothing to write.
    virtual bool save();
    virtual void startReplication() {}
    virtual void stopReplication() {}

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString description() const { return m_description; }
    void setDescription(const QString& description);
    QString filename() const { return m_filename; }
    void setFilename(const QString& filename);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool isBuiltIn() const { return m_filename.startsWith(":/"); }
    QList<ZuPatch*> patches() const { return m_patches; }
    void insertPatch(ZuPatch* patch, int index);
    ZuPatch* findPatch(const QString& id) const;
    bool contains(ZuPatch* patch) const { return m_patches.contains(patch); }
    void clear();

    // The last failure this bank reported, empty when none.
    QString lastError() const { return m_lastError; }

public slots:
    void fileChanged(const QString& path);

signals:
    void nameChanged();
    void descriptionChanged();
    void filenameChanged();
    void enabledChanged();
    void patchesChanged();
    void errorOccurred(const QString& message);

protected:
    // Reads the top-level array of the bank's file into *array; false when
    // the bank keeps the list it has. A data-folder file that exists but does
    // not parse is moved aside so that no later save can overwrite it; when
    // it cannot be moved, saving stays blocked. On a reload (the bank has
    // last read or wrote that file) a file that is unreadable or gone is
    // first given RereadDelayMs to settle, and the bank keeps its list
    // meanwhile; a file still unreadable then is moved aside and the list
    // written back, one still gone empties the bank.
    bool readFileArray(QJsonArray* array);
    // Replaces the bank's data-folder file with array in one step.
    bool writeFileArray(const QJsonArray& array);
    void reportError(const QString& message);
    // Some entries of the data-folder file were refused (of the wrong type):
    // the file is moved aside as it is and the readable rest written back.
    void keepFileWithRefusedEntries(int refused);
    QString dataPath() const;
    void watch(const QString& path);

    QList<ZuPatch*> m_patches;
    QFileSystemWatcher m_watcher;

private:
    void reread();

    bool m_enabled = false;
    QString m_name;
    QString m_description;
    QString m_filename;
    QString m_lastError;
    bool m_saveBlocked = false;
    // The list is what the data-folder file held when the bank last read or
    // wrote it.
    bool m_fileHeld = false;
    // The delayed look after a failed reload: no further delay.
    bool m_lastLook = false;
    // That look moved the file aside: the list goes back into a new file.
    bool m_writeBack = false;
    QTimer m_rereadTimer;
};
