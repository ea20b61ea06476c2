/*
 * Holds the banks, the selected bank and the selected patch, and keeps a filtered list model in
 * step with them. A bank's change signal refreshes the model if that bank is selected and, unless
 * it came from the favourites, reloads the favourites, whose references point into the other
 * banks. Patch rows and stepping count in the filtered model, not in the bank's own list.
 * Creating, overwriting and removing change a bank, save it and return whether that was stored;
 * failures go out as alerts, both from the manager and through its parent, the controller.
 */
#include "ZuPatchManager.h"

#include "ZuC4Document.h"
#include "ZuFiles.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchBankCloud.h"
#include "ZuPatchBankFavorites.h"
#include "ZuPatchManagerModel.h"
#include "ZuPatchManagerModelFilter.h"
#include "ZuUser.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMetaMethod>

namespace {

// These names act as keys: they pick the bank class in addBank() and are what findBank() looks
// for, so a renamed bank would no longer be found.
const char* const kCloud = "Cloud";
const char* const kFavorites = "Favorites";

// The four list callbacks get the address of m_tags or m_banks in property->data, so T must match
// the element type of that list.
template <typename T>
void listAppend(QQmlListProperty<T>* property, T* item)
{
    static_cast<QList<T*>*>(property->data)->append(item);
}

template <typename T>
int listCount(QQmlListProperty<T>* property)
{
    return static_cast<QList<T*>*>(property->data)->size();
}

template <typename T>
T* listAt(QQmlListProperty<T>* property, int index)
{
    // value() gives null for an index out of range, where at() would assert.
    return static_cast<QList<T*>*>(property->data)->value(index);
}

template <typename T>
void listClear(QQmlListProperty<T>* property)
{
    static_cast<QList<T*>*>(property->data)->clear();
}

} // namespace

QString ZuPatchManager::factoryBankFile()
{
    return QStringLiteral(":/presets/factory.json");
}

ZuPatchManager::ZuPatchManager(QObject* parent)
    : QObject(parent)
    , m_controller(parent)
    , m_listModel(new ZuPatchManagerModel(this))
    , m_filter(new ZuPatchManagerModelFilter(this))
{
    // The browser lists `model` and reads its sort order and filter.
    qRegisterMetaType<ZuPatchManagerModelFilter*>();
    m_filter->setSourceModel(m_listModel);
    // The order matters. Factory comes first because setDefaultPatch() inserts into bank 0, and
    // Favorites last because its load looks up patches in the banks added before it. Cloud has no
    // file and is loaded once a user signs in.
    addBank(true, "Factory", "Velmora built-in patches", factoryBankFile());
    addBank(true, "Local", "Patches saved on this device", "local.json");
    addBank(false, kCloud, "Synced storage across devices", QString());
    addBank(true, kFavorites, "Easy access to starred patches", "favorites.json");
    setBank(findBank("Factory"));
}

int ZuPatchManager::patchIndex() const
{
    return patchRow(m_patch);
}

int ZuPatchManager::bankIndex() const
{
    return m_banks.indexOf(m_bank);
}

bool ZuPatchManager::cloudSyncEnabled() const
{
    // The setting outlives a sign-out but counts only while there is a user, so userChanged()
    // announces this property too.
    return m_cloudSyncEnabled && m_user;
}

void ZuPatchManager::setCloudSyncEnabled(bool enabled)
{
    m_cloudSyncEnabled = enabled;
    emit cloudSyncEnabledChanged();
}

void ZuPatchManager::setPatch(ZuPatch* patch)
{
    if (patch == m_patch)
        return;
    // Only the selected patch may be connected: otherwise reverting an earlier one would be
    // announced as a change of the current patch.
    if (m_patch)
        disconnect(m_patch, &ZuPatch::reverted, this, &ZuPatchManager::reverted);
    m_patch = patch;
    if (!m_patch)
        return;
    connect(m_patch, &ZuPatch::reverted, this, &ZuPatchManager::reverted);
    emit patchChanged(m_patch);
    emit patchIndexChanged();
    notifyController("updateHostDisplay()");
}

void ZuPatchManager::setBank(ZuPatchBank* bank)
{
    if (bank == m_bank)
        return;
    // Must be set before refreshModel(), which ignores any bank but the selected one. The signals
    // come last so that their listeners find the new list in place.
    m_bank = bank;
    refreshModel(m_bank);
    emit bankChanged(m_bank);
    emit bankIndexChanged();
}

void ZuPatchManager::setDefaultPatch(ZuPatch* patch)
{
    m_defaultPatch = patch;
    ZuPatchBank* first = m_banks.value(0);
    // The insertion refreshes the list: every bank tells its manager of
    // its changes (see addBank).
    if (first && patch)
        first->insertPatch(patch, 0);
    emit defaultPatchChanged();
}

