#pragma once

#include "ZuArpeggiator.h"
#include "ZuAudioInstrumentVoice.h"
#include "ZuAudioKernel.h"
#include "ZuChorder.h"
#include "ZuClock.h"
#include "ZuFixedList.h"
#include "ZuKeyboard.h"
#include "ZuSequencer.h"
#include "ZuTimedMidiQueue.h"

#include <QObject>

#include <atomic>
#include <mutex>

// A playable instrument of up to eight voices in one of three voice modes,
// with held keys, sustain pedal, MPE and a sample-accurate note queue.
//
// Threads and the note lock. One non-recursive mutex (the note lock) is the
// channel between the threads that play notes and the audio thread. The public
// entry points below take it themselves: noteOnAt, noteOffAt,
// processMidiMessage, setPatch, setMode, setArpeggiatorEnabled and the
// mpeEnabled write. Everything named "...Locked", noteOn, noteOff and
// dispatchEvents expects the caller to hold it already. The arpeggiator's own
// mutex is only ever taken inside the note lock. Signals raised by voice
// changes are collected under the lock and emitted after it is released.
//
// Render loop of a subclass (audio thread), one frame at a time:
//
//     { NoteLock lock(*this); beginBlock(frames); }
//     for (int i = 0; i < frames; ++i) {
//         NoteLock lock(*this);
//         dispatchEvents(i, frames);
//         ... render the voices for frame i ...
//     }
//
// Messages from MIDI inputs (processMidiMessageAt) play one block after
// they arrived, at their own frame, while a stream renders, each input's in
// its own order and none held up by another's; the on-screen
// keyboard, the chorder and every other caller act at once.
//
// applyParameter() always runs without the note lock, so a subclass may call
// the locking setMode()/setArpeggiatorEnabled() from it.
class ZuAudioInstrument : public ZuAudioKernel
{
    Q_OBJECT
    Q_PROPERTY(ZuArpeggiator* arpeggiator READ arpeggiator CONSTANT)
    Q_PROPERTY(ZuChorder* chorder READ chorder CONSTANT)
    Q_PROPERTY(ZuKeyboard* keyboard READ keyboard CONSTANT)
    Q_PROPERTY(ZuSequencer* sequencer READ sequencer CONSTANT)
    Q_PROPERTY(int maxVoices READ maxVoices CONSTANT)
    Q_PROPERTY(int voices READ voices WRITE setVoices NOTIFY voicesChanged)
    Q_PROPERTY(bool mpeEnabled READ mpeEnabled WRITE setMpeEnabled NOTIFY mpeEnabledChanged)
    Q_PROPERTY(float mpePitchBendRange READ mpePitchBendRange WRITE setMpePitchBendRange
                   NOTIFY mpePitchBendRangeChanged)

public:
    enum Mode { Poly = 0, Mono = 1, Unison = 2 };
    Q_ENUM(Mode)

    static constexpr int kMaxVoices = 8;
    // Storage of the preallocated lists and queues.
    static constexpr int kHeldNoteCapacity = 256;
    static constexpr int kQueueCapacity = 512;

    // Holds the note lock for its scope; on release, emits the voice-state
    // changes made while it was held.
    class NoteLock
    {
    public:
        explicit NoteLock(ZuAudioInstrument& instrument);
        ~NoteLock();
        NoteLock(const NoteLock&) = delete;
        NoteLock& operator=(const NoteLock&) = delete;

    private:
        ZuAudioInstrument& m_instrument;
    };

    explicit ZuAudioInstrument(QObject* parent = nullptr);
    ~ZuAudioInstrument() override;

    virtual ZuAudioInstrumentVoice* voice(int index) const;

    // Entry points; each takes the note lock.
    void processMidiMessage(int status, int data1, int data2, int sampleOffset) override;
    void processMidiMessageAt(int status, int data1, int data2, uint64_t arrival, int source = 0) override;
    void noteOnAt(int note, int velocity, int sampleOffset, bool deferred) override;
    void noteOffAt(int channel, int note, int sampleOffset, bool deferred) override;
    void setPatch(ZuPatch* patch) override;
    void setMode(int mode);
    void setArpeggiatorEnabled(bool on);

    // With the note lock held. The arpeggiator plays through these too.
    virtual void noteOn(int note, int velocity);
    virtual void noteOff(int channel, int note);
    virtual void afterNoteOn() {}
    // Plays the note-offs, then the note-ons queued for this frame. In the
    // block's last frame it also plays every event queued at or past the
    // block's end, in offset order, so none waits for a longer block.
    void dispatchEvents(int offset, int blockFrames)
    {
        // Called every frame: the common case, nothing queued, stays inline.
        if (eventsQueued())
            dispatchQueued(offset, blockFrames);
    }
    bool eventsQueued() const
    {
        return !m_noteOnQueue.isEmpty() || !m_noteOffQueue.isEmpty() || !m_timedMidi.isEmpty();
    }
    // Whether dispatchEvents(offset, blockFrames) plays anything.
    bool eventsDue(int offset, int blockFrames) const
    {
        return firstEventDue(offset, blockFrames) == offset;
    }
    // The first frame from `offset` on whose dispatchEvents plays anything,
    // or blockFrames where none in the block does.
    int firstEventDue(int offset, int blockFrames) const;

    int mode() const { return m_mode.load(std::memory_order_relaxed); }
    int currentVoice() const { return m_currentVoice; }
    int heldNoteCount() const { return m_heldNotes.size(); }
    bool sustainDown() const { return m_sustainDown; }
    // The voice that plays an MPE member channel, or null.
    ZuAudioInstrumentVoice* mpeChannelVoice(int channel) const;

