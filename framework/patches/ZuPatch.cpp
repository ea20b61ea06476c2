#include "ZuPatch.h"

#include "ZuC4Document.h"
#include "ZuFiles.h"
#include "ZuPatchBank.h"
#include "ZuPatchManager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QRegularExpression>

#include <algorithm>

namespace {

void registerPatchType()
{
    // Registering once is enough; the library builds hundreds of patches.
    static const int type = qmlRegisterType<ZuPatch>("Velmora", 1, 0, "Patch");
    Q_UNUSED(type);
}

QString bareFileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Something already sits at path (a dangling symbolic link counts: writing
// through it would land outside the folder).
bool occupied(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

ZuPatch::ZuPatch(QObject* parent, const QString& id)
    : QObject(parent)
    , m_id(id.isEmpty() ? uuidString() : id)
{
    registerPatchType();
}

ZuPatch* ZuPatch::createFromJson(QObject* parent, const QJsonObject& json, bool keepId)
{
    auto* patch = new ZuPatch(parent);
    QJsonObject object = json;
    if (!keepId)
        object.insert("id", uuidString());
    patch->fromJson(object);
    return patch;
}

bool ZuPatch::isWellFormedJson(const QJsonObject& json)
{
    const QJsonValue id = json.value("id");
    if (!id.isString() || id.toString().isEmpty())
        return false;
    auto absentOr = [&json](const char* key, bool (QJsonValue::*is)() const) {
        const QJsonValue value = json.value(QLatin1String(key));
        return value.isUndefined() || (value.*is)();
    };
    if (!absentOr("name", &QJsonValue::isString) || !absentOr("owner", &QJsonValue::isString)
        || !absentOr("model", &QJsonValue::isObject) || !absentOr("resources", &QJsonValue::isObject)
        || !absentOr("resourcesDeleted", &QJsonValue::isArray) || !absentOr("attached", &QJsonValue::isArray)
        || !absentOr("channels", &QJsonValue::isArray) || !absentOr("parameters", &QJsonValue::isObject)
        || !absentOr("tags", &QJsonValue::isArray))
        return false;
    const QJsonObject parameters = json.value("parameters").toObject();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        bool isId = false;
        it.key().toInt(&isId);
        if (!isId || !it.value().isDouble())
            return false;
    }
    const QJsonArray tags = json.value("tags").toArray();
    return std::all_of(tags.begin(), tags.end(), [](const QJsonValue& tag) { return tag.isString(); });
}

ZuPatch* ZuPatch::createFromDocument(QObject* parent, ZuC4Document* document)
{
    auto* patch = new ZuPatch(parent);
    patch->setDocument(document);
    if (document)
        patch->fromJson(document->data());
    return patch;
}

bool ZuPatch::isResourceUuid(const QString& uuid)
{
    static const QRegularExpression form(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return form.match(uuid).hasMatch();
}

QString ZuPatch::resourceFilePath(const QString& uuid)
{
    if (!isResourceUuid(uuid))
        return QString();
    return dataFilePath(QString("Resources/%1").arg(uuid));
}

bool ZuPatch::isInsideResources(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    const QString folder = QFileInfo(dataFilePath("Resources")).canonicalFilePath();
    const QFileInfo info(path);
    const QString file = info.canonicalFilePath();
    if (folder.isEmpty() || file.isEmpty() || !info.isFile())
        return false;
    return QFileInfo(file).absolutePath() == folder;
}

void ZuPatch::removeResourceFile(const QString& uuid)
{
    const QString path = resourceFilePath(uuid);
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.isSymLink()) {
        // Remove the link itself; changing permissions would reach its target.
        QFile::remove(path);
        return;
    }
    if (!info.isFile())
        return;
    // Owner only: a file being removed is never opened up to others.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFile::remove(path))
        qDebug() << "Could not remove resource file" << path;
}

QString ZuPatch::nameLabel() const
{
    return QString("%1%2").arg(m_name, m_modified ? QString(" *") : QString());
}

QString ZuPatch::cut(const QString& text, int length)
{
    if (text.size() <= length)
        return text;
    // Never half a character: a pair of surrogates stays whole or goes.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

QStringList ZuPatch::cutTags(const QStringList& tags)
{
    QStringList kept;
    for (const QString& tag : tags) {
        if (kept.size() == kMaxTags)
            break;
        kept.append(cut(tag, kMaxTagLength));
    }
    return kept;
}

void ZuPatch::setName(const QString& name)
{
    m_name = cut(name, kMaxNameLength);
    emit nameChanged();
}

void ZuPatch::setOwner(const QString& owner)
{
    m_owner = owner;
    emit ownerChanged();
}

void ZuPatch::setModel(const QJsonObject& model)
{
    m_model = model;
    emit modelChanged();
    markModified();
}

void ZuPatch::setTags(const QStringList& list)
{
    const QStringList tags = cutTags(list);
    if (tags == m_tags)
        return;
    m_tags = tags;
    emit tagsChanged();
    markModified();
}

void ZuPatch::setBank(ZuPatchBank* bank)
{
    m_bank = bank;
    emit bankChanged();
}

void ZuPatch::setModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged();
    emit nameChanged();
}

void ZuPatch::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}

void ZuPatch::markModified()
{
    setModified(true);
}

void ZuPatch::fromJson(const QJsonObject& json)
{
    m_snapshot = json;
    m_id = json.value("id").toString();
    m_name = cut(json.value("name").toString(), kMaxNameLength);
    m_owner = json.value("owner").toString();
    m_model = json.value("model").toObject();
    m_resources = json.value("resources").toObject();
    m_resourcesDeleted = json.value("resourcesDeleted").toArray();
    m_attached = json.value("attached").toArray();
    m_channels = json.value("channels").toArray();

    auto* manager = qobject_cast<ZuPatchManager*>(parent());
    ZuPatch* defaultPatch = manager ? manager->defaultPatch() : nullptr;
    const QJsonObject parameters = json.value("parameters").toObject();
    if (defaultPatch) {
        // Every patch holds exactly the default patch's ids; a file may leave
        // out the ones that keep their default. (Copied first: the default
        // patch itself merges over its own values.)
        const QHash<int, QVariant> defaults = defaultPatch->m_parameters;
        m_parameters.clear();
        for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
            const QJsonValue value = parameters.value(QString::number(it.key()));
            m_parameters.insert(it.key(), value.isUndefined() ? it.value() : value.toVariant());
        }
    } else {
        m_parameters.clear();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it)
            m_parameters.insert(it.key().toInt(), it.value().toVariant());
    }

    QStringList tags;
    for (const QJsonValue& tag : json.value("tags").toArray()) {
        if (tags.size() == kMaxTags)
            break;
        tags.append(tag.toString());
    }
    m_tags = cutTags(tags);
}

