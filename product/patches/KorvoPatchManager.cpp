#include "KorvoPatchManager.h"

KorvoPatchManager::KorvoPatchManager(QObject* parent)
    : ZuPatchManager(parent)
{
    for (const QString& tag : tagWords())
        addTag(tag);
    addBank(true, "Factory Expansion", "Bonus content", ":/presets/factory_expansion.json");
    addBank(true, "Brevantis", "Bonus content", ":/presets/brevantis.json");
    addBank(true, "Quillora Vol. 1", "Bonus content", ":/presets/quillora_vol_one.json");
    addBank(true, "Quillora Vol. 2", "Bonus content", ":/presets/quillora_vol_two.json");
}

QStringList KorvoPatchManager::builtInBankFiles()
{
    return {":/presets/factory.json", ":/presets/factory_expansion.json",
            ":/presets/brevantis.json", ":/presets/quillora_vol_one.json",
            ":/presets/quillora_vol_two.json"};
}

QStringList KorvoPatchManager::tagWords()
{
    return {"arp",    "bass",     "brass", "bright",  "classic",    "dark",      "detuned",
            "distortion", "drum", "ethereal", "fx",   "keys",       "lead",      "legato",
            "lo-fi",  "modern",   "modulated", "mono", "pad",       "poly",      "portamento",
            "pwm",    "reso",     "rhythmic", "saw",  "soft",       "synth",     "unison"};
}
