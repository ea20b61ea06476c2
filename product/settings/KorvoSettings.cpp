#include "KorvoSettings.h"

KorvoSettings::KorvoSettings(QObject* parent, const QString& organization, const QString& application)
    : ZuSettings(parent, organization, application)
{
}

int KorvoSettings::selectedBank() const { return read("selectedBank", 0).toInt(); }
void KorvoSettings::setSelectedBank(int bank)
{
    write("selectedBank", bank);
    emit selectedBankChanged();
}

int KorvoSettings::selectedPatch() const { return read("selectedPatch", 0).toInt(); }
void KorvoSettings::setSelectedPatch(int patch)
{
    write("selectedPatch", patch);
    emit selectedPatchChanged();
}

int KorvoSettings::selectedPlaygroundMode() const { return read("selectedPlaygroundMode", 0).toInt(); }
void KorvoSettings::setSelectedPlaygroundMode(int mode)
{
    write("selectedPlaygroundMode", mode <= PlaygroundChorder ? mode : int(PlaygroundKeyboard));
    emit selectedPlaygroundModeChanged();
}

float KorvoSettings::knobsSensitivity() const { return read("knobsSensitivity", 0.5f).toFloat(); }
void KorvoSettings::setKnobsSensitivity(float sensitivity)
{
    write("knobsSensitivity", sensitivity);
    emit knobsSensitivityChanged();
}

int KorvoSettings::voices() const { return read("voices", 8).toInt(); }
void KorvoSettings::setVoices(int voices)
{
    write("voices", voices);
    emit voicesChanged();
}

bool KorvoSettings::midiClockOut() const { return read("midiClockOut", false).toBool(); }
void KorvoSettings::setMidiClockOut(bool on)
{
    write("midiClockOut", on);
    emit midiClockOutChanged();
}

bool KorvoSettings::midiClockIn() const { return read("midiClockIn", false).toBool(); }
void KorvoSettings::setMidiClockIn(bool on)
{
    write("midiClockIn", on);
    emit midiClockInChanged();
}

int KorvoSettings::midiOutChannel() const
{
    const int channel = read("midiOutChannel", 0).toInt();
    return channel < 0 ? 0 : channel;
}

void KorvoSettings::setMidiOutChannel(int channel)
{
    write("midiOutChannel", channel);
    emit midiOutChannelChanged();
}

int KorvoSettings::midiInChannel() const
{
    const int mask = read("midiInChannel", 0xFFFF).toInt();
    return mask < 0 ? 0xFFFF : mask;
}

void KorvoSettings::setMidiInChannel(int mask)
{
    write("midiInChannel", mask);
    emit midiInChannelChanged();
}

QString KorvoSettings::helpUrl() const
{
    return readWebUrl("helpUrl", QStringLiteral("https://www.velmora.com/products/korvo/help"));
}

void KorvoSettings::setHelpUrl(const QString& url)
{
    write("helpUrl", url);
    emit helpUrlChanged();
}
