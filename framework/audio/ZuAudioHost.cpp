#include "ZuAudioHost.h"

#include "ZuAbletonLink.h"
#include "ZuAudioManager.h"
#include "ZuMetronome.h"
#include "ZuMidiManager.h"
#include "ZuMidiMessage.h"

#include <QThread>
#include <QTimerEvent>

#include <cmath>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr int kStateIntervalMs = 16;
}

ZuAudioHost::ZuAudioHost(QObject* parent)
    : QObject(parent)
    , m_manager(qobject_cast<ZuAudioManager*>(parent))
{
    m_metronome = new ZuMetronome(this);
    m_metronome->setHost(this);
    m_link = new ZuAbletonLink(this, 120.0);
    connect(m_link, &ZuAbletonLink::tempoChanged, this, &ZuAudioHost::linkTempoChanged);
    derive();
    m_reported.tempo = tempo();
    scheduleStateUpdate();
}

ZuAudioHost::~ZuAudioHost() = default;

void ZuAudioHost::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_stateTimer.timerId())
        refreshState();
    else
        QObject::timerEvent(event);
}

bool ZuAudioHost::stateMoves() const
{
    return playing() || clockSource() == AbletonLink || clockSource() == Host;
}

void ZuAudioHost::scheduleStateUpdate()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { scheduleStateUpdate(); }, Qt::QueuedConnection);
        return;
    }
    if (!m_stateTimer.isActive())
        m_stateTimer.start(kStateIntervalMs, Qt::CoarseTimer, this);
}

void ZuAudioHost::refreshState()
{
    const ReportedState state{playing(), recording(), tempo(), beatTime()};
    if (!stateMoves())
        m_stateTimer.stop();
    if (state == m_reported)
        return;
    m_reported = state;
    emit updateState();
}

bool ZuAudioHost::acceptTempo(double& tempo)
{
    if (!std::isfinite(tempo))
        return false;
    tempo = std::min(std::max(tempo, kMinTempo), kMaxTempo);
    return true;
}

void ZuAudioHost::applyTempo(double tempo)
{
    m_tempo.store(tempo, relaxed);
    derive();
    scheduleStateUpdate();
    emit tempoChanged(tempo);
}

void ZuAudioHost::derive()
{
    const double secondsPerBeat = 60.0 / tempo();
    m_samplesPerBeat.store(int(m_sampleRate * secondsPerBeat), relaxed);
    m_samplesPerBar.store(int(m_sampleRate * secondsPerBeat * 4.0), relaxed);
    m_clockPeriod.store(uint64_t(secondsPerBeat / kClocksPerBeat * 1e9), relaxed);
}

void ZuAudioHost::setTempo(double tempo)
{
    if (!acceptTempo(tempo))
        return;
    if (m_clockSource.load(relaxed) == AbletonLink) {
        // The session's tempo comes back through linkTempoChanged.
        m_link->requestTempo(tempo);
        return;
    }
    applyTempo(tempo);
}

void ZuAudioHost::linkTempoChanged(double tempo)
{
    if (m_clockSource.load(relaxed) != AbletonLink || !acceptTempo(tempo))
        return;
    applyTempo(tempo);
}

void ZuAudioHost::midiTempoChanged(double tempo)
{
    if (m_clockSource.load(relaxed) != MidiClock || !acceptTempo(tempo))
        return;
    applyTempo(tempo);
}

void ZuAudioHost::setSampleRate(int rate)
{
    m_sampleRate = rate;
    m_metronome->setSampleRate(uint32_t(rate));
    derive();
}

void ZuAudioHost::setType(int type)
{
    m_type.store(type, relaxed);
    if (type == Hosted) {
        m_clockSource.store(Host, relaxed);
        m_link->setEnabled(false);
        emit clockSourceChanged();
    }
    scheduleStateUpdate();
    emit typeChanged();
}

int ZuAudioHost::clockSource() const
{
    return type() == Hosted ? int(Host) : m_clockSource.load(relaxed);
}

void ZuAudioHost::setClockSource(int source)
{
    m_clockSource.store(source, relaxed);
    m_link->setEnabled(source == AbletonLink);
    // The session keeps its tempo while Link is not chosen; chosen again, it
    // may join peers already at that tempo, and then no change is reported.
    if (source == AbletonLink && m_link->enabled())
        linkTempoChanged(m_link->sessionTempo());
    scheduleStateUpdate();
    emit clockSourceChanged();
}

bool ZuAudioHost::playing() const
{
    if (type() == Standalone && m_clockSource.load(relaxed) == AbletonLink)
        return m_link->playing();
    return m_playing.load(relaxed);
}

