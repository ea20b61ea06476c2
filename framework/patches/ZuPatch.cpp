#include "ZuPatch.h"

#include "ZuFiles.h"

ZuPatch::ZuPatch(QObject* parent, const QString& id)
    : QObject(parent)
    , m_id(id.isEmpty() ? uuidString() : id)
{
}

void ZuPatch::setModified(bool modified)
{
    if (m_modified == modified)
        return;
    m_modified = modified;
    emit modifiedChanged();
    emit nameChanged();
}

void ZuPatch::setParameter(int id, QVariant value, bool triggeredByUserInterface)
{
    m_parameters.insert(id, value);
    if (triggeredByUserInterface)
        setModified(true);
}
