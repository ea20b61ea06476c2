#include "ZuAbletonLink.h"

#include "ZuAbletonLinkSession.h"
#include "ZuAudioHost.h"

#include <algorithm>

#include <atomic>
#include <cmath>

namespace {

std::unique_ptr<ZuLinkSession> librarySession(double tempo)
{
    return std::make_unique<ZuAbletonLinkSession>(tempo);
}

std::atomic<ZuAbletonLink::SessionFactory> g_sessionFactory{&librarySession};

} // namespace

void ZuAbletonLink::setSessionFactory(SessionFactory factory)
{
    g_sessionFactory.store(factory ? factory : &librarySession);
}

ZuAbletonLink::ZuAbletonLink(ZuAudioHost* host, double tempo)
    : ZuAbletonLink(host, g_sessionFactory.load()(tempo))
{
}

ZuAbletonLink::ZuAbletonLink(ZuAudioHost* host, std::unique_ptr<ZuLinkSession> session)
    : QObject(host)
    , m_session(std::move(session))
    , m_host(host)
{
    installCallbacks();
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_quantum = kDefaultQuantum;
    m_audioQuantum = kDefaultQuantum;
}

// The session goes first: it leaves the network and stops its thread, so no
// callback can reach a half-destroyed wrapper.
ZuAbletonLink::~ZuAbletonLink()
{
    m_session.reset();
}

// The callbacks run on the session's thread. They only post to this object's
// thread; a post that arrives after the wrapper is gone is dropped with it.
void ZuAbletonLink::installCallbacks()
{
    m_session->setCallbacks(
        [this](std::size_t) {
            QMetaObject::invokeMethod(this, [this] { emit peersCountChanged(); }, Qt::QueuedConnection);
        },
        [this](double bpm) {
            QMetaObject::invokeMethod(this, [this, bpm] { emit tempoChanged(bpm); }, Qt::QueuedConnection);
        });
}

bool ZuAbletonLink::enabled() const
{
    return m_session->isEnabled();
}

void ZuAbletonLink::setEnabled(bool enabled)
{
    // A hosted program follows its host's transport and never joins a session.
    const bool hosted = m_host && m_host->type() == ZuAudioHost::Hosted;
    if (!hosted)
        m_session->enable(enabled);
    else if (m_session->isEnabled())
        m_session->enable(false);
    emit enabledChanged();
}

bool ZuAbletonLink::sync() const
{
    return m_session->isStartStopSyncEnabled();
}

void ZuAbletonLink::setSync(bool sync)
{
    m_session->enableStartStopSync(sync);
}

int ZuAbletonLink::peersCount() const
{
    return int(m_session->numPeers());
}

void ZuAbletonLink::setQuantum(double quantum)
{
    // The phase is taken modulo the quantum; a zero, negative or non-finite
    // one would give a meaningless beat time.
    if (!std::isfinite(quantum) || quantum <= 0.0)
        return;
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_quantum = quantum;
}

void ZuAbletonLink::requestTempo(double tempo)
{
    if (!std::isfinite(tempo) || tempo <= 0.0)
        return;
    tempo = std::min(std::max(tempo, kMinTempo), kMaxTempo);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requestedTempo = tempo;
}

void ZuAbletonLink::play()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_playRequested = true;
}

void ZuAbletonLink::stop()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_stopRequested = true;
}

void ZuAbletonLink::processAudio(std::chrono::microseconds hostTime)
{
    double tempo = 0.0;
    bool play = false;
    bool stop = false;
    if (m_requestMutex.try_lock()) {
        tempo = m_requestedTempo;
        play = m_playRequested;
        stop = m_stopRequested;
        m_audioQuantum = m_quantum;
        m_requestedTempo = 0.0;
        m_playRequested = false;
        m_stopRequested = false;
        m_requestMutex.unlock();
    }

    ZuLinkSession& session = *m_session;
    session.captureAudio();
    if (play)
        session.audioSetIsPlaying(true, hostTime);
    if (stop)
        session.audioSetIsPlaying(false, hostTime);

    // Every start, ours or a peer's, puts beat 0 at the start time.
    const bool playing = session.audioIsPlaying();
    if (playing && !m_seenPlaying) {
        session.audioRequestBeatAtStartPlayingTime(0.0, m_audioQuantum);
        m_seenPlaying = true;
    } else if (!playing && m_seenPlaying) {
        m_seenPlaying = false;
    }
    if (tempo > 0.0)
        session.audioSetTempo(tempo, hostTime);

    m_blockPlaying = playing;
    m_blockPhase = session.audioPhaseAtTime(hostTime, m_audioQuantum);
    session.commitAudio();
}

ZuLinkSession::Snapshot ZuAbletonLink::appState() const
{
    return m_session->captureApp(m_session->now(), m_quantum);
}

double ZuAbletonLink::sessionTempo() const
{
    return appState().tempo;
}

bool ZuAbletonLink::playing() const
{
    return appState().playing;
}

double ZuAbletonLink::beatTime() const
{
    return appState().beat;
}

double ZuAbletonLink::phase() const
{
    return appState().phase;
}