QJsonObject ZuPatch::toJson() const
{
    QJsonObject parameters;
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it)
        parameters.insert(QString::number(it.key()), double(it.value().toFloat()));

    QJsonObject json;
    json.insert("id", m_id);
    json.insert("name", m_name);
    json.insert("owner", m_owner);
    json.insert("model", m_model);
    json.insert("parameters", parameters);
    json.insert("resources", m_resources);
    json.insert("resourcesDeleted", m_resourcesDeleted);
    json.insert("attached", m_attached);
    json.insert("channels", m_channels);
    json.insert("tags", QJsonArray::fromStringList(m_tags));
    return json;
}

ZuC4Document* ZuPatch::document() const
{
    return m_document;
}

void ZuPatch::setDocument(ZuC4Document* document)
{
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (m_document)
        connect(m_document, &ZuC4Document::dataChanged, this, &ZuPatch::documentDataChanged);
}

void ZuPatch::documentDataChanged()
{
    if (m_document)
        fromJson(m_document->data());
}

void ZuPatch::addTag(const QString& text)
{
    const QString tag = cut(text, kMaxTagLength);
    if (!m_tags.contains(tag) && m_tags.size() < kMaxTags)
        m_tags.append(tag);
    markModified();
    emit tagsChanged();
}

void ZuPatch::removeTag(const QString& tag)
{
    m_tags.removeOne(tag);
    markModified();
    emit tagsChanged();
}

void ZuPatch::revert(bool notify)
{
    fromJson(m_snapshot);
    setModified(false);
    if (notify)
        emit reverted();
}

QVariant ZuPatch::getParameter(int id) const
{
    return m_parameters.value(id, QVariant(-1));
}

void ZuPatch::setParameter(int id, const QVariant& value, bool triggeredByUserInterface)
{
    if (id == -1)
        qDebug() << "WARNING // Parameter id with -1 value";
    m_parameters.insert(id, value);
    if (triggeredByUserInterface)
        markModified();
}

bool ZuPatch::importResources(bool commit)
{
    const bool ok = m_document ? importDocumentResources() : importLocalResources(commit);
    // Edits whose document could not be stored are still unsaved.
    if (ok || !m_document)
        setModified(false);
    return ok;
}

