#include "KorvoPatchManager.h"

namespace {
// The bonus banks, after the framework's own.
struct BonusBank
{
    const char* name;
    const char* file;
};
constexpr BonusBank kBonusBanks[] = {
    {"Factory Expansion", ":/presets/factory_expansion.json"},
    {"Brevantis", ":/presets/brevantis.json"},
    {"Quillora Vol. 1", ":/presets/quillora_vol_one.json"},
    {"Quillora Vol. 2", ":/presets/quillora_vol_two.json"},
};
}

KorvoPatchManager::KorvoPatchManager(QObject* parent)
    : ZuPatchManager(parent)
{
    for (const QString& tag : tagWords())
        addTag(tag);
    for (const BonusBank& bank : kBonusBanks)
        addBank(true, bank.name, "Bonus content", bank.file);
}

QStringList KorvoPatchManager::builtInBankFiles()
{
    QStringList files{factoryBankFile()};
    for (const BonusBank& bank : kBonusBanks)
        files.append(QString::fromLatin1(bank.file));
    return files;
}

QStringList KorvoPatchManager::tagWords()
{
    return {"arp",    "bass",     "brass", "bright",  "classic",    "dark",      "detuned",
            "distortion", "drum", "ethereal", "fx",   "keys",       "lead",      "legato",
            "lo-fi",  "modern",   "modulated", "mono", "pad",       "poly",      "portamento",
            "pwm",    "reso",     "rhythmic", "saw",  "soft",       "synth",     "unison"};
}
