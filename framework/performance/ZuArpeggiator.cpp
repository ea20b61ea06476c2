/*
 * Steps an arpeggio one sample at a time. Keys enter the sorted input list directly or, under
 * hold, wait in a buffer that the next step latches. Changes to the notes, the mode or the octaves
 * mark the pattern dirty; process() rebuilds it at a step boundary and plays its next note through
 * the callbacks. Parameters travel in atomics, while the note lists and the pattern are shared
 * under m_mutex. Time is counted in nanoseconds, and an elapsed time of exactly zero means that a
 * step is due at once.
 */
#include "ZuArpeggiator.h"

#include "ZuMusic.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Relaxed access sets no order between the atomics, so the note lists rely on m_mutex instead.
constexpr auto relaxed = std::memory_order_relaxed;

// Parameter values arrive from panels, patches and remote peers.
float unit(float x)
{
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f; // NaN fails the test: 0
}

bool validNote(int note)
{
    return note >= 0 && note < ZuArpeggiator::kNoteCount;
}

template <typename T>
int indexOf(const T* list, int count, T value)
{
    for (int i = 0; i < count; ++i)
        if (list[i] == value)
            return i;
    return -1;
}

template <typename T>
void removeAt(T* list, int& count, int index)
{
    // The index must lie within the list. Shifting the tail down keeps the order, so m_input stays
    // sorted after a removal.
    std::copy(list + index + 1, list + count, list + index);
    --count;
}

} // namespace

ZuArpeggiator::ZuArpeggiator(QObject* parent)
    : QObject(parent)
{
    std::fill(std::begin(m_velocity), std::end(m_velocity), 0);
    // Empty is -1 rather than 0, because any velocity from 0 up counts as a buffered note.
    std::fill(std::begin(m_buffered), std::end(m_buffered), -1);
    // Works out m_samplePeriod, which starts at 0 and would leave the step clock standing still.
    setSampleRate(m_sampleRate);
}

void ZuArpeggiator::setNoteOnCallback(NoteCallback callback, void* userData)
{
    // Both setters write the one m_userData, so the two callbacks have to be registered with the
    // same pointer.
    m_noteOn = callback;
    m_userData = userData;
}

void ZuArpeggiator::setNoteOffCallback(NoteCallback callback, void* userData)
{
    m_noteOff = callback;
    m_userData = userData;
}

void ZuArpeggiator::sendNoteOn(int note, int velocity)
{
    if (m_noteOn)
        m_noteOn(m_userData, note, velocity);
}

void ZuArpeggiator::sendNoteOff(int note)
{
    if (m_noteOff)
        m_noteOff(m_userData, note, 0);
}

uint32_t ZuArpeggiator::random()
{
    // xorshift32: only the ranges of the draws matter.
    uint32_t x = m_randomState;
    // A state of zero would yield zero for ever. The seed is not zero, and these reversible shifts
    // cannot turn it into zero.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    m_randomState = x;
    return x;
}

// --- parameters --------------------------------------------------------------

void ZuArpeggiator::setMode(float value)
{
    // Truncation gives the first four modes a quarter of the range each, and Random the very end:
    // 0.5 gives UpDown, 0.99 UpDownRepeated, 1.0 Random.
    m_mode.store(int(unit(value) * float(Random)), relaxed);
    m_dirty.store(true, relaxed);
}

void ZuArpeggiator::setOctaves(float value)
{
    // Counts the octaves added above the played one: 0.5 gives 1, so two octaves sound, and 1.0
    // gives 3.
    m_octaves.store(int(unit(value) * 3.0f), relaxed);
    m_dirty.store(true, relaxed);
}

void ZuArpeggiator::setRate(float value)
{
    // Stored inverted, so that a higher value means a shorter step.
    m_rate.store(1.0f - unit(value), relaxed);
    updateTiming();
}

void ZuArpeggiator::setGate(float value)
{
    m_gate.store(unit(value), relaxed);
    updateTiming();
}

void ZuArpeggiator::setSync(bool on)
{
    m_sync.store(on, relaxed);
    updateTiming();
}

