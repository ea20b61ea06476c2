#pragma once

#include "ZuSettings.h"

// The synthesizer's own settings on top of the framework's.
class KorvoSettings : public ZuSettings
{
    Q_OBJECT
    Q_PROPERTY(int selectedBank READ selectedBank WRITE setSelectedBank NOTIFY selectedBankChanged)
    Q_PROPERTY(int selectedPatch READ selectedPatch WRITE setSelectedPatch NOTIFY selectedPatchChanged)
    Q_PROPERTY(int selectedPlaygroundMode READ selectedPlaygroundMode WRITE setSelectedPlaygroundMode NOTIFY selectedPlaygroundModeChanged)
    Q_PROPERTY(float knobsSensitivity READ knobsSensitivity WRITE setKnobsSensitivity NOTIFY knobsSensitivityChanged)
    Q_PROPERTY(int voices READ voices WRITE setVoices NOTIFY voicesChanged)
    Q_PROPERTY(bool midiClockOut READ midiClockOut WRITE setMidiClockOut NOTIFY midiClockOutChanged)
    Q_PROPERTY(bool midiClockIn READ midiClockIn WRITE setMidiClockIn NOTIFY midiClockInChanged)
    Q_PROPERTY(int midiOutChannel READ midiOutChannel WRITE setMidiOutChannel NOTIFY midiOutChannelChanged)
    Q_PROPERTY(int midiInChannel READ midiInChannel WRITE setMidiInChannel NOTIFY midiInChannelChanged)
    Q_PROPERTY(QString helpUrl READ helpUrl WRITE setHelpUrl NOTIFY helpUrlChanged)

public:
    enum PlaygroundMode { PlaygroundKeyboard = 0, PlaygroundChorder = 1, PlaygroundSequencer = 2 };
    Q_ENUM(PlaygroundMode)

    explicit KorvoSettings(QObject* parent = nullptr, const QString& organization = QString(),
                           const QString& application = QString());

    int selectedBank() const;
    void setSelectedBank(int bank);
    int selectedPatch() const;
    void setSelectedPatch(int patch);
    int selectedPlaygroundMode() const;
    // The sequencer playground is never remembered: it is stored as the keyboard.
    void setSelectedPlaygroundMode(int mode);
    float knobsSensitivity() const;
    void setKnobsSensitivity(float sensitivity);
    int voices() const;
    void setVoices(int voices);
    bool midiClockOut() const;
    void setMidiClockOut(bool on);
    bool midiClockIn() const;
    void setMidiClockIn(bool on);
    int midiOutChannel() const;
    void setMidiOutChannel(int channel);
    // A 16-bit mask of the channels listened to.
    int midiInChannel() const;
    void setMidiInChannel(int mask);
    // The synthesizer's help page, opened in the system browser from the menu.
    QString helpUrl() const;
    void setHelpUrl(const QString& url);

signals:
    void selectedBankChanged();
    void selectedPatchChanged();
    void selectedPlaygroundModeChanged();
    void knobsSensitivityChanged();
    void voicesChanged();
    void midiClockOutChanged();
    void midiClockInChanged();
    void midiOutChannelChanged();
    void midiInChannelChanged();
    void helpUrlChanged();
};
