#include "ZuC4Document.h"

ZuC4Document::ZuC4Document(QObject* parent, const QString& id)
    : QObject(parent)
    , m_id(id)
{
}

void ZuC4Document::setData(const QJsonObject& data)
{
    m_data = data;
    emit dataChanged();
}

QString ZuC4Document::addToBlobStore(const QByteArray& bytes)
{
    Q_UNUSED(bytes);
    return QString();
}

QByteArray ZuC4Document::getAttachment(const QString& key)
{
    Q_UNUSED(key);
    return QByteArray();
}

bool ZuC4Document::deleteAttachment(const QString& key)
{
    Q_UNUSED(key);
    return false;
}

bool ZuC4Document::updateAttachments(const QJsonObject& data, const QStringList& keysToAdd,
                                     const QStringList& keysToRemove)
{
    Q_UNUSED(keysToAdd);
    Q_UNUSED(keysToRemove);
    m_data = data;
    return false;
}