QQmlListProperty<ZuPatchTag> ZuPatchManager::tagList()
{
    return QQmlListProperty<ZuPatchTag>(this, &m_tags, &listAppend<ZuPatchTag>, &listCount<ZuPatchTag>,
                                        &listAt<ZuPatchTag>, &listClear<ZuPatchTag>);
}

QQmlListProperty<ZuPatchBank> ZuPatchManager::bankList()
{
    return QQmlListProperty<ZuPatchBank>(this, &m_banks, &listAppend<ZuPatchBank>, &listCount<ZuPatchBank>,
                                         &listAt<ZuPatchBank>, &listClear<ZuPatchBank>);
}

void ZuPatchManager::addTag(const QString& tag)
{
    m_tags.append(new ZuPatchTag(this, tag));
    emit tagsChanged();
}

ZuPatchBank* ZuPatchManager::addBank(bool enabled, const QString& name, const QString& description,
                                     const QString& filename)
{
    // Names stay unique here: a second call with the same name returns the first bank as it is,
    // ignoring the other arguments.
    if (ZuPatchBank* existing = findBank(name))
        return existing;

    ZuPatchBank* bank = nullptr;
    if (name == kCloud)
        bank = new ZuPatchBankCloud(this);
    else if (name == kFavorites)
        bank = new ZuPatchBankFavorites(this);
    else
        bank = new ZuPatchBank(this);
    bank->setName(name);
    bank->setDescription(description);
    bank->setEnabled(enabled);

    // Connected before load() so that changes and errors of the first load are heard. The
    // favourites are left out of the reload because their own load emits patchesChanged, which
    // would start another load without end.
    connect(bank, &ZuPatchBank::patchesChanged, this, [this, bank]() {
        refreshModel(bank);
        if (bank->name() != kFavorites) {
            if (ZuPatchBank* favorites = findBank(kFavorites))
                favorites->load();
        }
    });
    connect(bank, &ZuPatchBank::errorOccurred, this, &ZuPatchManager::bankFailed);

    if (!filename.isEmpty()) {
        bank->setFilename(filename);
        bank->load();
    }
    m_banks.append(bank);
    emit banksChanged();
    refreshModel(bank);
    return bank;
}

ZuPatchBank* ZuPatchManager::findBank(const QString& name) const
{
    for (ZuPatchBank* bank : m_banks) {
        if (bank->name() == name)
            return bank;
    }
    return nullptr;
}

ZuPatchBank* ZuPatchManager::bankAt(int index) const
{
    return m_banks.value(index, nullptr);
}

void ZuPatchManager::addPatchToBank(ZuPatch* patch, const QString& bankName)
{
    ZuPatchBank* bank = findBank(bankName);
    if (!bank) {
        qWarning() << "Error: couldn't find a bank named" << bankName;
        return;
    }
    // Changes the bank without calling save() on it; create() is the way to add a copy and store
    // it.
    bank->addPatch(patch);
}

// Compares object pointers over the filtered rows, so a patch that the filter hides gives -1 just
// like one from another bank.
int ZuPatchManager::patchRow(ZuPatch* patch) const
{
    if (!patch)
        return -1;
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const QVariant value = m_filter->data(m_filter->index(row, 0), ZuPatchManagerModel::ModelDataRole);
        if (value.value<QObject*>() == patch)
            return row;
    }
    return -1;
}

ZuPatch* ZuPatchManager::patchAtRow(int row) const
{
    if (row < 0 || row >= m_filter->rowCount())
        return nullptr;
    const QVariant value = m_filter->data(m_filter->index(row, 0), ZuPatchManagerModel::ModelDataRole);
    return qobject_cast<ZuPatch*>(value.value<QObject*>());
}

void ZuPatchManager::refreshModel(ZuPatchBank* bank)
{
    if (!bank || bank != m_bank)
        return;
    m_listModel->setPatches(bank->patches());
    if (m_patch) {
        // Looks the selection up again by id, since the bank may now hold another object for the
        // same patch. If the id is gone the selection stays, and remove() picks the replacement
        // itself.
        if (ZuPatch* found = bank->findPatch(m_patch->id()))
            setPatch(found);
    }
    emit modelChanged();
}

