#include "ZuPatchBank.h"

#include "ZuFiles.h"
#include "ZuPatch.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QResource>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

struct ZuPatchBank::ReadAhead::State
{
    std::mutex mutex;
    std::condition_variable parsed;
    QStringList waiting; // not parsed yet
    QHash<QString, QJsonDocument> documents; // parsed, not taken yet
    std::thread thread;
};

namespace {

std::mutex g_readAheadMutex;
ZuPatchBank::ReadAhead::State* g_readAhead = nullptr;

QJsonDocument parseBuiltIn(const QString& filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

// What the read-ahead parsed of the file, taken once; null when it was not
// asked for (or was taken already).
QJsonDocument takeReadAhead(const QString& filename)
{
    std::lock_guard<std::mutex> running(g_readAheadMutex);
    ZuPatchBank::ReadAhead::State* state = g_readAhead;
    if (!state)
        return {};
    std::unique_lock<std::mutex> lock(state->mutex);
    state->parsed.wait(lock, [state, &filename] { return !state->waiting.contains(filename); });
    return state->documents.take(filename);
}

void registerBankType()
{
    static const int type = qmlRegisterType<ZuPatchBank>("Velmora", 1, 0, "PatchBank");
    Q_UNUSED(type);
}

} // namespace

ZuPatchBank::ZuPatchBank(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ZuPatchBank::fileChanged);
    m_rereadTimer.setSingleShot(true);
    m_rereadTimer.setInterval(RereadDelayMs);
    connect(&m_rereadTimer, &QTimer::timeout, this, &ZuPatchBank::reread);
    registerBankType();
}

void ZuPatchBank::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void ZuPatchBank::setDescription(const QString& description)
{
    m_description = description;
    emit descriptionChanged();
}

void ZuPatchBank::setFilename(const QString& filename)
{
    m_filename = filename;
    m_fileHeld = false;
    m_rereadTimer.stop();
    if (m_filename.isEmpty())
        m_patches.clear();
    emit filenameChanged();
}

void ZuPatchBank::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

bool ZuPatchBank::addPatch(ZuPatch* patch)
{
    if (!patch)
        return false;
    patch->setBank(this);
    const bool imported = patch->importResources(false);
    m_patches.append(patch);
    emit patchesChanged();
    return imported;
}

void ZuPatchBank::removePatch(ZuPatch* patch)
{
    if (!patch)
        return;
    patch->setBank(nullptr);
    const QJsonObject resources = patch->resources();
    for (const QString& slot : resources.keys())
        ZuPatch::removeResourceFile(resources.value(slot).toObject().value("uuid").toString());
    for (const QJsonValue& deleted : patch->resourcesDeleted())
        ZuPatch::removeResourceFile(deleted.toObject().value("uuid").toString());
    m_patches.removeOne(patch);
    emit patchesChanged();
}

void ZuPatchBank::load()
{
    QJsonArray elements;
    if (!readFileArray(&elements))
        return;
    QList<ZuPatch*> kept;
    for (ZuPatch* patch : qAsConst(m_patches)) {
        if (patch->modified())
            kept.append(patch);
    }
    m_patches.clear();

    int refused = 0;
    for (const QJsonValue& element : qAsConst(elements)) {
        if (!element.isObject() || (!isBuiltIn() && !ZuPatch::isWellFormedJson(element.toObject()))) {
            ++refused;
            continue;
        }
        ZuPatch* patch = ZuPatch::createFromJson(parent(), element.toObject(), true);
        patch->setBank(this);
        m_patches.append(patch);
    }

    // A patch with unsaved edits survives the reload as the same object.
    for (ZuPatch* patch : qAsConst(kept)) {
        ZuPatch* fresh = findPatch(patch->id());
        if (!fresh)
            continue;
        m_patches.removeOne(fresh);
        fresh->setBank(nullptr);
        emit patchesChanged();
        m_patches.append(patch);
    }
    if (refused > 0 && !isBuiltIn())
        keepFileWithRefusedEntries(refused);
}

bool ZuPatchBank::save()
{
    if (m_filename.isEmpty() || isBuiltIn())
        return true;
    QJsonArray array;
    for (ZuPatch* patch : qAsConst(m_patches))
        array.append(patch->modified() ? patch->snapshot() : patch->toJson());
    const QString path = dataPath();
    m_watcher.removePath(path);
    const bool ok = writeFileArray(array);
    watch(path);
    return ok;
}

void ZuPatchBank::insertPatch(ZuPatch* patch, int index)
{
    if (!patch)
        return;
    patch->setBank(this);
    m_patches.insert(qBound(0, index, m_patches.size()), patch);
    emit patchesChanged();
}

ZuPatch* ZuPatchBank::findPatch(const QString& id) const
{
    for (int i = m_patches.size() - 1; i >= 0; --i) {
        if (m_patches.at(i)->id() == id)
            return m_patches.at(i);
    }
    return nullptr;
}

void ZuPatchBank::clear()
{
    for (ZuPatch* patch : qAsConst(m_patches))
        patch->deleteLater();
    m_patches.clear();
    emit patchesChanged();
}

void ZuPatchBank::fileChanged(const QString& path)
{
    Q_UNUSED(path);
    load();
    emit patchesChanged();
}

QString ZuPatchBank::dataPath() const
{
    return dataFilePath(m_filename);
}