void ZuArpeggiator::setTempo(float bpm)
{
    // A tempo of zero or less would make the step endless.
    if (!(bpm >= 1.0f))
        bpm = 1.0f;
    m_tempo.store(std::min(bpm, 1000.0f), relaxed);
    updateTiming();
}

void ZuArpeggiator::setSampleRate(unsigned rate)
{
    if (rate == 0)
        return;
    ZuMidiGenerator::setSampleRate(rate);
    // The length of one sample in nanoseconds, about 20833.3 at 48 kHz.
    m_samplePeriod = 1e9 / double(rate);
}

void ZuArpeggiator::updateTiming()
{
    const float rate = m_rate.load(relaxed);
    if (m_sync.load(relaxed)) {
        const float tempo = m_tempo.load(relaxed);
        // Four beats in milliseconds, scaled by the division: at 120 bpm they last 2000 ms, so a
        // division of 0.25 would give 500 ms.
        const float ms = tempoDivision(int(rate * 20.0f)) * (4.0f / (tempo / 60.0f)) * 1000.0f;
        m_stepMs.store(ms, relaxed);
        // While the transport runs, a synced change, of the gate too, waits for process() to apply
        // it along with a fresh step.
        if (!m_playing.load(relaxed))
            applyTiming();
        else
            m_timingPending.store(true, relaxed);
    } else {
        // The free step runs from 10 ms at a stored rate of 0 to 1000 ms at 1.
        m_stepMs.store(rate * 990.0f + 10.0f, relaxed);
        applyTiming();
    }
}

void ZuArpeggiator::applyTiming()
{
    // Milliseconds to nanoseconds: 500 ms becomes 500,000,000, and a gate of 0.5 then ends the
    // note at 250,000,000.
    const uint64_t step = uint64_t(m_stepMs.load(relaxed) * 1000000.0);
    m_stepNs.store(step, relaxed);
    m_gateNs.store(uint64_t(double(step) * double(m_gate.load(relaxed))), relaxed);
}

// --- note lists (m_mutex held) -----------------------------------------------

bool ZuArpeggiator::isInput(int note) const
{
    return indexOf(m_input, m_inputCount, note) >= 0;
}

void ZuArpeggiator::addPatternNote(int note, int velocity)
{
    // A note already in the list keeps its first velocity.
    if (isInput(note) || m_inputCount == kNoteCount)
        return;
    // The first note into an empty list restarts the clock, so it sounds at once instead of
    // waiting out the current step.
    if (m_inputCount == 0)
        m_restart.store(true, relaxed);
    m_input[m_inputCount++] = note;
    m_velocity[note] = velocity;
    // Highest first is the order that rebuildPattern() counts on.
    std::sort(m_input, m_input + m_inputCount, std::greater<int>());
    m_dirty.store(true, relaxed);
}

void ZuArpeggiator::removePatternNote(int note)
{
    const int index = indexOf(m_input, m_inputCount, note);
    if (index >= 0) {
        m_velocity[note] = 0;
        removeAt(m_input, m_inputCount, index);
        if (m_currentNote.load(relaxed) == note) {
            sendNoteOff(note);
            m_currentNote.store(-1, relaxed);
        }
    }
    // The sounding note may be an octave copy of the released key, which the comparison above does
    // not catch, so note-offs go out for the whole pattern.
    for (int i = 0; i < m_patternCount; ++i)
        sendNoteOff(m_pattern[i]);
    if (m_inputCount == 0) {
        m_patternCount = 0;
        m_stepIndex = 0;
    }
    m_dirty.store(true, relaxed);
}

void ZuArpeggiator::appendHoldNote(int note)
{
    if (indexOf(m_holdNotes, m_holdCount, note) < 0 && m_holdCount < kNoteCount)
        m_holdNotes[m_holdCount++] = note;
}

// The release of one key as without hold.
void ZuArpeggiator::releaseInput(int note)
{
    const int pressed = indexOf(m_pressed, m_pressedCount, note);
    if (pressed >= 0)
        removeAt(m_pressed, m_pressedCount, pressed);
    removePatternNote(note);
}

