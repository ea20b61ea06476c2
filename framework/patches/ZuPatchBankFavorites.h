#pragma once

#include "ZuPatchBank.h"

// The favourites: references to patches that live in other banks, stored as
// {"bank_name", "id", "name"} entries. Never changes the patches it lists.
class ZuPatchBankFavorites : public ZuPatchBank
{
    Q_OBJECT

public:
    explicit ZuPatchBankFavorites(QObject* parent = nullptr);

    bool addPatch(ZuPatch* patch) override;
    void removePatch(ZuPatch* patch) override;

public slots:
    void load() override;
    bool save() override;

private:
    // Texts where the file has them, and an id that is not empty.
    static bool isWellFormedEntry(const QJsonValue& value);
};
