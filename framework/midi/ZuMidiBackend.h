#pragma once

#include "ZuMidiPort.h"

#include <QStringList>

// Where MIDI ports come from: the port scan lists names here and each device
// takes its port object from here. The program uses the RtMidi back end;
// tests replace it with a fake port list.
class ZuMidiBackend
{
public:
    virtual ~ZuMidiBackend() = default;

    // Every port of that direction, in port order; empty when the library
    // has no usable back end.
    virtual QStringList portNames(int direction) = 0;
    // A new closed port object, or null when the library cannot make one.
    virtual ZuMidiPort* createPort(int direction) = 0;

    // The process-wide RtMidi back end.
    static ZuMidiBackend* rtMidi();
};