// Releases every input note, also of keys still held, and empties the latch.
void ZuArpeggiator::releaseAllInputs()
{
    // Works from a copy, because releaseInput() shifts m_input while the loop runs.
    int inputs[kNoteCount];
    const int count = m_inputCount;
    std::copy(m_input, m_input + count, inputs);
    for (int i = 0; i < count; ++i)
        releaseInput(inputs[i]);
    // Notes latched but not yet stepped in would otherwise surface at the
    // next latch.
    std::fill(std::begin(m_buffered), std::end(m_buffered), -1);
    m_holdCount = 0;
}

void ZuArpeggiator::noteOn(int note, int velocity)
{
    if (!validNote(note))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Duplicates are refused and 128 different notes are valid, so the list cannot outgrow its
    // array.
    if (indexOf(m_pressed, m_pressedCount, note) < 0)
        m_pressed[m_pressedCount++] = note;
    // Under hold the note merely waits here. Pressing it again before the next step replaces the
    // waiting velocity.
    if (m_hold.load(relaxed))
        m_buffered[note] = velocity;
    else
        addPatternNote(note, velocity);
}

void ZuArpeggiator::noteOff(int note)
{
    if (!validNote(note))
        return;
    bool holdChanged = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int pressed = indexOf(m_pressed, m_pressedCount, note);
        if (pressed >= 0)
            removeAt(m_pressed, m_pressedCount, pressed);
        // Under hold a release leaves the note in the pattern and records it as latched. A key let
        // go before the next step is not an input yet; it stays in m_buffered and is latched from
        // there.
        if (m_hold.load(relaxed) && isEnabled()) {
            if (isInput(note) && indexOf(m_holdNotes, m_holdCount, note) < 0) {
                appendHoldNote(note);
                holdChanged = true;
            }
        } else {
            removePatternNote(note);
        }
    }
    // Outside the lock: a direct slot may read holdNotes.
    if (holdChanged)
        emit holdNotesChanged();
}

void ZuArpeggiator::setEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled.store(on, relaxed);
    if (on)
        return;
    // Runs before the counts are cleared, since the pattern is the list of notes to end.
    // m_currentNote stays set until process() or a transport start clears it.
    for (int i = 0; i < m_patternCount; ++i)
        sendNoteOff(m_pattern[i]);
    std::fill(std::begin(m_velocity), std::end(m_velocity), 0);
    m_inputCount = 0;
    m_patternCount = 0;
    m_stepIndex = 0;
    m_dirty.store(true, relaxed);
}

void ZuArpeggiator::setHold(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold.store(on, relaxed);
        // Switching hold on changes no latched note, so no signal is sent. Switching it off
        // releases keys that are still down as well.
        if (on)
            return;
        releaseAllInputs();
    }
    emit holdNotesChanged();
}

QList<int> ZuArpeggiator::holdNotes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<int> list;
    for (int i = 0; i < m_holdCount; ++i)
        list.append(m_holdNotes[i]);
    return list;
}

QList<int> ZuArpeggiator::inputNotes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<int> list;
    for (int i = 0; i < m_inputCount; ++i)
        list.append(m_input[i]);
    return list;
}

// --- pattern -----------------------------------------------------------------

