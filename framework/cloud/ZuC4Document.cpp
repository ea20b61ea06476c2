/*
 * Holds one cloud document's id, revisions and body in memory, and passes blob and attachment work
 * to the owning database. Objects for stored documents come from fromC4Document, which fills in
 * the revision fields before reading the body. Setters change only this object and signal it; they
 * write nothing to the store.
 */
#include "ZuC4Document.h"

#include "ZuC4Database.h"
#include "ZuDocumentStore.h"

#include <QJsonArray>

#include <limits>

// A parent that is not a ZuC4Database leaves m_database null, and the attachment calls below then
// return an empty value or false.
ZuC4Document::ZuC4Document(QObject* parent, const QString& id)
    : QObject(parent)
    , m_id(id)
    , m_database(qobject_cast<ZuC4Database*>(parent))
{
}

ZuC4Document* ZuC4Document::fromC4Document(ZuC4Database* database, const ZuStoredDocument& document)
{
    if (!document.isValid())
        return nullptr;
    auto* object = new ZuC4Document(database, document.id);
    object->setSequenceNumber(document.sequence);
    object->setCurrentRevision(document.revision);
    // Both revisions start out equal, so isCurrentRevision() is true for a freshly loaded
    // document.
    object->setRevision(document.revision);
    if (database)
        object->m_data = database->readDocument(object, document.revision);
    // The store's id is the document's: a body from elsewhere cannot give
    // its patch another one.
    if (!object->m_data.isEmpty())
        object->m_data.insert("id", document.id);
    emit object->dataChanged();
    return object;
}

void ZuC4Document::setRevision(const QString& revision)
{
    if (revision == m_revision)
        return;
    m_revision = revision;
    emit revisionChanged();
}

void ZuC4Document::setCurrentRevision(const QString& revision)
{
    if (revision == m_currentRevision)
        return;
    m_currentRevision = revision;
    emit currentRevisionChanged();
}

void ZuC4Document::setSequenceNumber(quint64 sequence)
{
    if (sequence == m_sequenceNumber)
        return;
    m_sequenceNumber = sequence;
    emit sequenceNumberChanged();
}

// Unlike the other setters, this one signals even when the new value equals the old.
void ZuC4Document::setData(const QJsonObject& data)
{
    m_data = data;
    emit dataChanged();
}

int ZuC4Document::attachmentsSize() const
{
    qint64 total = 0;
    // A missing or negative length counts as 0, so entries of 300, -5 and none add up to 300.
    for (const QJsonValue& entry : m_data.value("attached").toArray())
        total += qMax<qint64>(0, entry.toObject().value("length").toVariant().toLongLong());
    // The 64-bit sum is capped, not wrapped: two entries of 1500000000 give 2147483647.
    return int(qMin<qint64>(total, std::numeric_limits<int>::max()));
}

QString ZuC4Document::addToBlobStore(const QByteArray& bytes)
{
    return m_database ? m_database->addToBlobStore(bytes) : QString();
}

QByteArray ZuC4Document::getAttachment(const QString& key)
{
    return m_database ? m_database->getAttachment(this, key) : QByteArray();
}

bool ZuC4Document::deleteAttachment(const QString& key)
{
    return m_database && m_database->deleteAttachment(this, key);
}

bool ZuC4Document::updateAttachments(const QJsonObject& data, const QStringList& keysToAdd,
                                     const QStringList& keysToRemove)
{
    return m_database && m_database->updateAttachments(this, data, keysToAdd, keysToRemove);
}
