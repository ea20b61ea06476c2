#pragma once

#include "ZuLinkSession.h"

#include <memory>

// The network tempo session of the Ableton Link library. Constructing it opens
// nothing; the library joins the network only once enabled.
class ZuAbletonLinkSession : public ZuLinkSession
{
public:
    explicit ZuAbletonLinkSession(double tempo);
    ~ZuAbletonLinkSession() override;

    void setCallbacks(PeersCallback peers, TempoCallback tempo) override;
    bool isEnabled() const override;
    void enable(bool on) override;
    bool isStartStopSyncEnabled() const override;
    void enableStartStopSync(bool on) override;
    std::size_t numPeers() const override;
    std::chrono::microseconds now() const override;

    Snapshot captureApp(std::chrono::microseconds time, double quantum) const override;

    void captureAudio() override;
    bool audioIsPlaying() const override;
    void audioSetIsPlaying(bool playing, std::chrono::microseconds time) override;
    void audioRequestBeatAtStartPlayingTime(double beat, double quantum) override;
    void audioSetTempo(double bpm, std::chrono::microseconds time) override;
    double audioTempo() const override;
    double audioPhaseAtTime(std::chrono::microseconds time, double quantum) const override;
    void commitAudio() override;

private:
    // Keeps the library's (asio-heavy) headers out of everything that
    // includes the wrapper.
    struct Impl;
    std::unique_ptr<Impl> d;
};