void ZuArpeggiator::rebuildPattern()
{
    // m_stepIndex is left alone, so a running arpeggio carries on from its position when a key is
    // added; playStep() wraps an index beyond the new end.
    m_patternCount = 0;
    if (!isEnabled() || m_inputCount == 0)
        return;
    const int octaves = std::clamp(m_octaves.load(relaxed), 0, kMaxOctaves - 1);
    const int n = m_inputCount;
    // The input notes are kept highest first: a rising run reads them from
    // the end, octave block by octave block upwards.
    auto rise = [&] {
        // With 60 and 64 held and one extra octave this gives 60, 64, 72, 76, and fall() the
        // reverse.
        for (int k = 0; k <= octaves; ++k)
            for (int i = n - 1; i >= 0; --i)
                m_pattern[m_patternCount++] = m_input[i] + 12 * k;
    };
    auto fall = [&] {
        for (int k = octaves; k >= 0; --k)
            for (int i = 0; i < n; ++i)
                m_pattern[m_patternCount++] = m_input[i] + 12 * k;
    };
    // Up and down without sounding the top and bottom notes twice.
    auto dropLastOf = [&](int start) {
        // A run of one note is kept, or a single held key would leave an empty pattern.
        if (m_patternCount - start > 1)
            --m_patternCount;
    };
    switch (m_mode.load(relaxed)) {
    case Up:
        rise();
        break;
    case Down:
        rise();
        // Sorting matters when the keys span more than an octave. With 60 and 76 over two octaves
        // it gives 88, 76, 72, 60, where fall() would give 88, 72, 76, 60.
        std::sort(m_pattern, m_pattern + m_patternCount, std::greater<int>());
        break;
    case UpDown: {
        // For 60, 64, 67 the rise keeps 60, 64 and the fall keeps 67, 64, so the cycle runs 60,
        // 64, 67, 64.
        rise();
        dropLastOf(0);
        const int start = m_patternCount;
        fall();
        dropLastOf(start);
        break;
    }
    case UpDownRepeated:
        // The longest pattern: 128 notes over four octaves, up and down, make 1024 entries and
        // exactly fill kMaxPattern.
        rise();
        fall();
        break;
    case Random:
        drawRandomPattern();
        break;
    default:
        break;
    }
}

void ZuArpeggiator::drawRandomPattern()
{
    m_patternCount = 0;
    if (m_inputCount == 0)
        return;
    const int octaves = std::clamp(m_octaves.load(relaxed), 0, kMaxOctaves - 1);
    for (int block = 0; block <= octaves; ++block) {
        // One octave is drawn for each block, then its notes, all with repeats allowed. Three keys
        // over two octaves give six steps, possibly all in the same octave.
        const int b = int(random() % uint32_t(octaves + 1));
        for (int i = 0; i < m_inputCount; ++i)
            m_pattern[m_patternCount++] = m_input[random() % uint32_t(m_inputCount)] + 12 * b;
    }
}

int ZuArpeggiator::velocityForStep(int note) const
{
    // A step plays at the velocity of the held note it comes from: the note
    // itself, or the one an octave block below it.
    for (int k = 0; k < kMaxOctaves; ++k) {
        // The smallest distance wins: with 64 and 76 both held, a step on 76 takes the velocity of
        // 76, even where it stands for 64 an octave up.
        const int source = note - 12 * k;
        if (validNote(source) && isInput(source))
            return m_velocity[source];
    }
    return 0;
}

// --- audio thread ------------------------------------------------------------

void ZuArpeggiator::silenceCurrent()
{
    const int current = m_currentNote.load(relaxed);
    if (current != -1) {
        if (validNote(current))
            sendNoteOff(current);
        m_currentNote.store(-1, relaxed);
    }
}

void ZuArpeggiator::process()
{
    // Other threads ask for a restart through this flag and leave m_elapsed, which has no lock, to
    // the audio thread.
    if (m_restart.exchange(false, relaxed))
        m_elapsed = 0.0;

    // Comes before the step, so that at a full gate the old note ends and the next one starts in
    // the same call.
    if (m_currentNote.load(relaxed) != -1 && m_elapsed >= double(m_gateNs.load(relaxed)))
        silenceCurrent();

    if (m_beatFlag && m_timingPending.load(relaxed)) {
        m_timingPending.store(false, relaxed);
        m_beatFlag = false;
        silenceCurrent();
        applyTiming();
        m_elapsed = 0.0;
    }

    const double step = double(m_stepNs.load(relaxed));
    if (m_elapsed == 0.0 || m_elapsed >= step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Latching comes first because it changes the inputs and marks the pattern dirty; the
        // rebuild below then takes in the new chord before the step plays.
        if (m_hold.load(relaxed))
            latchBufferedChord();
        // Keeps the overshoot, so steps do not drift: one reached 8000 ns late starts the next
        // with 8000 ns already counted. The test is repeated because latching may have zeroed the
        // clock.
        if (m_elapsed >= step)
            m_elapsed -= step;
        if (m_dirty.exchange(false, relaxed))
            rebuildPattern();
        // The note-on callback runs with m_mutex held, so it must not call noteOn(), holdNotes()
        // or anything else here that locks it.
        playStep();
    }
    m_elapsed += m_samplePeriod;
}

