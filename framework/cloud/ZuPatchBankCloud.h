#pragma once

#include "ZuC4Database.h"
#include "ZuPatchBank.h"

#include <QPointer>

class ZuUser;

// The bank "Cloud": the signed-in user's patches, each stored as one document
// of the user's database with its resource files as attachments, which
// replication keeps in step with the user's other devices.
//
// The bank follows the database: whenever its document list changes (after
// opening, and each time replication falls idle) the patches are rebuilt from
// the documents. Patches with unsaved edits survive a rebuild as the same
// objects with the new documents; every other patch the rebuild drops leaves
// the bank and lets go of its document, a dropped current patch is replaced
// by the new patch of its id, and a dropped patch nobody holds is destroyed.
// GUI thread.
class ZuPatchBankCloud : public ZuPatchBank
{
    Q_OBJECT
    Q_PROPERTY(ZuC4Database* database READ database CONSTANT)

public:
    explicit ZuPatchBankCloud(QObject* parent = nullptr);

    // Opens the user's database (another account's closes first) and lists
    // its documents; null closes it.
    void setUser(ZuUser* user);
    ZuUser* user() const { return m_user; }
    ZuC4Database* database() { return &m_database; }

    // Stores the patch as its document (an existing document of its id is
    // reused); false, with errorOccurred, when no document could be stored,
    // and then the patch is not listed.
    bool addPatch(ZuPatch* patch) override;
    // Deletes the document's attachments and leaves a tombstone of it.
    void removePatch(ZuPatch* patch) override;
    void startReplication() override;
    void stopReplication() override;

public slots:
    void load() override;
    // Patches are stored when they enter the bank and when they are
    // committed: nothing is left to write.
    bool save() override;

private:
    void databaseChanged();
    static bool hasOversizedResource(const ZuPatch* patch);
    // Clears the documents and the bank of the previous patches that the
    // rebuild no longer lists, and returns them.
    QList<ZuPatch*> letGoOfDropped(const QList<ZuPatch*>& previous);
    // Destroys, later, those of them that nobody holds.
    void releaseDropped(const QList<ZuPatch*>& dropped);
    void followCurrentPatch(const QList<ZuPatch*>& previous);
    void reportUsage();

    ZuC4Database m_database;
    QPointer<ZuUser> m_user;
    // A document the bank writes itself changes the list too; the bank
    // already holds its patch.
    bool m_writing = false;
};
