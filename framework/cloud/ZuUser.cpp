#include "ZuUser.h"

ZuUser::ZuUser(QObject* parent)
    : QObject(parent)
{
}

void ZuUser::setId(const QString& id)
{
    m_id = id;
    emit idChanged();
}

void ZuUser::setMaxDocs(int maxDocs)
{
    m_maxDocs = maxDocs;
    emit cloudSyncChanged();
}