    ZuArpeggiator* arpeggiator() const { return m_arpeggiator; }
    ZuChorder* chorder() const { return m_chorder; }
    ZuKeyboard* keyboard() const { return m_keyboard; }
    ZuSequencer* sequencer() const { return m_sequencer; }
    int maxVoices() const { return kMaxVoices; }
    int voices() const { return m_voiceCount.load(std::memory_order_relaxed); }
    void setVoices(int count);
    bool mpeEnabled() const { return m_mpeEnabled.load(std::memory_order_relaxed); }
    void setMpeEnabled(bool on);
    float mpePitchBendRange() const { return m_mpePitchBendRange.load(std::memory_order_relaxed); }
    void setMpePitchBendRange(float range);

    // The clock the block starts are read on; the system's monotonic clock
    // unless a test replaces it. Not owned; set while no stream runs.
    void setClock(ZuClock* clock) { m_clock = clock ? clock : &m_ownClock; }

    void setSampleRate(uint32_t rate) override;
    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

public slots:
    virtual void setPitchBend(float value);
    virtual void setModWheel(float value);
    virtual void setAfterTouch(float value);
    virtual void setPolyphonicAfterTouch(int note, float value);

signals:
    void voiceStateChanged(int index, int state);
    void voicesChanged();
    void mpeEnabledChanged();
    void mpePitchBendRangeChanged();

protected:
    // A subclass puts its own voices in place; the old voice is deleted.
    void setVoice(int index, ZuAudioInstrumentVoice* voice);

    // The entry points' bodies, with the note lock held.
    void processMidiMessageLocked(int status, int data1, int data2, int sampleOffset);
    void noteOnAtLocked(int note, int velocity, int sampleOffset, bool deferred);
    void noteOffAtLocked(int channel, int note, int sampleOffset, bool deferred);
    void setModeLocked(int mode);
    void setArpeggiatorEnabledLocked(bool on);

    // With the note lock held, at the start of every block: places the MIDI
    // input's messages that are due in it.
    void beginBlock(int frames);

    // The note lock itself; prefer NoteLock, which also announces voice changes.
    std::mutex& noteMutex() { return m_mutex; }

private:
    struct HeldNote
    {
        int note;
        int velocity;
    };
    struct ChannelNote
    {
        int channel;
        int note;
        bool operator==(const ChannelNote& other) const
        {
            return channel == other.channel && note == other.note;
        }
    };
    struct QueuedNote
    {
        int offset;
        int note;
        int velocity;
        // A key handed back after a release: played only if still held.
        bool handBack;
    };
    struct VoiceState
    {
        int index;
        int state;
    };
    static constexpr int kVoiceStateCapacity = 64;

    static void arpeggiatorNoteOn(void* instrument, int note, int velocity);
    static void arpeggiatorNoteOff(void* instrument, int note, int velocity);

    bool deferredMidi() const;
    bool arpeggiating() const;
    void releaseVoice(int index);
    bool soundingVoicePlays(int note) const;
    bool queue(ZuFixedList<QueuedNote, kQueueCapacity>& queue, const QueuedNote& event);
    void dispatchAt(int offset);
    void dispatchQueued(int offset, int blockFrames);
    // The MIDI input's messages still waiting, in order, now.
    void playTimedMidi();
    void handleSustainPedal(bool down, int sampleOffset, bool deferred);
    void handleMpeMessage(int status, int channel, int data1, int data2, int sampleOffset);
    void mpeNoteOff(int channel, int note, int sampleOffset);
    // Channel mode messages; channel -1 stands for every channel.
    // Controllers 120, 121 and 123 on every note; false for any other.
    bool handleChannelMode(int controller, int sampleOffset, bool deferred);
    void allNotesOff(int channel, int sampleOffset, bool deferred);
    void allSoundOff(int channel);
    void resetControllers(int sampleOffset, bool deferred);
    void recordVoiceState(int index, int state);

    int m_currentVoice = 0;
    std::atomic<int> m_voiceCount{kMaxVoices};
    std::atomic<int> m_mode{Poly};
    ZuFixedList<HeldNote, kHeldNoteCapacity> m_heldNotes;
    ZuFixedList<QueuedNote, kQueueCapacity> m_noteOnQueue;
    ZuFixedList<QueuedNote, kQueueCapacity> m_noteOffQueue;
    ZuTimedMidiQueue m_timedMidi;
    ZuClock m_ownClock;
    ZuClock* m_clock = &m_ownClock;
    std::mutex m_mutex;
    bool m_sustainDown = false;
    ZuFixedList<int, kHeldNoteCapacity> m_sustainNotes;
    ZuFixedList<ChannelNote, kHeldNoteCapacity> m_mpeSustainNotes;
    ZuKeyboard* m_keyboard = nullptr;
    ZuChorder* m_chorder = nullptr;
    ZuSequencer* m_sequencer = nullptr;
    ZuArpeggiator* m_arpeggiator = nullptr;
    ZuAudioInstrumentVoice* m_voices[kMaxVoices] = {};
    std::atomic<bool> m_mpeEnabled{false};
    std::atomic<float> m_mpePitchBendRange{48.0f};
    ZuAudioInstrumentVoice* m_mpeChannelVoices[16] = {};
    bool m_lowerZone = true;
    bool m_upperZone = false;

    // Voice-state changes waiting for the note lock's release; the oldest
    // is dropped when full (the newest state of each voice survives).
    VoiceState m_voiceStates[kVoiceStateCapacity] = {};
    int m_voiceStateCount = 0;
};
