#include "ZuPatchBankCloud.h"

#include "ZuBlipReplicator.h"
#include "ZuC4Document.h"
#include "ZuPatch.h"
#include "ZuPatchManager.h"
#include "ZuUser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QQmlEngine>

#include <algorithm>

namespace {

const char kRemoteDatabase[] = "db";
const char kUrlDatabase[] = "cloud_sync";

void registerDatabaseType()
{
    static const int type = qmlRegisterType<ZuC4Database>("Velmora", 1, 0, "ZuC4Database");
    Q_UNUSED(type);
}

QString applicationName()
{
    return QCoreApplication::applicationName();
}

} // namespace

ZuPatchBankCloud::ZuPatchBankCloud(QObject* parent)
    : ZuPatchBank(parent)
{
    registerDatabaseType();
    connect(&m_database, &ZuC4Database::modelChanged, this, &ZuPatchBankCloud::databaseChanged);
}

void ZuPatchBankCloud::setUser(ZuUser* user)
{
    // Another account's patches must not show, nor take this one's saves.
    if (m_database.isOpen() && user != m_user)
        m_database.closeDatabase();
    m_user = user;
    if (!user) {
        m_database.closeDatabase();
        return;
    }
    // The session travels to the gateway only; it is never logged.
    const QJsonObject session = user->meta().value("sync_gateway").toObject();
    m_database.openDatabase(kRemoteDatabase, kUrlDatabase, user->id(), session.value("cookie_name").toString(),
                            session.value("session_id").toString(), applicationName());
    // A database still open for someone else (it could not be closed) is
    // not this user's to list.
    if (m_database.isOpen() && m_database.userId() == user->id())
        m_database.getAllDocuments();
}

void ZuPatchBankCloud::databaseChanged()
{
    if (!m_writing)
        load();
}

bool ZuPatchBankCloud::addPatch(ZuPatch* patch)
{
    if (!patch)
        return false;
    ZuC4Document* document = m_database.findDocument(patch->id());
    if (!document) {
        m_writing = true;
        document = m_database.createDocument(patch->toJson());
        m_writing = false;
    }
    if (!document) {
        // Listed without a document it would look saved and vanish at the
        // next rebuild.
        reportError(m_database.isOpen()
                        ? tr("The patch %1 could not be stored in the bank %2.").arg(patch->name(), name())
                        : tr("The patch %1 was not saved: sign in to store patches in the bank %2.")
                              .arg(patch->name(), name()));
        return false;
    }
    patch->setBank(this);
    patch->setDocument(document);
    const bool stored = patch->importResources(false);
    m_patches.append(patch);
    emit patchesChanged();
    if (!stored && hasOversizedResource(patch))
        reportError(tr("The patch %1 has a resource larger than %2 MiB, more than the bank %3 keeps. Save it in a "
                       "local bank instead.")
                        .arg(patch->name())
                        .arg(ZuBlipReplicator::kMaxAttachmentBytes >> 20)
                        .arg(name()));
    else if (!stored)
        reportError(tr("The resources of the patch %1 could not be stored in the bank %2.").arg(patch->name(), name()));
    return stored;
}

bool ZuPatchBankCloud::hasOversizedResource(const ZuPatch* patch)
{
    const QJsonObject resources = patch->resources();
    for (auto it = resources.begin(); it != resources.end(); ++it) {
        const QString file = ZuPatch::attachableFile(it.value().toObject());
        if (!file.isEmpty() && QFileInfo(file).size() > ZuBlipReplicator::kMaxAttachmentBytes)
            return true;
    }
    return false;
}

