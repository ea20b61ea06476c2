#pragma once

#include "ZuLinkSession.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>

class ZuAudioHost;

// Follows and leads the tempo, beat and play state of peers on the local
// network. Two sides:
// - GUI thread: enabling, start/stop sync, the quantum, and tempo, play and
//   stop requests, which are only recorded under the request mutex;
// - audio thread: processAudio() once per block takes the requests without
//   ever waiting (a busy mutex leaves them for the next block), applies them
//   to the session state captured for the block and commits it. The block's
//   play state and phase come from that same captured state.
// The session's own thread reports peer-count and tempo changes; they reach
// this object's thread as queued signals.
class ZuAbletonLink : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool sync READ sync WRITE setSync NOTIFY syncChanged)
    Q_PROPERTY(int peersCount READ peersCount NOTIFY peersCountChanged)
    Q_PROPERTY(double quantum READ quantum WRITE setQuantum NOTIFY quantumChanged)

public:
    static constexpr double kMinTempo = 20.0;
    static constexpr double kMaxTempo = 999.0;
    static constexpr double kDefaultQuantum = 4.0;

    // Makes the session every new wrapper uses. Null restores the library's.
    using SessionFactory = std::unique_ptr<ZuLinkSession> (*)(double tempo);
    static void setSessionFactory(SessionFactory factory);

    explicit ZuAbletonLink(ZuAudioHost* host = nullptr, double tempo = 120.0);
    ZuAbletonLink(ZuAudioHost* host, std::unique_ptr<ZuLinkSession> session);
    ~ZuAbletonLink() override;

    bool enabled() const;
    void setEnabled(bool enabled);
    bool sync() const;
    void setSync(bool sync);
    int peersCount() const;
    double quantum() const { return m_quantum; }
    void setQuantum(double quantum);

    // GUI thread: recorded and applied by the next block. Clamped to
    // 20..999 BPM; zero, negative and non-finite requests are dropped.
    void requestTempo(double tempo);

    // Audio thread, once per block; `hostTime` is the session clock's time
    // of the block.
    void processAudio(std::chrono::microseconds hostTime);
    // Audio thread, after processAudio: the block's play state and its phase
    // (0 .. quantum).
    bool blockPlaying() const { return m_blockPlaying; }
    double blockPhase() const { return m_blockPhase; }

    ZuLinkSession* session() const { return m_session.get(); }
    // Application side: the session's tempo now.
    double sessionTempo() const;

public slots:
    void play();
    void stop();
    // Application side: not for the audio thread.
    bool playing() const;
    double beatTime() const;
    double phase() const;

signals:
    void availableChanged();
    void enabledChanged();
    void syncChanged();
    void peersCountChanged();
    void quantumChanged();
    void tempoChanged(double tempo);

private:
    void installCallbacks();
    ZuLinkSession::Snapshot appState() const;

    // Guards the four request fields.
    std::mutex m_requestMutex;
    std::unique_ptr<ZuLinkSession> m_session;
    double m_requestedTempo = 0.0; // 0 = none
    bool m_playRequested = false;
    bool m_stopRequested = false;
    double m_quantum = kDefaultQuantum;

    // Audio thread only.
    double m_audioQuantum = kDefaultQuantum;
    bool m_seenPlaying = false;
    bool m_blockPlaying = false;
    double m_blockPhase = 0.0;

    ZuAudioHost* m_host = nullptr;

    friend class TestZuAbletonLink; // holds the request mutex to show a busy block
};
