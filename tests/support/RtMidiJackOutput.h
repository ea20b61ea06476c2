#pragma once

#include <RtMidi.h>

#include <chrono>
#include <memory>
#include <thread>

// Another program's MIDI output on JACK, through RtMidi. The library frees
// an output's message buffer before it closes the client whose process
// callback reads it; a callback that had started before the port closed
// could read it freed. So the port closes first, and the object goes once
// every callback since has long seen it closed.
struct RtMidiJackOutputRelease
{
    void operator()(RtMidiOut* out) const
    {
        out->closePort();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        delete out;
    }
};

using RtMidiJackOutput = std::unique_ptr<RtMidiOut, RtMidiJackOutputRelease>;

// A client of its own with one virtual output port; throws RtMidiError.
inline RtMidiJackOutput openJackOutput(const char* client, const char* port)
{
    RtMidiJackOutput out(new RtMidiOut(RtMidi::UNIX_JACK, client));
    out->openVirtualPort(port);
    return out;
}
