#include "ZuPatchBankCloud.h"

ZuPatchBankCloud::ZuPatchBankCloud(QObject* parent)
    : ZuPatchBank(parent)
{
}

void ZuPatchBankCloud::setUser(ZuUser* user)
{
    m_user = user;
}

void ZuPatchBankCloud::load()
{
    emit patchesChanged();
}

bool ZuPatchBankCloud::save()
{
    return true;
}