// Works on a copy made through JSON, puts it into the named bank and selects it. The result tells
// whether the bank was saved; a copy that was added but not saved still stays in the bank and
// selected.
bool ZuPatchManager::create(ZuPatch* patch, const QString& name, const QString& bankName, const QStringList& tags)
{
    if (!patch)
        return false;
    ZuPatch* copy = ZuPatch::createFromJson(this, patch->toJson(), false);
    copy->setName(name);
    copy->setTags(tags);

    const bool fromCloud = patch->bank() && patch->bank()->name() == kCloud;
    if (bankName != kCloud && fromCloud) {
        // Attachments become files of our own Resources folder.
        const QJsonObject source = patch->resources();
        // QFile::open() does not create missing folders, so the folder must exist before the first
        // attachment is written.
        if (!source.isEmpty())
            QDir().mkpath(dataFilePath("Resources"));
        QJsonObject resources;
        for (const QString& slot : source.keys()) {
            const QJsonObject entry = source.value(slot).toObject();
            QJsonObject rebuilt{{"filename", entry.value("filename")}};
            const QString key = entry.value("uuid").toString();
            // Keys starting with "sha" name attachments of the patch's document. For example
            // {"filename": "a.wav", "uuid": "sha1-x"} keeps its filename and gets a fresh uuid
            // that names the new local file. Other slots keep only their filename.
            if (key.startsWith("sha") && patch->document()) {
                const QByteArray bytes = patch->document()->getAttachment(key);
                const QString uuid = uuidString();
                QFile file(ZuPatch::resourceFilePath(uuid));
                if (file.open(QIODevice::WriteOnly)) {
                    file.write(bytes);
                    file.close();
                }
                rebuilt.insert("uuid", uuid);
            }
            resources.insert(slot, rebuilt);
        }
        copy->setResources(resources);
    }
    if (bankName == kCloud && m_user)
        copy->setOwner(m_user->id());

    ZuPatchBank* target = findBank(bankName);
    if (!target) {
        bankFailed(tr("The patch was not saved: there is no bank named %1.").arg(bankName));
        copy->deleteLater();
        return false;
    }
    target->addPatch(copy);
    // Membership decides, not the result of addPatch(), which is also false when just a resource
    // file could not be copied.
    if (!target->contains(copy)) {
        // The bank refused it and said why; the source keeps its edits.
        copy->deleteLater();
        return false;
    }
    const bool stored = saveBank(target);
    // Switches to the target bank before the copy is selected, so that patchIndex() already counts
    // in the list that shows it.
    if (target != m_bank) {
        m_bank = target;
        refreshModel(m_bank);
        emit bankChanged(m_bank);
        emit bankIndexChanged();
    }
    // Selected before the source reverts, so the source's reverted signal no longer reaches the
    // manager.
    setPatch(copy);
    // The source gives up its edits only once they live on in a stored copy.
    if (stored)
        patch->revert(false);
    return stored;
}

bool ZuPatchManager::overwrite(ZuPatch* patch, const QString& name, const QStringList& tags)
{
    if (!patch)
        return false;
    if (!patch->bank()) {
        qWarning() << "Can't overwite a patch without bank.";
        return false;
    }
    patch->setName(name);
    patch->setTags(tags);
    // A cloud patch is stored by its import, the others by their bank.
    const bool committed = patch->importResources(true) || !patch->document();
    // Runs even when the import failed. A failed import counts only for a patch with a document;
    // without one, the bank's save alone decides the result.
    bool stored = saveBank(patch->bank());
    if (!committed) {
        bankFailed(tr("The patch %1 could not be stored in the bank %2.").arg(patch->name(), patch->bank()->name()));
        stored = false;
    }
    emit patchChanged(patch);
    return stored;
}

bool ZuPatchManager::remove(ZuPatch* patch)
{
    if (!patch) {
        qWarning() << "Cannot remove inexistent patch";
        return false;
    }
    ZuPatchBank* bank = patch->bank();
    if (!bank) {
        qWarning() << "Patch has not bank";
        return false;
    }
    const bool wasCurrent = patch == m_patch;
    // Read before the removal, as the patch has no row afterwards.
    const int row = wasCurrent ? patchRow(patch) : -1;

    bool stored = true;
    // The favourites are changed and saved first: a change in the patch's bank reloads them from
    // their file, and an entry still there would come back as a disabled placeholder.
    ZuPatchBank* favorites = findBank(kFavorites);
    if (favorites && favorites->contains(patch)) {
        favorites->removePatch(patch);
        stored = saveBank(favorites) && stored;
    }
    bank->removePatch(patch);
    if (bank->name() != kCloud)
        stored = saveBank(bank) && stored;

    // A removed patch must not stay selected: it would come back through the
    // saved state. Take its neighbour in the list, else the default patch.
    if (wasCurrent && m_patch == patch) {
        // The row now holds the next patch. After removing row 4 of 5, four rows remain and min(4,
        // 3) takes the new last one; an empty list gives -1, hence null and the default patch.
        ZuPatch* replacement = row >= 0 ? patchAtRow(qMin(row, m_filter->rowCount() - 1)) : nullptr;
        if (!replacement || replacement == patch)
            replacement = m_defaultPatch != patch ? m_defaultPatch : nullptr;
        setPatch(replacement);
    }
    return stored;
}