void ZuAudioHost::setPlaying(bool playing)
{
    if (type() == Standalone && m_clockSource.load(relaxed) == AbletonLink) {
        if (m_link->enabled()) {
            if (playing)
                m_link->play();
            else
                m_link->stop();
        }
        return;
    }
    // Starting and stopping both restart the count at the bar start.
    if (type() == Standalone)
        m_restartCount.store(true, relaxed);
    m_playing.store(playing, relaxed);
    // One tick after a stop still shows the count back at the bar start.
    scheduleStateUpdate();
}

void ZuAudioHost::setRecording(bool recording)
{
    m_recording.store(recording, relaxed);
    scheduleStateUpdate();
}

void ZuAudioHost::setBeatTime(double beatTime)
{
    m_beatTime.store(beatTime, relaxed);
    scheduleStateUpdate();
}

void ZuAudioHost::setMidiClockOut(bool on)
{
    // The next block starts the clock count afresh, with nothing owed.
    m_restartClock.store(true, relaxed);
    m_midiClockOut.store(on, relaxed);
    emit midiClockOutChanged();
}

void ZuAudioHost::play()
{
    m_link->play();
}

void ZuAudioHost::pause()
{
    m_link->stop();
}

int ZuAudioHost::currentBeat() const
{
    if (m_clockSource.load(relaxed) == AbletonLink)
        return int(beatTime() * 4.0);
    return beatIndex();
}

void ZuAudioHost::sendMidiClock()
{
    if (ZuMidiManager* midi = ZuMidiManager::instance())
        midi->midiOutAllDevices(ZuMidiMessage::TimingClock, 0, 0);
}

void ZuAudioHost::process(const ZuAudioTransport& transport)
{
    if (midiClockOut())
        processMidiClock(transport.frames);
    countBeats(transport.frames);

    if (m_clockSource.load(relaxed) == AbletonLink && m_link) {
        processLink();
        return;
    }
    if (clockSource() == Host && transport.tempo > 0.0) {
        double tempo = transport.tempo;
        if (acceptTempo(tempo))
            m_tempo.store(tempo, relaxed);
        m_beatTime.store(transport.beatTime, relaxed);
        m_playing.store(transport.playing, relaxed);
        m_recording.store(transport.recording, relaxed);
        return;
    }
    m_beatTime.store(barPosition(), relaxed);
}

// Only the session state the wrapper captured for this block is read here:
// the application-side state is not safe on the audio thread.
void ZuAudioHost::processLink()
{
    const auto hostTime = m_hostTimeFilter.sampleTimeToHostTime(double(framesProcessed()));
    m_link->processAudio(hostTime);
    if (m_link->enabled())
        m_playing.store(m_link->blockPlaying(), relaxed);
    m_beatTime.store(m_link->blockPhase() * 0.25, relaxed);
}

// Pays out every clock message due since the last block, so that the clock
// keeps its tempo whatever the block size. What is left over is always less
// than one period. After a gap longer than the block (a stalled or restarted
// stream) the missed messages are dropped rather than sent in a burst.
void ZuAudioHost::processMidiClock(int frames)
{
    const uint64_t now = m_clock->now();
    const uint64_t period = m_clockPeriod.load(relaxed);
    if (m_restartClock.exchange(false, relaxed) || m_lastClockTime == 0) {
        m_lastClockTime = now;
        m_clockBacklog.store(0, relaxed);
    }
    if (period == 0)
        return;
    const uint64_t elapsed = m_clockBacklog.load(relaxed) + (now - m_lastClockTime);
    m_lastClockTime = now;

    uint64_t due = elapsed / period;
    uint64_t backlog = elapsed - due * period;
    if (m_sampleRate > 0) {
        const uint64_t blockNs = uint64_t(frames) * 1000000000ull / uint64_t(m_sampleRate);
        const uint64_t limit = blockNs / period + 2;
        if (due > limit)
            due = limit;
    }
    m_clockBacklog.store(backlog, relaxed);
    for (uint64_t i = 0; i < due; ++i)
        sendMidiClock();
}

void ZuAudioHost::countBeats(int frames)
{
    int beat = m_beatIndex.load(relaxed);
    int position = m_positionInBeat.load(relaxed);
    if (m_restartCount.exchange(false, relaxed)) {
        beat = 0;
        position = 0;
    }
    const int perBeat = samplesPerBeat();
    if (perBeat > 0) {
        while (position >= perBeat) {
            beat = (beat + 1) % 4;
            position -= perBeat;
        }
    }
    position += frames;
    m_beatIndex.store(beat, relaxed);
    m_positionInBeat.store(position, relaxed);
    const int perBar = samplesPerBar();
    if (perBar > 0)
        m_barPosition.store(double(perBeat * beat + position) / double(perBar), relaxed);
    m_framesProcessed.fetch_add(uint64_t(frames), relaxed);
}