bool ZuArpeggiator::isIdle() const
{
    if (m_currentNote.load(relaxed) != -1 || m_dirty.load(relaxed))
        return false;
    // Tries the lock without waiting, so that the audio thread is not held up; on failure the
    // answer is simply not idle.
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_patternCount != 0 || m_inputCount != 0 || m_holdCount != 0
        || m_pressedCount != 0)
        return false;
    return std::all_of(m_buffered, m_buffered + kNoteCount, [](int v) { return v < 0; });
}

// A chord played under hold replaces the latched one; keys still held
// stay. With m_mutex held.
void ZuArpeggiator::latchBufferedChord()
{
    bool buffered = false;
    for (int note = 0; note < kNoteCount && !buffered; ++note)
        buffered = m_buffered[note] >= 0;
    // With nothing newly played, the latched chord goes on.
    if (!buffered)
        return;
    m_holdCount = 0;
    int inputs[kNoteCount];
    const int count = m_inputCount;
    std::copy(m_input, m_input + count, inputs);
    for (int i = 0; i < count; ++i) {
        const int note = inputs[i];
        // With 60, 64, 67 latched and 62, 65 newly played, the old three go, except one whose key
        // is still down.
        if (m_buffered[note] < 0 && indexOf(m_pressed, m_pressedCount, note) < 0)
            removePatternNote(note);
    }
    if (m_inputCount == 0)
        m_elapsed = 0.0;
    for (int note = 0; note < kNoteCount; ++note) {
        if (m_buffered[note] < 0)
            continue;
        addPatternNote(note, m_buffered[note]);
        appendHoldNote(note);
        m_buffered[note] = -1;
    }
    // This very step plays the new chord's first note. A restart left pending by addPatternNote()
    // would zero the clock on the next sample and play the second note right after it.
    m_restart.store(false, relaxed);
}

// The pattern's next note, starting it over (a random pattern drawn afresh)
// past its end. With m_mutex held.
void ZuArpeggiator::playStep()
{
    if (m_patternCount <= 0)
        return;
    const bool shuffled = m_mode.load(relaxed) == Random;
    // Also catches a pattern that has shrunk: index 6 in a pattern of four starts over at 0.
    if (m_stepIndex >= m_patternCount) {
        m_stepIndex = 0;
        if (shuffled)
            drawRandomPattern();
    }
    const int note = m_pattern[m_stepIndex];
    // Random steps have velocities from 64 to 95, whatever the keys were played at.
    const int velocity = shuffled ? 64 + int(random() % 32u) : velocityForStep(note);
    if (note != m_currentNote.load(relaxed)) {
        m_currentNote.store(note, relaxed);
        // A note above 127, such as 120 plus an octave, takes up its step silently.
        if (validNote(note))
            sendNoteOn(note, velocity);
    }
    ++m_stepIndex;
}

void ZuArpeggiator::updateTransport(bool playing, double beat)
{
    if (playing != m_playing.load(relaxed)) {
        m_playing.store(playing, relaxed);
        if (playing) {
            silenceCurrent();
            {
                // m_stepIndex is also reset by key releases and setEnabled(), hence the lock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stepIndex = 0;
            }
            // A clock at zero makes the next process() play the pattern's first note, in line with
            // the transport start.
            m_elapsed = 0.0;
            m_timingPending.store(false, relaxed);
            applyTiming();
        } else {
            // A stop releases everything, as switching hold off does, and
            // leaves the hold switch as it was: the latch starts empty.
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                releaseAllInputs();
            }
            emit holdNotesChanged();
        }
    }
    // True in the first 1/32 of a beat: 4.02 sets the flag and 4.5 does not. The flag stays set
    // until process() uses it for a pending timing change.
    if (std::fmod(beat, 1.0) < 1.0 / 32.0)
        m_beatFlag = true;
}
