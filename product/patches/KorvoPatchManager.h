#pragma once

#include "ZuPatchManager.h"

// The synthesizer's patch library: the framework banks plus the bonus banks
// and the synthesizer's tag words.
class KorvoPatchManager : public ZuPatchManager
{
    Q_OBJECT

public:
    explicit KorvoPatchManager(QObject* parent = nullptr);

    static QStringList tagWords();
    // Every built-in bank's file, as the manager loads them: for reading
    // ahead at start-up (ZuPatchBank::ReadAhead).
    static QStringList builtInBankFiles();
};
