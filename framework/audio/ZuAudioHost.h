#pragma once

#include "ZuClock.h"

#include <QBasicTimer>
#include <QObject>

// The library's host-time filter and the clock its sessions run on here.
#include <ableton/link/HostTimeFilter.hpp>
#include <ableton/platforms/linux/Clock.hpp>

#include <atomic>
#include <cstdint>

class ZuAbletonLink;
class ZuAudioManager;
class ZuMetronome;

// What the back end knows about the block it is about to render. The
// standalone back end fills only the frame count.
struct ZuAudioTransport
{
    bool playing = false;
    bool recording = false;
    double tempo = 0.0; // beats per minute; 0 = no host transport
    double beatTime = 0.0;
    int frames = 0;
};

// The transport: tempo, play state, the beat and bar count, MIDI clock out
// and the metronome. process() runs once per block on the audio thread; the
// rest runs on the GUI thread. Values shared between the two are atomics.
class ZuAudioHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(int clockSource READ clockSource WRITE setClockSource NOTIFY clockSourceChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY updateState)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY updateState)
    Q_PROPERTY(bool midiClockOut READ midiClockOut WRITE setMidiClockOut NOTIFY midiClockOutChanged)
    Q_PROPERTY(float beatTime READ beatTimeF WRITE setBeatTime NOTIFY updateState)
    Q_PROPERTY(float tempo READ tempoF WRITE setTempoF NOTIFY updateState)
    Q_PROPERTY(ZuAbletonLink* link READ link CONSTANT)
    Q_PROPERTY(ZuMetronome* metronome READ metronome CONSTANT)

public:
    enum Type { Standalone = 0, Hosted = 1 };
    Q_ENUM(Type)
    enum ClockSource { Internal = 0, MidiClock = 1, AbletonLink = 2, Host = 3 };
    Q_ENUM(ClockSource)

    static constexpr double kMinTempo = 20.0;
    static constexpr double kMaxTempo = 999.0;
    static constexpr int kClocksPerBeat = 24;

    explicit ZuAudioHost(QObject* parent = nullptr);
    ~ZuAudioHost() override;

    // Audio thread, once per block before the chain renders.
    void process(const ZuAudioTransport& transport);

    void setSampleRate(int rate);
    int sampleRate() const { return m_sampleRate; }

    int type() const { return m_type.load(std::memory_order_relaxed); }
    void setType(int type);
    int clockSource() const;
    void setClockSource(int source);

    bool playing() const;
    // Audio thread: the play state the last block stored (also under Link).
    bool blockPlaying() const { return m_playing.load(std::memory_order_relaxed); }
    void setPlaying(bool playing);
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    void setRecording(bool recording);

    bool midiClockOut() const { return m_midiClockOut.load(std::memory_order_relaxed); }
    void setMidiClockOut(bool on);

    double beatTime() const { return m_beatTime.load(std::memory_order_relaxed); }
    void setBeatTime(double beatTime);
    double tempo() const { return m_tempo.load(std::memory_order_relaxed); }
    // Clamped to 20..999 BPM; non-finite values are ignored.
    void setTempo(double tempo);

    // Beat within the bar, 0..3: what the metronome follows.
    int currentBeat() const;

    int samplesPerBeat() const { return m_samplesPerBeat.load(std::memory_order_relaxed); }
    int samplesPerBar() const { return m_samplesPerBar.load(std::memory_order_relaxed); }
    uint64_t clockPeriod() const { return m_clockPeriod.load(std::memory_order_relaxed); }
    uint64_t clockBacklog() const { return m_clockBacklog.load(std::memory_order_relaxed); }
    double barPosition() const { return m_barPosition.load(std::memory_order_relaxed); }
    int beatIndex() const { return m_beatIndex.load(std::memory_order_relaxed); }
    uint64_t framesProcessed() const { return m_framesProcessed.load(std::memory_order_relaxed); }

    ZuAbletonLink* link() const { return m_link; }
    ZuMetronome* metronome() const { return m_metronome; }
    ZuAudioManager* manager() const { return m_manager; }

    // The clock that paces MIDI clock out; the host's own unless replaced.
    // Not owned; set while the stream is stopped.
    ZuClock* clock() const { return m_clock; }
    void setClock(ZuClock* clock) { m_clock = clock ? clock : &m_ownClock; }

public slots:
    void back() {}
    void record() {}
    void play();
    void pause();
    void midiTempoChanged(double tempo);
    void linkTempoChanged(double tempo);

signals:
    void typeChanged();
    void updateState();
    void tempoChanged(double tempo);
    void clockSourceChanged();
    void midiClockOutChanged();

protected:
    // Audio thread: one MIDI timing clock to every output.
    virtual void sendMidiClock();
    void timerEvent(QTimerEvent* event) override;

private:
    // What updateState tells the interface.
    struct ReportedState
    {
        bool playing = false;
        bool recording = false;
        double tempo = 0.0;
        double beatTime = 0.0;
        bool operator==(const ReportedState& other) const
        {
            return playing == other.playing && recording == other.recording && tempo == other.tempo
                   && beatTime == other.beatTime;
        }
    };

    // The beat only moves for the interface while the transport plays, or
    // while another program may start it (Link, a host).
    bool stateMoves() const;
    // The next timer tick reports what changed; from any thread.
    void scheduleStateUpdate();
    // GUI thread: emits updateState when the reported state changed, and
    // stops the timer when nothing moves on its own.
    void refreshState();

    static bool acceptTempo(double& tempo);
    void applyTempo(double tempo);
    void derive();
    void processMidiClock(int frames);
    void countBeats(int frames);
    void processLink();

    float beatTimeF() const { return float(beatTime()); }
    float tempoF() const { return float(tempo()); }
    void setTempoF(float tempo) { setTempo(double(tempo)); }

    ZuAudioManager* m_manager = nullptr;
    int m_sampleRate = 0;
    std::atomic<int> m_type{Standalone};
    std::atomic<int> m_clockSource{Internal};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    std::atomic<double> m_beatTime{0.0};
    std::atomic<double> m_tempo{120.0};
    ZuMetronome* m_metronome = nullptr;

    // Beat count: written by the audio thread only. A play/stop on the GUI
    // thread asks for a restart, which the next block carries out, so that
    // it cannot be lost against the audio thread's own update.
    std::atomic<double> m_barPosition{0.0};
    std::atomic<int> m_positionInBeat{0};
    std::atomic<int> m_beatIndex{0};
    std::atomic<bool> m_restartCount{false};
    std::atomic<int> m_samplesPerBeat{0};
    std::atomic<int> m_samplesPerBar{0};

    std::atomic<bool> m_midiClockOut{false};
    std::atomic<bool> m_restartClock{false};
    std::atomic<uint64_t> m_clockPeriod{0};
    std::atomic<uint64_t> m_clockBacklog{0};
    uint64_t m_lastClockTime = 0; // audio thread only
    ZuClock m_ownClock;
    ZuClock* m_clock = &m_ownClock;

    ZuAbletonLink* m_link = nullptr;
    // Turns the running frame count into the session clock's time of a block.
    // Audio thread only; its ring of points is reserved up front.
    ableton::link::HostTimeFilter<ableton::platforms::linux::ClockMonotonicRaw> m_hostTimeFilter;
    std::atomic<uint64_t> m_framesProcessed{0};
    QBasicTimer m_stateTimer;
    ReportedState m_reported;
};
