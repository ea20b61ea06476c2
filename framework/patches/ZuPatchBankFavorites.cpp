/*
 * Keeps a list of pointers to patches that live in other banks and translates it to and from a
 * JSON array of references. Loading resolves the references by bank name and id among the banks of
 * the parent ZuPatchManager, so those banks must be there first. Adding and removing change only
 * the list in memory; the caller has to save afterwards, because the next load replaces the list
 * with what the file holds.
 */
#include "ZuPatchBankFavorites.h"

#include "ZuPatch.h"
#include "ZuPatchManager.h"

#include <QJsonObject>

ZuPatchBankFavorites::ZuPatchBankFavorites(QObject* parent)
    : ZuPatchBank(parent)
{
}

bool ZuPatchBankFavorites::addPatch(ZuPatch* patch)
{
    if (!patch)
        return false;
    m_patches.append(patch);
    emit patchesChanged();
    return true;
}

void ZuPatchBankFavorites::removePatch(ZuPatch* patch)
{
    m_patches.removeOne(patch);
    emit patchesChanged();
}

// The name may be missing but not of another type: {"bank_name": "Local", "id": "7"} passes, while
// a null name or an empty id is refused.
bool ZuPatchBankFavorites::isWellFormedEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject entry = value.toObject();
    const QJsonValue name = entry.value("name");
    return entry.value("bank_name").isString() && entry.value("id").isString()
           && !entry.value("id").toString().isEmpty() && (name.isUndefined() || name.isString());
}

void ZuPatchBankFavorites::load()
{
    auto* manager = qobject_cast<ZuPatchManager*>(parent());
    if (!manager) {
        m_patches.clear();
        emit patchesChanged();
        return;
    }
    QJsonArray entries;
    // On false the present list stays, which is why it is cleared only after the read.
    if (!readFileArray(&entries))
        return;
    m_patches.clear();
    const QList<ZuPatchBank*> banks = manager->banks();
    int refused = 0;
    for (const QJsonValue& value : qAsConst(entries)) {
        const QJsonObject entry = value.toObject();
        if (!isWellFormedEntry(value)) {
            ++refused;
            continue;
        }
        const QString bankName = entry.value("bank_name").toString();
        ZuPatchBank* bank = nullptr;
        for (ZuPatchBank* candidate : banks) {
            if (candidate->name() == bankName) {
                bank = candidate;
                break;
            }
        }
        // A reference to an unknown bank is skipped without counting as refused, since the entry
        // itself is well formed.
        if (!bank)
            continue;
        const QString id = entry.value("id").toString();
        ZuPatch* patch = bank->findPatch(id);
        if (!patch) {
            // Keeps the entry (and its place) until its bank has the patch,
            // for example before a cloud bank has filled.
            patch = new ZuPatch(manager, id);
            patch->setEnabled(false);
            patch->setBank(bank);
            patch->setName(entry.value("name").toString());
        }
        m_patches.append(patch);
    }
    if (refused > 0 && !isBuiltIn())
        keepFileWithRefusedEntries(refused);
    emit patchesChanged();
}

bool ZuPatchBankFavorites::save()
{
    if (filename().isEmpty() || isBuiltIn())
        return true;
    QJsonArray array;
    for (ZuPatch* patch : qAsConst(m_patches)) {
        QJsonObject entry;
        entry.insert("id", patch->id());
        entry.insert("name", patch->name());
        entry.insert("bank_name", patch->bank() ? patch->bank()->name() : QString());
        array.append(entry);
    }
    return writeFileArray(array);
}