// Signs a user in, or out when null. Sign-in fills the cloud bank for that account; sign-out
// disables and empties it.
void ZuPatchManager::userChanged(ZuUser* user)
{
    // Another account signing in ends the first one's session here first.
    if (user && m_user && user != m_user)
        userChanged(nullptr);
    auto* cloud = qobject_cast<ZuPatchBankCloud*>(findBank(kCloud));
    if (user) {
        m_user = user;
        if (cloud) {
            cloud->setEnabled(true);
            cloud->setUser(user);
            cloud->load();
        }
    } else {
        // Leaves a cloud patch while the bank still lists it; after clear() this test could no
        // longer recognise it.
        if (cloud && cloud->contains(m_patch))
            setPatch(m_defaultPatch);
        m_user = nullptr;
        if (cloud) {
            cloud->setEnabled(false);
            cloud->setUser(nullptr);
            cloud->clear();
        }
    }
    refreshModel(cloud);
    emit cloudSyncEnabledChanged();
}

// The number of leading rows that next() and previous() may visit: the user's document limit in
// the cloud bank, otherwise 0 for no limit.
int ZuPatchManager::stepBound() const
{
    if (m_user && m_bank && m_bank->name() == kCloud)
        return m_user->maxDocs();
    return 0;
}

void ZuPatchManager::next()
{
    const int count = m_filter->rowCount();
    if (count == 0)
        return;
    // With no selection, or a hidden one, patchRow() is -1 and stepping starts at row 0. With 10
    // rows and a bound of 4, row 3 leads to 4, which wraps to 0.
    int row = patchRow(m_patch) + 1;
    const int bound = stepBound();
    // A bound not known yet (0) limits nothing.
    if (row >= count || (bound > 0 && row >= bound))
        row = 0;
    setPatch(patchAtRow(row));
}

void ZuPatchManager::previous()
{
    const int count = m_filter->rowCount();
    if (count == 0)
        return;
    int row = patchRow(m_patch) - 1;
    if (row < 0)
        row = count - 1;
    // Applied after the wrap: with 10 rows and a bound of 4, going back from row 0 gives 9, cut to
    // 3, so both directions cycle through rows 0 to 3.
    const int bound = stepBound();
    if (bound > 0 && row >= bound)
        row = bound - 1;
    setPatch(patchAtRow(row));
}

void ZuPatchManager::reverted()
{
    // Announces the same patch again, because its contents changed though the selection did not.
    emit patchChanged(m_patch);
}

bool ZuPatchManager::isFavorite(ZuPatch* patch) const
{
    ZuPatchBank* favorites = findBank(kFavorites);
    return favorites && patch && favorites->contains(patch);
}

void ZuPatchManager::addToFavorites(ZuPatch* patch)
{
    ZuPatchBank* favorites = findBank(kFavorites);
    // The duplicate check belongs here, since the favourites' addPatch() appends whatever it gets.
    if (!favorites || !patch || favorites->contains(patch))
        return;
    favorites->addPatch(patch);
    // Saved at once, because a change in any other bank reloads the favourites from the file and
    // would undo an unsaved edit.
    saveBank(favorites);
}

void ZuPatchManager::removeFromFavorites(ZuPatch* patch)
{
    ZuPatchBank* favorites = findBank(kFavorites);
    if (!favorites || !patch || !favorites->contains(patch))
        return;
    favorites->removePatch(patch);
    saveBank(favorites);
}

void ZuPatchManager::reloadFavorites()
{
    if (ZuPatchBank* favorites = findBank(kFavorites))
        favorites->load();
}

bool ZuPatchManager::saveBank(ZuPatchBank* bank)
{
    // The bank reports its own failure through errorOccurred.
    return bank->save();
}

void ZuPatchManager::bankFailed(const QString& message)
{
    emit alert(message);
    if (!m_controller)
        return;
    // indexOfSignal() wants the normalized signature, so "alert(QString)" and not "alert(const
    // QString&)". A controller without that signal gives -1 and is skipped.
    const int index = m_controller->metaObject()->indexOfSignal("alert(QString)");
    if (index >= 0)
        m_controller->metaObject()->method(index).invoke(m_controller, Qt::DirectConnection, Q_ARG(QString, message));
}

// The text must be the normalized signature of a signal without parameters, as the call passes no
// arguments. The direct connection runs the listeners' direct slots before this returns.
void ZuPatchManager::notifyController(const char* signal)
{
    // The controller is reached by its signal, so the library does not depend
    // on the controller class.
    if (!m_controller)
        return;
    const int index = m_controller->metaObject()->indexOfSignal(signal);
    if (index >= 0)
        m_controller->metaObject()->method(index).invoke(m_controller, Qt::DirectConnection);
}
