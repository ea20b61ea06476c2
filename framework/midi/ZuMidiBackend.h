#pragma once

#include "ZuMidiPort.h"

#include <QStringList>

#include <functional>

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

    // Called from any thread when a port list may have changed. Set and
    // cleared on the GUI thread; once cleared, the old handler is not called.
    using ChangeHandler = std::function<void()>;
    virtual void setChangeHandler(ChangeHandler) {}
    // True while every port list the scan reads tells the handler of its
    // changes: the scan need not poll.
    virtual bool notifiesChanges() const { return false; }

    // The process-wide RtMidi back end.
    static ZuMidiBackend* rtMidi();
};