void ZuPatchBank::watch(const QString& path)
{
    if (QFileInfo::exists(path) && !m_watcher.files().contains(path))
        m_watcher.addPath(path);
}

void ZuPatchBank::reportError(const QString& message)
{
    m_lastError = message;
    qWarning().noquote() << message;
    emit errorOccurred(message);
}

bool ZuPatchBank::readFileArray(QJsonArray* array)
{
    *array = QJsonArray();
    if (m_filename.isEmpty())
        return true;
    if (isBuiltIn()) {
        QJsonDocument document = takeReadAhead(m_filename);
        *array = (document.isNull() ? parseBuiltIn(m_filename) : document).array();
        return true;
    }

    const QString path = dataPath();
    watch(path);
    // The list came from this file: a failed read now is a reload gone wrong.
    const bool reload = m_fileHeld;
    QFile file(path);
    const bool exists = file.exists();
    bool opened = false;
    QJsonParseError error{};
    QJsonDocument document;
    if (exists) {
        opened = file.open(QIODevice::ReadOnly);
        if (opened)
            document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
    }
    if (opened && error.error == QJsonParseError::NoError && document.isArray()) {
        m_rereadTimer.stop();
        m_saveBlocked = false;
        m_fileHeld = true;
        *array = document.array();
        return true;
    }

    if (reload && !m_lastLook) {
        // An editor or a sync tool may be halfway through writing the file:
        // emptying the bank now would let the next save write nothing.
        if (!m_rereadTimer.isActive())
            m_rereadTimer.start();
        return false;
    }
    m_fileHeld = false;
    if (!exists)
        return true;

    // Whatever is in there may be the user's only copy: keep it.
    const QString aside = asidePath(path);
    m_watcher.removePath(path);
    if (opened && QFile::rename(path, aside)) {
        m_saveBlocked = false;
        if (reload) {
            m_writeBack = true;
            reportError(tr("The bank file %1 changed but could not be read. It was kept as %2, and the "
                           "bank keeps its patches.")
                            .arg(path, QFileInfo(aside).fileName()));
        } else {
            reportError(tr("The bank file %1 could not be read. It was kept as %2.")
                            .arg(path, QFileInfo(aside).fileName()));
        }
    } else {
        m_saveBlocked = true;
        reportError(tr("The bank file %1 could not be read. The bank will not be saved until it is fixed.")
                        .arg(path));
    }
    return !reload;
}

void ZuPatchBank::keepFileWithRefusedEntries(int refused)
{
    const QString path = dataPath();
    m_watcher.removePath(path);
    const QString aside = keepAside(path);
    if (aside.isEmpty()) {
        m_saveBlocked = true;
        watch(path);
        reportError(tr("The bank file %1 holds %n entries that could not be read. The bank will not be saved "
                       "until it is fixed.", nullptr, refused)
                        .arg(path));
        return;
    }
    // The readable entries go into a new file, so that the next start reads
    // it without a word.
    save();
    watch(path);
    reportError(tr("The bank file %1 held %n entries that could not be read. It was kept as %2, and the "
                   "bank keeps the others.", nullptr, refused)
                    .arg(path, aside));
}

void ZuPatchBank::reread()
{
    m_lastLook = true;
    load();
    m_lastLook = false;
    if (m_writeBack) {
        // The file was moved aside: the patches the bank kept go into a new one.
        m_writeBack = false;
        save();
        watch(dataPath());
    }
    emit patchesChanged();
}

bool ZuPatchBank::writeFileArray(const QJsonArray& array)
{
    const QString path = dataPath();
    if (m_saveBlocked) {
        reportError(tr("The bank %1 was not saved: its file %2 could not be read and is left untouched.")
                        .arg(m_name, path));
        return false;
    }
    QString reason;
    if (!writeJsonFile(path, QJsonDocument(array), &reason)) {
        reportError(tr("The bank %1 could not be saved to %2: %3").arg(m_name, path, reason));
        return false;
    }
    m_lastError.clear();
    m_fileHeld = true;
    return true;
}

ZuPatchBank::ReadAhead::ReadAhead(const QStringList& files)
    : m_state(std::make_unique<State>())
{
    for (const QString& file : files)
        if (file.startsWith(QLatin1String(":/")) && !m_state->waiting.contains(file))
            m_state->waiting.append(file);
    std::lock_guard<std::mutex> running(g_readAheadMutex);
    if (g_readAhead) {
        // Another one runs: this one reads nothing ahead.
        m_state->waiting.clear();
        return;
    }
    State* state = m_state.get();
    // Published once its thread runs: a bank never waits on a file that no
    // thread will parse.
    state->thread = std::thread([state, files = state->waiting] {
        for (const QString& file : files) {
            // A resource, not a file object: no object of the toolkit lives
            // on this thread.
            const QResource resource(file);
            const QJsonDocument document =
                resource.isValid() ? QJsonDocument::fromJson(resource.uncompressedData())
                                   : QJsonDocument();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->documents.insert(file, document);
            state->waiting.removeOne(file);
            state->parsed.notify_all();
        }
    });
    g_readAhead = state;
}

ZuPatchBank::ReadAhead::~ReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(g_readAheadMutex);
        if (g_readAhead == m_state.get())
            g_readAhead = nullptr;
    }
    if (m_state->thread.joinable())
        m_state->thread.join();
}
