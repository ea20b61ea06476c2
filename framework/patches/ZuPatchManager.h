/*
 * Exposes the patch library to QML through properties with change signals, and to C++ through
 * getters, lookups and slots. The inline getters hand out the stored pointers as they are, so
 * callers share the live bank, patch and tag objects. Changes go through the setters and slots,
 * and interested parties learn of them from the signals. Two models are kept side by side, the
 * plain list model and the sorting and filtering one that QML sees.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QStringList>

#include "ZuPatchTag.h"

// Pointers are enough in this header, so a source file that dereferences one of these has to
// include the class's own header.
class ZuPatch;
class ZuPatchBank;
class ZuPatchManagerModel;
class ZuPatchManagerModelFilter;
class ZuUser;

// The patch library's one entry point: owns the banks and their patches,
// holds the current bank and patch, and carries out the browser's commands.
class ZuPatchManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuPatchManagerModelFilter* model READ model NOTIFY modelChanged)
    Q_PROPERTY(int patchIndex READ patchIndex NOTIFY patchIndexChanged)
    Q_PROPERTY(int bankIndex READ bankIndex NOTIFY bankIndexChanged)
    Q_PROPERTY(bool cloudSyncEnabled READ cloudSyncEnabled WRITE setCloudSyncEnabled NOTIFY cloudSyncEnabledChanged)
    Q_PROPERTY(ZuPatch* patch READ patch WRITE setPatch NOTIFY patchChanged)
    Q_PROPERTY(ZuPatchBank* bank READ bank WRITE setBank NOTIFY bankChanged)
    Q_PROPERTY(ZuPatch* defaultPatch READ defaultPatch WRITE setDefaultPatch NOTIFY defaultPatchChanged)
    Q_PROPERTY(QQmlListProperty<ZuPatchTag> tags READ tagList NOTIFY tagsChanged)
    Q_PROPERTY(QQmlListProperty<ZuPatchBank> banks READ bankList NOTIFY banksChanged)

public:
    explicit ZuPatchManager(QObject* parent = nullptr);

    // The built-in Factory bank's file.
    static QString factoryBankFile();

    // A sorted and filtered model numbers its rows differently from its source, so a row taken
    // from this model must not be used as a row of listModel().
    ZuPatchManagerModelFilter* model() const { return m_filter; }
    ZuPatchManagerModel* listModel() const { return m_listModel; }
    int patchIndex() const;
    int bankIndex() const;
    bool cloudSyncEnabled() const;
    void setCloudSyncEnabled(bool enabled);
    ZuPatch* patch() const { return m_patch; }
    void setPatch(ZuPatch* patch);
    ZuPatchBank* bank() const { return m_bank; }
    void setBank(ZuPatchBank* bank);
    ZuPatch* defaultPatch() const { return m_defaultPatch; }
    void setDefaultPatch(ZuPatch* patch);
    QQmlListProperty<ZuPatchTag> tagList();
    QQmlListProperty<ZuPatchBank> bankList();

    // The list comes back by value: changing it leaves the manager's list alone, but its pointers
    // still refer to the manager's own objects.
    QList<ZuPatchBank*> banks() const { return m_banks; }
    QList<ZuPatchTag*> tags() const { return m_tags; }
    ZuUser* user() const { return m_user; }

    ZuPatchBank* addBank(bool enabled, const QString& name, const QString& description, const QString& filename);
    ZuPatchBank* findBank(const QString& name) const;
    ZuPatchBank* bankAt(int index) const;
    void addPatchToBank(ZuPatch* patch, const QString& bankName);
    int patchRow(ZuPatch* patch) const;
    ZuPatch* patchAtRow(int row) const;
    void refreshModel(ZuPatchBank* bank);

public slots:
    // Each returns whether the change was stored; a failure also reaches the
    // user through alert().
    bool create(ZuPatch* patch, const QString& name, const QString& bank, const QStringList& tags);
    bool overwrite(ZuPatch* patch, const QString& name, const QStringList& tags);
    bool remove(ZuPatch* patch);
    void userChanged(ZuUser* user);
    void previous();
    void next();
    void reverted();
    // A query among the slots: QML can call public slots by name, which a plain member function
    // would not allow.
    bool isFavorite(ZuPatch* patch) const;
    void addToFavorites(ZuPatch* patch);
    void removeFromFavorites(ZuPatch* patch);
    void reloadFavorites();

signals:
    void bankChanged(ZuPatchBank* patch);
    void patchChanged(ZuPatch* patch);
    // Signals without an argument tell a receiver that a value changed but not what it is now; it
    // has to read the property again.
    void patchIndexChanged();
    void bankIndexChanged();
    void defaultPatchChanged();
    void tagsChanged();
    void modelChanged();
    void banksChanged();
    void cloudSyncEnabledChanged();
    // A message for the user: a bank that could not be read or saved.
    void alert(const QString& message);

protected:
    void addTag(const QString& tag);

private:
    bool saveBank(ZuPatchBank* bank);
    void bankFailed(const QString& message);
    // The signal is named by a C string, so the compiler cannot catch a misspelt one.
    void notifyController(const char* signal);
    int stepBound() const;

    bool m_cloudSyncEnabled = false;
    QObject* m_controller = nullptr;
    ZuPatchManagerModel* m_listModel = nullptr;
    ZuPatchManagerModelFilter* m_filter = nullptr;
    // Bank, patch and user start out null, so a reader of their getters has to allow for none
    // being set.
    ZuPatchBank* m_bank = nullptr;
    ZuPatch* m_patch = nullptr;
    ZuUser* m_user = nullptr;
    QList<ZuPatchBank*> m_banks;
    QList<ZuPatchTag*> m_tags;
    ZuPatch* m_defaultPatch = nullptr;
};