QString ZuPatch::attachableFile(const QJsonObject& entry)
{
    // Only files of our own Resources folder are attached; any other name is
    // a label that came with the patch. Once imported, "filename" is a bare
    // name and the file is the one its "uuid" names.
    const QString filename = entry.value("filename").toString();
    if (isInsideResources(filename))
        return filename;
    const QString stored = resourceFilePath(entry.value("uuid").toString());
    return isInsideResources(stored) ? stored : QString();
}

bool ZuPatch::importDocumentResources()
{
    QStringList keysToAdd;
    QStringList keysToRemove;
    for (const QString& slot : m_resources.keys()) {
        QJsonObject entry = m_resources.value(slot).toObject();
        const QString filename = entry.value("filename").toString();
        if (filename.startsWith(":/")) {
            qDebug() << "bundled bank resource. Skipping";
            continue;
        }
        const QString path = attachableFile(entry);
        if (path.isEmpty()) {
            qDebug() << "couldn't add attachment" << filename << "doesn't exist";
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        qDebug() << "Attaching file to cloud bank document";
        const QString key = m_document->addToBlobStore(file.readAll());
        file.close();
        if (key.isEmpty())
            continue;
        entry.insert("filename", bareFileName(filename));
        entry.insert("uuid", key);
        m_resources.insert(slot, entry);
        keysToAdd.append(key);
    }
    for (const QJsonValue& deleted : m_resourcesDeleted)
        keysToRemove.append(deleted.toObject().value("uuid").toString());
    const QJsonArray pendingDeletes = m_resourcesDeleted;
    const QJsonObject snapshot = m_snapshot;
    m_resourcesDeleted = QJsonArray();

    const QJsonObject json = toJson();
    m_document->setData(json);
    if (!m_document->updateAttachments(json, keysToAdd, keysToRemove)) {
        // Nothing was committed: the next try still has everything to do.
        m_resourcesDeleted = pendingDeletes;
        m_snapshot = snapshot;
        return false;
    }
    m_snapshot = m_document->data();
    return true;
}

bool ZuPatch::importLocalResources(bool commit)
{
    bool ok = true;
    if (!m_resources.isEmpty())
        QDir().mkpath(dataFilePath("Resources"));

    for (const QString& slot : m_resources.keys()) {
        QJsonObject entry = m_resources.value(slot).toObject();
        const QString filename = entry.value("filename").toString();
        if (filename.startsWith(":/")) {
            qInfo("File %s is from a factory bank. Skipping...", qUtf8Printable(filename));
            continue;
        }
        const QString uuid = entry.value("uuid").toString();
        const QString stored = resourceFilePath(uuid);
        if (stored.isEmpty()) {
            qWarning("Resource %s has no valid id. Skipping...", qUtf8Printable(slot));
            continue;
        }
        if (commit) {
            if (occupied(stored)) {
                qInfo("File %s already exists in bank resources. Skipping...", qUtf8Printable(filename));
                continue;
            }
        } else if (occupied(stored) && m_ownsStoredResources) {
            continue;
        } else if (occupied(stored)) {
            // The patch gets its own copy, so removing it later leaves the
            // original's file alone.
            const QString newUuid = uuidString();
            const QString copy = resourceFilePath(newUuid);
            if (!isInsideResources(stored) || !QFile::copy(stored, copy)) {
                qWarning("Could not copy %s to %s", qUtf8Printable(stored), qUtf8Printable(copy));
                ok = false;
                continue;
            }
            qInfo("Copied %s to %s", qUtf8Printable(stored), qUtf8Printable(copy));
            entry.insert("uuid", newUuid);
            m_resources.insert(slot, entry);
            continue;
        }
        // Bring the named file in, but only from our own Resources folder.
        if (!isInsideResources(filename)) {
            qInfo("File %s is outside the bank resources. Keeping it as a label", qUtf8Printable(filename));
            continue;
        }
        if (!QFile::copy(filename, stored)) {
            qWarning("Could not copy %s to %s", qUtf8Printable(filename), qUtf8Printable(stored));
            ok = false;
            continue;
        }
        qInfo("Copied %s to %s", qUtf8Printable(filename), qUtf8Printable(stored));
        entry.insert("filename", bareFileName(filename));
        m_resources.insert(slot, entry);
    }

    if (commit) {
        for (const QJsonValue& deleted : m_resourcesDeleted)
            removeResourceFile(deleted.toObject().value("uuid").toString());
    }
    m_resourcesDeleted = QJsonArray();
    m_ownsStoredResources = false;
    m_snapshot = toJson();
    return ok;
}