void ZuPatchBankCloud::removePatch(ZuPatch* patch)
{
    if (!patch)
        return;
    ZuPatchBank::removePatch(patch);
    ZuC4Document* document = m_database.findDocument(patch->id());
    patch->setDocument(nullptr);
    if (!document)
        return;
    const QJsonObject resources = patch->resources();
    for (const QString& slot : resources.keys())
        document->deleteAttachment(resources.value(slot).toObject().value("uuid").toString());
    for (const QJsonValue& deleted : patch->resourcesDeleted())
        document->deleteAttachment(deleted.toObject().value("uuid").toString());
    m_database.deleteDocument(document);
}

void ZuPatchBankCloud::load()
{
    const QList<ZuPatch*> previous = m_patches;
    QList<ZuPatch*> kept;
    for (ZuPatch* patch : previous) {
        if (patch->modified())
            kept.append(patch);
    }
    m_patches.clear();

    for (ZuC4Document* document : m_database.documents()) {
        ZuPatch* patch = ZuPatch::createFromDocument(parent(), document);
        patch->setBank(this);
        m_patches.append(patch);
    }

    // A patch with unsaved edits survives as the same object, now showing
    // the new document; the copy made for it is not needed.
    for (ZuPatch* patch : qAsConst(kept)) {
        ZuPatch* fresh = findPatch(patch->id());
        if (!fresh)
            continue;
        patch->setDocument(fresh->document());
        m_patches.removeOne(fresh);
        delete fresh;
        m_patches.append(patch);
    }

    const QList<ZuPatch*> dropped = letGoOfDropped(previous);
    followCurrentPatch(previous);
    reportUsage();
    // The favourites find their patches again by id on this signal.
    emit patchesChanged();
    releaseDropped(dropped);
}

QList<ZuPatch*> ZuPatchBankCloud::letGoOfDropped(const QList<ZuPatch*>& previous)
{
    // The database releases the documents of its previous list: a patch the
    // bank no longer lists keeps none, and no bank whose save would store it.
    QList<ZuPatch*> dropped;
    for (ZuPatch* patch : previous) {
        if (m_patches.contains(patch) || dropped.contains(patch))
            continue;
        patch->setDocument(nullptr);
        if (patch->bank() == this)
            patch->setBank(nullptr);
        dropped.append(patch);
    }
    return dropped;
}

void ZuPatchBankCloud::releaseDropped(const QList<ZuPatch*>& dropped)
{
    // Every rebuild drops a whole list; left alone, the dropped patches
    // would pile up until the program ends. Edits stay with the user, and a
    // patch still played or listed elsewhere stays with its holder.
    auto* manager = qobject_cast<ZuPatchManager*>(parent());
    if (!manager)
        return;
    const QList<ZuPatchBank*> banks = manager->banks();
    for (ZuPatch* patch : dropped) {
        if (patch->modified() || patch == manager->patch() || patch == manager->defaultPatch())
            continue;
        const bool listed =
            std::any_of(banks.begin(), banks.end(), [patch](ZuPatchBank* bank) { return bank->contains(patch); });
        if (!listed)
            patch->deleteLater();
    }
}

void ZuPatchBankCloud::followCurrentPatch(const QList<ZuPatch*>& previous)
{
    // The browser may show another bank, so the manager would not look for
    // the current patch here itself.
    auto* manager = qobject_cast<ZuPatchManager*>(parent());
    ZuPatch* current = manager ? manager->patch() : nullptr;
    if (!current || !previous.contains(current) || m_patches.contains(current))
        return;
    if (ZuPatch* successor = findPatch(current->id()))
        manager->setPatch(successor);
}

void ZuPatchBankCloud::reportUsage()
{
    // Only a database that is open knows the user's usage.
    if (!m_user || !m_database.isOpen())
        return;
    m_user->reportCloudUsage(applicationName().toLower(), m_database.documentCount(),
                             m_database.totalAttachmentSize());
}

bool ZuPatchBankCloud::save()
{
    return true;
}

void ZuPatchBankCloud::startReplication()
{
    m_database.startReplicator();
}

void ZuPatchBankCloud::stopReplication()
{
    m_database.stopReplicator();
}
