#include "FakeLinkSession.h"

#include <algorithm>
#include <cmath>
#include <thread>

double FakeLinkSession::State::beatAt(std::chrono::microseconds time) const
{
    return anchorBeat + double((time - anchorTime).count()) / 60.0e6 * tempo;
}

double FakeLinkSession::State::phaseAt(std::chrono::microseconds time, double quantum) const
{
    if (quantum <= 0.0)
        return 0.0;
    const double phase = std::fmod(beatAt(time), quantum);
    return phase < 0.0 ? phase + quantum : phase;
}

void FakeLinkSession::State::setTempo(double bpm, std::chrono::microseconds time)
{
    anchorBeat = beatAt(time);
    anchorTime = time;
    tempo = std::min(std::max(bpm, 20.0), 999.0);
}

FakeLinkSession::FakeLinkSession(double tempo)
{
    m_shared.tempo = tempo;
}

std::unique_ptr<ZuLinkSession> FakeLinkSession::create(double tempo)
{
    return std::make_unique<FakeLinkSession>(tempo);
}

void FakeLinkSession::setCallbacks(PeersCallback peers, TempoCallback tempo)
{
    m_peersCallback = std::move(peers);
    m_tempoCallback = std::move(tempo);
}

void FakeLinkSession::enable(bool on)
{
    ++m_enableCalls;
    m_enabled = on;
}

ZuLinkSession::Snapshot FakeLinkSession::captureApp(std::chrono::microseconds time, double quantum) const
{
    ++m_appCaptures;
    Snapshot s;
    s.playing = m_shared.playing;
    s.tempo = m_shared.tempo;
    s.beat = m_shared.beatAt(time);
    s.phase = m_shared.phaseAt(time, quantum);
    return s;
}

void FakeLinkSession::captureAudio()
{
    ++m_captures;
    m_audio = m_shared;
    m_capturing = true;
}

void FakeLinkSession::audioSetIsPlaying(bool playing, std::chrono::microseconds time)
{
    m_playEdits.append(playing);
    m_lastAudioTime = time;
    if (m_audio.playing != playing) {
        m_audio.playing = playing;
        m_audio.startTime = time;
    }
}

void FakeLinkSession::audioRequestBeatAtStartPlayingTime(double beat, double quantum)
{
    m_lastStartQuantum = quantum;
    if (!m_audio.playing)
        return;
    // Alone in the session: the beat lands exactly at the start time.
    m_audio.anchorBeat = beat;
    m_audio.anchorTime = m_audio.startTime;
}

void FakeLinkSession::audioSetTempo(double bpm, std::chrono::microseconds time)
{
    m_tempoEdits.append(bpm);
    m_lastAudioTime = time;
    m_audio.setTempo(bpm, time);
}

double FakeLinkSession::audioPhaseAtTime(std::chrono::microseconds time, double quantum) const
{
    if (m_phaseOverride >= 0.0)
        return m_phaseOverride;
    return m_audio.phaseAt(time, quantum);
}

void FakeLinkSession::commitAudio()
{
    ++m_commits;
    if (!m_capturing)
        return;
    m_capturing = false;
    const bool tempoChanged = m_audio.tempo != m_shared.tempo;
    m_shared = m_audio;
    if (tempoChanged && m_tempoCallback)
        m_tempoCallback(m_shared.tempo);
}

void FakeLinkSession::setPeersFromSessionThread(std::size_t peers)
{
    m_peers = peers;
    std::thread session([this, peers] {
        if (m_peersCallback)
            m_peersCallback(peers);
    });
    session.join();
}
