#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// The few calls the tempo-sync wrapper makes into a network tempo session.
// ZuAbletonLinkSession speaks to the real library; tests put a scripted
// session in its place, so that no test touches the network by accident.
//
// Threads: the audio-side calls belong to the audio thread alone and must be
// real-time safe. One block captures once, edits the captured state, reads it
// and commits it. Everything else may run on any other thread.
class ZuLinkSession
{
public:
    using PeersCallback = std::function<void(std::size_t peers)>;
    using TempoCallback = std::function<void(double bpm)>;

    // What the application side sees at one moment.
    struct Snapshot
    {
        bool playing = false;
        double tempo = 0.0;
        double beat = 0.0;
        double phase = 0.0;
    };

    virtual ~ZuLinkSession() = default;

    // Called on the session's own thread; installed once, before enabling.
    virtual void setCallbacks(PeersCallback peers, TempoCallback tempo) = 0;

    virtual bool isEnabled() const = 0;
    virtual void enable(bool on) = 0;
    virtual bool isStartStopSyncEnabled() const = 0;
    virtual void enableStartStopSync(bool on) = 0;
    virtual std::size_t numPeers() const = 0;
    virtual std::chrono::microseconds now() const = 0;

    // Application side (not the audio thread): beat and phase at `time`.
    virtual Snapshot captureApp(std::chrono::microseconds time, double quantum) const = 0;

    // Audio side.
    virtual void captureAudio() = 0;
    virtual bool audioIsPlaying() const = 0;
    virtual void audioSetIsPlaying(bool playing, std::chrono::microseconds time) = 0;
    virtual void audioRequestBeatAtStartPlayingTime(double beat, double quantum) = 0;
    virtual void audioSetTempo(double bpm, std::chrono::microseconds time) = 0;
    virtual double audioTempo() const = 0;
    virtual double audioPhaseAtTime(std::chrono::microseconds time, double quantum) const = 0;
    virtual void commitAudio() = 0;
};
