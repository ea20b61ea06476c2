#pragma once

#include "ZuMidiGenerator.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>

// Turns the notes held on the instrument into a repeating one-note pattern
// over one to four octaves, stepped by a free rate or a tempo division, with a
// gate length and a latch. Stepped once per sample on the audio thread; plays
// back into its owner through the two note callbacks.
//
// Locking: the own mutex guards the note lists and the pattern. Callers that
// also hold the instrument's note lock take that one first (noteOn, noteOff,
// setEnabled and setHold run their note-off callbacks inside the call, so
// the owner must hold its note lock around them). All storage is fixed-size:
// nothing on the audio path allocates.
class ZuArpeggiator : public QObject, public ZuMidiGenerator
{
    Q_OBJECT
    Q_PROPERTY(QList<int> holdNotes READ holdNotes NOTIFY holdNotesChanged)

public:
    using NoteCallback = void (*)(void* userData, int note, int velocity);

    // The order the held notes play in (the mode parameter's int(4v)).
    enum Mode {
        Up = 0,
        Down = 1,
        UpDown = 2,         // the top and bottom notes once
        UpDownRepeated = 3, // the top and bottom notes twice
        Random = 4,
    };

    static constexpr int kNoteCount = 128;
    static constexpr int kMaxOctaves = 4;
    static constexpr int kMaxPattern = 2 * kNoteCount * kMaxOctaves;

    explicit ZuArpeggiator(QObject* parent = nullptr);

    void setNoteOnCallback(NoteCallback callback, void* userData);
    void setNoteOffCallback(NoteCallback callback, void* userData);

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on);

    // Parameter values 0..1; anything outside is clamped.
    void setMode(float value);
    void setOctaves(float value);
    void setRate(float value);
    void setGate(float value);
    void setSync(bool on);
    void setHold(bool on);
    void setTempo(float bpm);
    void setSampleRate(unsigned rate) override;

    int mode() const { return m_mode.load(std::memory_order_relaxed); }
    int octaves() const { return m_octaves.load(std::memory_order_relaxed); }
    bool hold() const { return m_hold.load(std::memory_order_relaxed); }
    bool sync() const { return m_sync.load(std::memory_order_relaxed); }
    uint64_t stepNs() const { return m_stepNs.load(std::memory_order_relaxed); }
    uint64_t gateNs() const { return m_gateNs.load(std::memory_order_relaxed); }
    int currentNote() const { return m_currentNote.load(std::memory_order_relaxed); }

    void noteOn(int note, int velocity);
    void noteOff(int note);

    // Audio thread, once per sample, then updateTransport.
    void process() override;
    // Whether a step now would play nothing: no key held or latched, no
    // pattern left, none to rebuild, no note sounding. Only its clock then
    // moves. Audio thread; false while another thread holds the notes.
    bool isIdle() const;
    void updateTransport(bool playing, double beat);

    QList<int> holdNotes() const;
    // The notes the pattern is made of, highest first.
    QList<int> inputNotes() const;

signals:
    void holdNotesChanged();

private:
    // With m_mutex held.
    bool isInput(int note) const;
    void addPatternNote(int note, int velocity);
    void removePatternNote(int note);
    void releaseInput(int note);
    void releaseAllInputs();
    void rebuildPattern();
    void drawRandomPattern();
    void latchBufferedChord();
    void playStep();
    void appendHoldNote(int note);
    int velocityForStep(int note) const;

    void updateTiming();
    void applyTiming();
    void silenceCurrent();
    void sendNoteOn(int note, int velocity);
    void sendNoteOff(int note);
    uint32_t random();

    NoteCallback m_noteOn = nullptr;
    NoteCallback m_noteOff = nullptr;
    void* m_userData = nullptr;

    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_sync{false};
    std::atomic<bool> m_hold{false};
    std::atomic<bool> m_dirty{false};
    std::atomic<bool> m_timingPending{false};
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_playing{false};
    bool m_beatFlag = false;
    std::atomic<float> m_rate{0.0f};
    std::atomic<float> m_tempo{120.0f};
    std::atomic<float> m_gate{0.5f};
    std::atomic<double> m_stepMs{10.0};
    std::atomic<uint64_t> m_stepNs{10000000};
    std::atomic<uint64_t> m_gateNs{5000000};
    std::atomic<int> m_mode{0};
    std::atomic<int> m_octaves{0};
    std::atomic<int> m_currentNote{-1};
    double m_elapsed = 0.0;
    double m_samplePeriod = 0.0;
    uint32_t m_randomState = 0x9e3779b9u;

    mutable std::mutex m_mutex;
    int m_stepIndex = 0;
    int m_pressed[kNoteCount];
    int m_pressedCount = 0;
    int m_input[kNoteCount];
    int m_inputCount = 0;
    int m_holdNotes[kNoteCount];
    int m_holdCount = 0;
    int m_velocity[kNoteCount];
    int m_buffered[kNoteCount]; // velocity of a note pressed under hold, or -1
    int m_pattern[kMaxPattern];
    int m_patternCount = 0;
};
