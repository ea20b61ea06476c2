#pragma once

#include "ZuPatchBank.h"

class ZuUser;

// Stand-in for the cloud bank: no database yet, so it holds the patches
// added to it in memory and stores nothing.
class ZuPatchBankCloud : public ZuPatchBank
{
    Q_OBJECT

public:
    explicit ZuPatchBankCloud(QObject* parent = nullptr);

    void setUser(ZuUser* user);
    ZuUser* user() const { return m_user; }

public slots:
    void load() override;
    bool save() override;

private:
    ZuUser* m_user = nullptr;
};
