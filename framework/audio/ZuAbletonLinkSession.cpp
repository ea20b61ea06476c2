/*
 * Wraps the Link library so that an audio block works on one captured session state. The audio
 * side has a fixed order: captureAudio() takes the state, the other audio calls read or change
 * that local copy, and commitAudio() hands it back to the session. Before the first capture the
 * setters do nothing and the getters give false or 0.0. captureApp() is the separate path outside
 * the audio thread and stores nothing here.
 */
#include "ZuAbletonLinkSession.h"

#include <ableton/Link.hpp>

#include <optional>

struct ZuAbletonLinkSession::Impl
{
    explicit Impl(double tempo) : link(tempo) {}

    ableton::Link link;
    // The block's captured state. optional<> keeps it in place: capturing
    // allocates nothing.
    std::optional<ableton::Link::SessionState> audio;
};

ZuAbletonLinkSession::ZuAbletonLinkSession(double tempo)
    : d(std::make_unique<Impl>(tempo))
{
}

// The library's destructor leaves the session and joins its thread, so no
// callback runs once this returns.
ZuAbletonLinkSession::~ZuAbletonLinkSession() = default;

void ZuAbletonLinkSession::setCallbacks(PeersCallback peers, TempoCallback tempo)
{
    d->link.setNumPeersCallback(std::move(peers));
    d->link.setTempoCallback(std::move(tempo));
    // Starts and stops are not passed on from here; they show in the playing flag of a captured
    // state.
    d->link.setStartStopCallback([](bool) {});
}

bool ZuAbletonLinkSession::isEnabled() const
{
    return d->link.isEnabled();
}

void ZuAbletonLinkSession::enable(bool on)
{
    d->link.enable(on);
}

bool ZuAbletonLinkSession::isStartStopSyncEnabled() const
{
    return d->link.isStartStopSyncEnabled();
}

void ZuAbletonLinkSession::enableStartStopSync(bool on)
{
    d->link.enableStartStopSync(on);
}

std::size_t ZuAbletonLinkSession::numPeers() const
{
    return d->link.numPeers();
}

std::chrono::microseconds ZuAbletonLinkSession::now() const
{
    return d->link.clock().micros();
}

ZuLinkSession::Snapshot ZuAbletonLinkSession::captureApp(std::chrono::microseconds time, double quantum) const
{
    // One capture feeds all the fields, so they agree with each other: at beat 5.5 with a quantum
    // of 4 the phase is 1.5.
    const auto state = d->link.captureAppSessionState();
    Snapshot s;
    s.playing = state.isPlaying();
    s.tempo = state.tempo();
    s.beat = state.beatAtTime(time, quantum);
    s.phase = state.phaseAtTime(time, quantum);
    return s;
}

void ZuAbletonLinkSession::captureAudio()
{
    // Replaces the previous block's state, along with any change to it that was not committed.
    d->audio.emplace(d->link.captureAudioSessionState());
}

bool ZuAbletonLinkSession::audioIsPlaying() const
{
    return d->audio && d->audio->isPlaying();
}

void ZuAbletonLinkSession::audioSetIsPlaying(bool playing, std::chrono::microseconds time)
{
    if (d->audio)
        d->audio->setIsPlaying(playing, time);
}

// Link ignores this request while the captured state is not playing, so audioSetIsPlaying(true,
// ...) has to come first.
void ZuAbletonLinkSession::audioRequestBeatAtStartPlayingTime(double beat, double quantum)
{
    if (d->audio)
        d->audio->requestBeatAtStartPlayingTime(beat, quantum);
}

void ZuAbletonLinkSession::audioSetTempo(double bpm, std::chrono::microseconds time)
{
    if (d->audio)
        d->audio->setTempo(bpm, time);
}

double ZuAbletonLinkSession::audioTempo() const
{
    return d->audio ? d->audio->tempo() : 0.0;
}

double ZuAbletonLinkSession::audioPhaseAtTime(std::chrono::microseconds time, double quantum) const
{
    return d->audio ? d->audio->phaseAtTime(time, quantum) : 0.0;
}

void ZuAbletonLinkSession::commitAudio()
{
    if (d->audio)
        d->link.commitAudioSessionState(*d->audio);
}
