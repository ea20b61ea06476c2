#pragma once

#include <QObject>

// Stand-in: only what the audio host and the controller call. The real MIDI manager replaces it.
class ZuMidiManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuMidiManager(QObject* parent = nullptr);
    ~ZuMidiManager() override;

    static ZuMidiManager* instance();

public slots:
    void midiOutAllDevices(int status, int data1, int data2);

signals:
    // Tempo measured from incoming MIDI clock.
    void midiTempoChanged(double tempo);
};
