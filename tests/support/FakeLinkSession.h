#pragma once

#include "ZuLinkSession.h"

#include <QVector>

#include <atomic>
#include <memory>

// A tempo session that stays on this machine: one local timeline (beat =
// tempo x time from an anchor), a play state and the counters a test needs.
// Time is whatever the caller passes; now() is set by hand. Tempos clamp to
// 20..999 as the library's do, and a commit that changes the tempo reports
// it through the tempo callback, as the library's session thread would.
class FakeLinkSession : public ZuLinkSession
{
public:
    struct State
    {
        double tempo = 120.0;
        double anchorBeat = 0.0;
        std::chrono::microseconds anchorTime{0};
        bool playing = false;
        std::chrono::microseconds startTime{0};

        double beatAt(std::chrono::microseconds time) const;
        double phaseAt(std::chrono::microseconds time, double quantum) const;
        void setTempo(double bpm, std::chrono::microseconds time);
    };

    explicit FakeLinkSession(double tempo = 120.0);

    // Installed by TestEnvironment, so that every wrapper a test makes
    // without asking for the library gets one of these.
    static std::unique_ptr<ZuLinkSession> create(double tempo);

    void setCallbacks(PeersCallback peers, TempoCallback tempo) override;
    bool isEnabled() const override { return m_enabled; }
    void enable(bool on) override;
    bool isStartStopSyncEnabled() const override { return m_sync; }
    void enableStartStopSync(bool on) override { m_sync = on; }
    std::size_t numPeers() const override { return m_peers; }
    std::chrono::microseconds now() const override { return m_now; }

    Snapshot captureApp(std::chrono::microseconds time, double quantum) const override;

    void captureAudio() override;
    bool audioIsPlaying() const override { return m_audio.playing; }
    void audioSetIsPlaying(bool playing, std::chrono::microseconds time) override;
    void audioRequestBeatAtStartPlayingTime(double beat, double quantum) override;
    void audioSetTempo(double bpm, std::chrono::microseconds time) override;
    double audioTempo() const override { return m_audio.tempo; }
    double audioPhaseAtTime(std::chrono::microseconds time, double quantum) const override;
    void commitAudio() override;

    // Test controls.
    void setNow(std::chrono::microseconds now) { m_now = now; }
    // Calls the peer-count callback from a thread of its own, as the
    // library does, and waits for it.
    void setPeersFromSessionThread(std::size_t peers);
    // A peer's change of the shared state, seen by the next capture.
    State& shared() { return m_shared; }
    // When set (>= 0), the audio side reports this phase whatever the time.
    void setPhaseOverride(double phase) { m_phaseOverride = phase; }

    int enableCalls() const { return m_enableCalls; }
    // Application-side captures: never to be made on the audio thread.
    int appCaptures() const { return m_appCaptures; }
    int captures() const { return m_captures; }
    int commits() const { return m_commits; }
    // Every play-state edit of the audio side, in order.
    const QVector<bool>& playEdits() const { return m_playEdits; }
    const QVector<double>& tempoEdits() const { return m_tempoEdits; }
    double lastStartQuantum() const { return m_lastStartQuantum; }
    std::chrono::microseconds lastAudioTime() const { return m_lastAudioTime; }

private:
    PeersCallback m_peersCallback;
    TempoCallback m_tempoCallback;
    bool m_enabled = false;
    std::atomic<bool> m_sync{false};
    std::atomic<std::size_t> m_peers{0};
    std::chrono::microseconds m_now{1000000};
    State m_shared;
    State m_audio;
    bool m_capturing = false;
    double m_phaseOverride = -1.0;
    int m_enableCalls = 0;
    mutable std::atomic<int> m_appCaptures{0};
    int m_captures = 0;
    int m_commits = 0;
    QVector<bool> m_playEdits;
    QVector<double> m_tempoEdits;
    double m_lastStartQuantum = 0.0;
    std::chrono::microseconds m_lastAudioTime{0};
};
