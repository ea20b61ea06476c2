#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class ZuC4Document;
class ZuPatchBank;

// One sound as the library keeps it: parameter values by id, tags, resource
// files and the snapshot that revert goes back to. Owned by the patch manager;
// banks only point at it.
class ZuPatch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString nameLabel READ nameLabel NOTIFY nameChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString owner READ owner WRITE setOwner NOTIFY ownerChanged)
    Q_PROPERTY(QJsonObject model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QStringList tags READ tags WRITE setTags NOTIFY tagsChanged)
    Q_PROPERTY(ZuPatchBank* bank READ bank WRITE setBank NOTIFY bankChanged)
    Q_PROPERTY(bool modified READ modified WRITE setModified NOTIFY modifiedChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    // Names and tags longer than these, and tags past the count, are cut
    // where they are set or read: a name is shown on every list row.
    static constexpr int kMaxNameLength = 128;
    static constexpr int kMaxTagLength = 64;
    static constexpr int kMaxTags = 64;

    explicit ZuPatch(QObject* parent = nullptr, const QString& id = QString());

    static ZuPatch* createFromJson(QObject* parent, const QJsonObject& json, bool keepId);
    static ZuPatch* createFromDocument(QObject* parent, ZuC4Document* document);
    // Whether a patch object read from a file has a non-empty text id and
    // every other member it carries of the type the patch reads: a member of
    // another type would silently become an empty value.
    static bool isWellFormedJson(const QJsonObject& json);

    // The data-folder file "Resources/<uuid>" for a uuid in the form this
    // program writes, else an empty text: a patch never names a path itself.
    static bool isResourceUuid(const QString& uuid);
    static QString resourceFilePath(const QString& uuid);
    // Whether path is an existing regular file inside the Resources folder
    // (symbolic links resolved).
    static bool isInsideResources(const QString& path);
    // Deletes the Resources file of uuid when there is one.
    static void removeResourceFile(const QString& uuid);
    // The first length characters of text, never half a surrogate pair.
    static QString cut(const QString& text, int length);
    static QStringList cutTags(const QStringList& tags);

    QString id() const { return m_id; }
    QString nameLabel() const;
    QString name() const { return m_name; }
    void setName(const QString& name);
    QString owner() const { return m_owner; }
    void setOwner(const QString& owner);
    QJsonObject model() const { return m_model; }
    void setModel(const QJsonObject& model);
    QStringList tags() const { return m_tags; }
    void setTags(const QStringList& tags);
    ZuPatchBank* bank() const { return m_bank; }
    void setBank(ZuPatchBank* bank);
    bool modified() const { return m_modified; }
    void setModified(bool modified);
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QJsonObject snapshot() const { return m_snapshot; }
    QJsonObject resources() const { return m_resources; }
    void setResources(const QJsonObject& resources) { m_resources = resources; }
    QJsonArray resourcesDeleted() const { return m_resourcesDeleted; }
    QList<int> parameterIds() const { return m_parameters.keys(); }
    ZuC4Document* document() const;
    void setDocument(ZuC4Document* document);

    // Brings the resource files into the bank and makes the current state the
    // snapshot. False when a file that should have been copied was not, or
    // when a cloud patch's document could not be stored (its edits then stay
    // unsaved).
    bool importResources(bool commit);
    // The next import keeps the resource files already in the Resources
    // folder as this patch's own instead of copying them: for a patch
    // restored from the files it wrote itself.
    void setOwnsStoredResources(bool owns) { m_ownsStoredResources = owns; }

public slots:
    void addTag(const QString& tag);
    void removeTag(const QString& tag);
    void revert(bool notify = true);
    QVariant getParameter(int id) const;
    void setParameter(int id, const QVariant& value, bool triggeredByUserInterface = true);
    void documentDataChanged();

signals:
    void nameChanged();
    void ownerChanged();
    void modelChanged();
    void tagsChanged();
    void bankChanged();
    void modifiedChanged();
    void enabledChanged();
    void reverted();

public:
    // The file of a resource entry that may become an attachment, else empty.
    static QString attachableFile(const QJsonObject& entry);

private:
    void markModified();
    bool importDocumentResources();
    bool importLocalResources(bool commit);

    bool m_modified = false;
    bool m_enabled = true;
    QString m_id;
    QString m_name;
    QString m_owner;
    QJsonObject m_model;
    QJsonObject m_resources;
    QJsonArray m_attached;
    QJsonArray m_channels;
    QJsonArray m_resourcesDeleted;
    bool m_ownsStoredResources = false;
    ZuPatchBank* m_bank = nullptr;
    QStringList m_tags;
    QJsonObject m_snapshot;
    QHash<int, QVariant> m_parameters;
    // Its database releases a document when it rebuilds its list.
    QPointer<ZuC4Document> m_document;
};
