#include "ZuAudioInstrument.h"

#include "ZuAudioHost.h"
#include "ZuMidiMessage.h"
#include "ZuMusic.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

ZuAudioInstrument::NoteLock::NoteLock(ZuAudioInstrument& instrument)
    : m_instrument(instrument)
{
    m_instrument.m_mutex.lock();
}

ZuAudioInstrument::NoteLock::~NoteLock()
{
    const int count = m_instrument.m_voiceStateCount;
    if (count == 0) {
        m_instrument.m_mutex.unlock();
        return;
    }
    VoiceState states[kVoiceStateCapacity];
    std::copy(m_instrument.m_voiceStates, m_instrument.m_voiceStates + count, states);
    m_instrument.m_voiceStateCount = 0;
    m_instrument.m_mutex.unlock();
    for (int i = 0; i < count; ++i)
        emit m_instrument.voiceStateChanged(states[i].index, states[i].state);
}

ZuAudioInstrument::ZuAudioInstrument(QObject* parent)
    : ZuAudioKernel(parent)
{
    m_keyboard = new ZuKeyboard(this);
    m_chorder = new ZuChorder(this);
    m_chorder->setLayoutPresets({QStringLiteral("Maj"), QStringLiteral("Min"), QStringLiteral("Maj 7m")});
    m_sequencer = new ZuSequencer(this);
    m_arpeggiator = new ZuArpeggiator(this);
    m_arpeggiator->setNoteOnCallback(&ZuAudioInstrument::arpeggiatorNoteOn, this);
    m_arpeggiator->setNoteOffCallback(&ZuAudioInstrument::arpeggiatorNoteOff, this);
    for (auto& voice : m_voices)
        voice = new ZuAudioInstrumentVoice(this);
}

ZuAudioInstrument::~ZuAudioInstrument() = default;

void ZuAudioInstrument::arpeggiatorNoteOn(void* instrument, int note, int velocity)
{
    static_cast<ZuAudioInstrument*>(instrument)->noteOn(note, velocity);
}

void ZuAudioInstrument::arpeggiatorNoteOff(void* instrument, int note, int)
{
    static_cast<ZuAudioInstrument*>(instrument)->noteOff(-1, note);
}

ZuAudioInstrumentVoice* ZuAudioInstrument::voice(int index) const
{
    return index >= 0 && index < kMaxVoices ? m_voices[index] : nullptr;
}

void ZuAudioInstrument::setVoice(int index, ZuAudioInstrumentVoice* voice)
{
    if (index < 0 || index >= kMaxVoices || !voice)
        return;
    delete m_voices[index];
    voice->setParent(this);
    voice->setVoiceMode(mode());
    m_voices[index] = voice;
}

ZuAudioInstrumentVoice* ZuAudioInstrument::mpeChannelVoice(int channel) const
{
    return channel >= 0 && channel < 16 ? m_mpeChannelVoices[channel] : nullptr;
}

bool ZuAudioInstrument::deferredMidi() const
{
    return m_host && m_host->type() == ZuAudioHost::Hosted;
}

bool ZuAudioInstrument::arpeggiating() const
{
    return m_arpeggiator->isEnabled();
}

void ZuAudioInstrument::recordVoiceState(int index, int state)
{
    if (m_voiceStateCount == kVoiceStateCapacity) {
        std::copy(m_voiceStates + 1, m_voiceStates + kVoiceStateCapacity, m_voiceStates);
        --m_voiceStateCount;
    }
    m_voiceStates[m_voiceStateCount++] = VoiceState{index, state};
}

// --- voices ----------------------------------------------------------------

void ZuAudioInstrument::noteOn(int note, int velocity)
{
    const int n = voices();
    switch (mode()) {
    case Poly: {
        const float glideStart = m_voices[m_currentVoice]->frequency();
        const int start = (m_currentVoice + 1) % n;
        int chosen = -1;
        // A note struck again while its released voice still rings takes
        // that voice, as a bell or string struck again is one bell or string:
        // its copies would pile up otherwise, one more per repeat.
        for (int i = 0; i < n && chosen < 0; ++i) {
            const int v = (start + i) % n;
            if (m_voices[v]->isActive(false) && !m_voices[v]->isActive(true) && m_voices[v]->note() == note)
                chosen = v;
        }
        for (int i = 0; i < n && chosen < 0; ++i) {
            const int v = (start + i) % n;
            if (!m_voices[v]->isActive(false))
                chosen = v;
        }
        for (int i = 0; i < n && chosen < 0; ++i) {
            const int v = (start + i) % n;
            if (!m_voices[v]->isActive(true))
                chosen = v;
        }
        if (chosen < 0)
            chosen = start;
        m_currentVoice = chosen;
        m_voices[chosen]->setNote(true, note, velocity, glideStart, m_heldNotes.size());
        break;
    }
    case Mono: {
        // A voice count lowered below the current voice leaves it silent.
        if (m_currentVoice >= n)
            m_currentVoice = 0;
        ZuAudioInstrumentVoice* voice = m_voices[m_currentVoice];
        voice->setNote(true, note, velocity, voice->frequency(),
                       arpeggiating() ? 1 : m_heldNotes.size());
        break;
    }
    default:
        for (int v = 0; v < n; ++v)
            m_voices[v]->setNote(true, note, velocity, m_voices[v]->frequency(),
                                 arpeggiating() ? 1 : m_heldNotes.size());
        break;
    }
    afterNoteOn();
    recordVoiceState(m_currentVoice, 1);
}

void ZuAudioInstrument::releaseVoice(int index)
{
    m_voices[index]->setNote(false, -1, 0, 0.0f, 1);
    recordVoiceState(index, 0);
}

void ZuAudioInstrument::noteOff(int channel, int note)
{
    if (!mpeEnabled() || channel == -1) {
        for (int v = 0; v < kMaxVoices; ++v) {
            if (m_voices[v]->isActive(false) && m_voices[v]->note() == note)
                releaseVoice(v);
        }
        return;
    }
    ZuAudioInstrumentVoice* mapped = mpeChannelVoice(channel);
    if (mapped && mapped->note() == note)
        mapped->setNote(false, -1, 0, 0.0f, 1);
    if (mode() == Unison) {
        for (auto* voice : m_voices) {
            if (voice->isActive(false) && voice->note() == note)
                voice->setNote(false, -1, 0, 0.0f, 1);
        }
    }
}

bool ZuAudioInstrument::soundingVoicePlays(int note) const
{
    const int n = voices();
    for (int v = 0; v < n; ++v) {
        if (m_voices[v]->isActive(false) && m_voices[v]->note() == note)
            return true;
    }
    return false;
}

// --- note entry points -------------------------------------------------------

void ZuAudioInstrument::noteOnAt(int note, int velocity, int sampleOffset, bool deferred)
{
    NoteLock lock(*this);
    noteOnAtLocked(note, velocity, sampleOffset, deferred);
}

void ZuAudioInstrument::noteOffAt(int channel, int note, int sampleOffset, bool deferred)
{
    NoteLock lock(*this);
    noteOffAtLocked(channel, note, sampleOffset, deferred);
}

bool ZuAudioInstrument::queue(ZuFixedList<QueuedNote, kQueueCapacity>& queue, const QueuedNote& event)
{
    if (queue.append(event))
        return true;
    // Nothing renders the queue (audio stopped, or a flood): play the event
    // now rather than lose it, since a lost note-off leaves a note stuck.
    qWarning() << "Note queue full: playing note" << event.note << "at once";
    return false;
}

namespace {

namespace M = ZuMidiMessage;

bool isMidiNote(int note)
{
    return note >= 0 && note <= 127;
}

} // namespace

void ZuAudioInstrument::noteOnAtLocked(int note, int velocity, int sampleOffset, bool deferred)
{
    // A note past the table could never be matched by a note-off again.
    if (!isMidiNote(note))
        return;
    velocity = std::clamp(velocity, 0, 127);
    // A key list that overflows can only hold stuck keys: forget the oldest.
    if (m_heldNotes.isFull())
        m_heldNotes.removeAt(0);
    m_heldNotes.append(HeldNote{note, velocity});

    if (arpeggiating()) {
        m_arpeggiator->noteOn(note, velocity);
        return;
    }
    if (!deferred || !queue(m_noteOnQueue, QueuedNote{std::max(0, sampleOffset), note, velocity, false}))
        noteOn(note, velocity);
}

void ZuAudioInstrument::noteOffAtLocked(int channel, int note, int sampleOffset, bool deferred)
{
    if (!isMidiNote(note))
        return;
    m_heldNotes.removeIf([note](const HeldNote& held) { return held.note == note; });
    m_arpeggiator->noteOff(note);
    if (arpeggiating())
        return;

    const int offset = std::max(0, sampleOffset);
    if (!deferred || !queue(m_noteOffQueue, QueuedNote{offset, note, 0, false}))
        noteOff(deferred ? -1 : channel, note);

    // The released key hands the voice back to the key held before it. When
    // the release is queued, so is the hand-back, behind the release.
    if (mode() == Poly || m_heldNotes.isEmpty())
        return;
    const HeldNote last = m_heldNotes.last();
    if (deferred && queue(m_noteOnQueue, QueuedNote{offset, last.note, last.velocity, true}))
        return;
    if (!soundingVoicePlays(last.note))
        noteOn(last.note, last.velocity);
}

void ZuAudioInstrument::dispatchAt(int offset)
{
    // Newest first; handlers never touch the queues, so removal in place is safe.
    for (int i = m_noteOffQueue.size() - 1; i >= 0; --i) {
        if (m_noteOffQueue.at(i).offset != offset)
            continue;
        const int note = m_noteOffQueue.at(i).note;
        m_noteOffQueue.removeAt(i);
        noteOff(-1, note);
    }
    for (int i = m_noteOnQueue.size() - 1; i >= 0; --i) {
        if (m_noteOnQueue.at(i).offset != offset)
            continue;
        const QueuedNote event = m_noteOnQueue.at(i);
        m_noteOnQueue.removeAt(i);
        if (event.handBack) {
            const bool held = std::any_of(m_heldNotes.begin(), m_heldNotes.end(),
                                          [&](const HeldNote& h) { return h.note == event.note; });
            if (!held || soundingVoicePlays(event.note))
                continue;
        }
        noteOn(event.note, event.velocity);
    }
}

int ZuAudioInstrument::firstEventDue(int offset, int blockFrames) const
{
    // Events at or past the block's end play in its last frame; those
    // before `offset` in none from there on.
    int first = blockFrames;
    const auto take = [&](int at) {
        at = std::min(at, blockFrames - 1);
        if (at >= offset && at < first)
            first = at;
    };
    for (const auto& e : m_noteOffQueue)
        take(e.offset);
    for (const auto& e : m_noteOnQueue)
        take(e.offset);
    const int timed = m_timedMidi.nextDue();
    if (timed >= 0)
        take(timed);
    return first;
}

void ZuAudioInstrument::dispatchQueued(int offset, int blockFrames)
{
    dispatchAt(offset);
    ZuTimedMidiQueue::Message message;
    while (m_timedMidi.takeDue(offset, &message))
        processMidiMessageLocked(message.status, message.data1, message.data2, 0);
    if (offset != blockFrames - 1)
        return;
    for (;;) {
        int next = -1;
        for (const auto& e : m_noteOffQueue)
            if (e.offset >= blockFrames && (next < 0 || e.offset < next))
                next = e.offset;
        for (const auto& e : m_noteOnQueue)
            if (e.offset >= blockFrames && (next < 0 || e.offset < next))
                next = e.offset;
        if (next < 0)
            break;
        dispatchAt(next);
    }
}

// --- MIDI --------------------------------------------------------------------

void ZuAudioInstrument::processMidiMessage(int status, int data1, int data2, int sampleOffset)
{
    NoteLock lock(*this);
    processMidiMessageLocked(status, data1, data2, sampleOffset);
}

void ZuAudioInstrument::processMidiMessageAt(int status, int data1, int data2, uint64_t arrival, int source)
{
    NoteLock lock(*this);
    // Without a stream (or with a host, which gives offsets itself) nothing
    // would take the message at its frame: what waits plays first, then it.
    const ZuTimedMidiQueue::Message message{status, data1, data2};
    if (!deferredMidi() && m_timedMidi.isStreaming(m_clock->now()) && m_timedMidi.push(arrival, message, source))
        return;
    playTimedMidi();
    processMidiMessageLocked(status, data1, data2, 0);
}

void ZuAudioInstrument::playTimedMidi()
{
    ZuTimedMidiQueue::Message message;
    while (m_timedMidi.takeAny(&message))
        processMidiMessageLocked(message.status, message.data1, message.data2, 0);
}

void ZuAudioInstrument::beginBlock(int frames)
{
    m_timedMidi.beginBlock(m_clock->now(), frames, int(sampleRate()));
}

void ZuAudioInstrument::handleSustainPedal(bool down, int sampleOffset, bool deferred)
{
    if (down == m_sustainDown)
        return;
    m_sustainDown = down;
    if (down)
        return;
    if (mpeEnabled()) {
        for (const ChannelNote& held : m_mpeSustainNotes) {
            noteOffAtLocked(held.channel, held.note, 0, false);
            if (held.channel >= 0 && held.channel < 16)
                m_mpeChannelVoices[held.channel] = nullptr;
        }
        m_mpeSustainNotes.clear();
    } else {
        for (int note : m_sustainNotes)
            noteOffAtLocked(-1, note, sampleOffset, deferred);
        m_sustainNotes.clear();
    }
}

void ZuAudioInstrument::processMidiMessageLocked(int status, int data1, int data2, int sampleOffset)
{
    // Only channel messages play; a data byte past 127 is not MIDI.
    if (!M::isChannelMessage(status) || !M::isDataByte(data1) || !M::isDataByte(data2))
        return;
    const int kind = M::kindOf(status);
    if (mpeEnabled()) {
        handleMpeMessage(kind, M::channelOf(status), data1, data2, sampleOffset);
        return;
    }

    const bool deferred = deferredMidi();
    const bool isNoteOff = M::isNoteOff(status, data2);
    if (kind == M::NoteOn && !isNoteOff) {
        noteOnAtLocked(data1, data2, sampleOffset, deferred);
    } else if (isNoteOff) {
        if (!m_sustainDown)
            noteOffAtLocked(-1, data1, sampleOffset, deferred);
        // Each key once: a long pedalled passage releases the same keys
        // again and again, and the list holds at most the 128 notes.
        else if (!m_sustainNotes.appendOnce(data1))
            noteOffAtLocked(-1, data1, sampleOffset, deferred); // no room to hold it back
    } else if (kind == M::PitchBend) {
        setPitchBend(M::pitchBendOf(data1, data2));
    } else if (kind == M::ChannelAfterTouch) {
        setAfterTouch(M::unit(data1));
    } else if (kind == M::PolyphonicAfterTouch) {
        setPolyphonicAfterTouch(data1, M::unit(data2));
    } else if (kind == M::ControlChange && data1 == M::ModWheel) {
        setModWheel(M::unit(data2));
    } else if (kind == M::ControlChange && data1 == M::SustainPedal) {
        handleSustainPedal(data2 == M::kPedalDown, sampleOffset, deferred);
    } else if (kind == M::ControlChange) {
        handleChannelMode(data1, sampleOffset, deferred);
    }
}

bool ZuAudioInstrument::handleChannelMode(int controller, int sampleOffset, bool deferred)
{
    if (controller == M::AllNotesOff)
        allNotesOff(-1, sampleOffset, deferred);
    else if (controller == M::AllSoundOff)
        allSoundOff(-1);
    else if (controller == M::ResetAllControllers)
        resetControllers(sampleOffset, deferred);
    else
        return false;
    return true;
}

void ZuAudioInstrument::allNotesOff(int channel, int sampleOffset, bool deferred)
{
    if (mpeEnabled()) {
        for (int c = 0; c < 16; ++c) {
            if ((channel < 0 || c == channel) && m_mpeChannelVoices[c])
                mpeNoteOff(c, m_mpeChannelVoices[c]->note(), sampleOffset);
        }
        if (channel >= 0)
            return;
    }
    // A copy: each release edits the held list. Oldest first, so that a
    // mono voice is never handed back to a key that is about to go.
    HeldNote held[kHeldNoteCapacity];
    const int count = m_heldNotes.size();
    std::copy(m_heldNotes.begin(), m_heldNotes.end(), held);
    for (int i = 0; i < count; ++i) {
        const int note = held[i].note;
        if (m_sustainDown) {
            // The pedal keeps them sounding until it is lifted.
            if (mpeEnabled()) {
                if (m_mpeSustainNotes.appendOnce(ChannelNote{-1, note}))
                    continue;
            } else if (m_sustainNotes.appendOnce(note)) {
                continue;
            }
        }
        noteOffAtLocked(-1, note, sampleOffset, mpeEnabled() ? false : deferred);
    }
}

void ZuAudioInstrument::allSoundOff(int channel)
{
    if (mpeEnabled() && channel >= 0) {
        ZuAudioInstrumentVoice*& mapped = m_mpeChannelVoices[channel];
        if (!mapped)
            return;
        const int note = mapped->note();
        m_heldNotes.removeIf([note](const HeldNote& held) { return held.note == note; });
        m_mpeSustainNotes.removeIf([channel](const ChannelNote& held) { return held.channel == channel; });
        m_arpeggiator->noteOff(note);
        mapped->silence();
        mapped = nullptr;
        return;
    }
    for (const HeldNote& held : m_heldNotes)
        m_arpeggiator->noteOff(held.note);
    m_heldNotes.clear();
    m_sustainNotes.clear();
    m_mpeSustainNotes.clear();
    m_noteOnQueue.clear();
    m_noteOffQueue.clear();
    for (auto& mapped : m_mpeChannelVoices)
        mapped = nullptr;
    for (int v = 0; v < kMaxVoices; ++v) {
        m_voices[v]->silence();
        recordVoiceState(v, 0);
    }
}

void ZuAudioInstrument::resetControllers(int sampleOffset, bool deferred)
{
    setPitchBend(0.0f);
    setModWheel(0.0f);
    setAfterTouch(0.0f);
    handleSustainPedal(false, sampleOffset, deferred);
}

void ZuAudioInstrument::handleMpeMessage(int kind, int channel, int data1, int data2, int sampleOffset)
{
    const bool master = (channel == 0 && m_lowerZone) || (channel == 15 && m_upperZone);
    if (master) {
        if (kind == M::ChannelAfterTouch)
            setAfterTouch(M::unit(data1));
        else if (kind == M::ControlChange && data1 == M::ModWheel)
            setModWheel(M::unit(data2));
        else if (kind == M::ControlChange && data1 == M::SustainPedal)
            handleSustainPedal(data2 == M::kPedalDown, sampleOffset, false);
        else if (kind == M::PitchBend)
            setPitchBend(M::pitchBendOf(data1, data2));
        else if (kind == M::ControlChange)
            handleChannelMode(data1, sampleOffset, false);
        return;
    }
    if (kind == M::ControlChange && data1 == M::AllNotesOff) {
        allNotesOff(channel, sampleOffset, false);
        return;
    }
    if (kind == M::ControlChange && data1 == M::AllSoundOff) {
        allSoundOff(channel);
        return;
    }

    ZuAudioInstrumentVoice*& mapped = m_mpeChannelVoices[channel];
    if (kind == M::NoteOn && data2 > 0) {
        if (mapped && mode() == Poly) {
            const int previous = mapped->note();
            if (m_sustainDown)
                m_mpeSustainNotes.removeIf([&](const ChannelNote& held) {
                    return held.channel == channel && held.note == previous;
                });
            noteOffAtLocked(channel, previous, sampleOffset, false);
            mapped = nullptr;
        }
        noteOnAtLocked(data1, data2, sampleOffset, false);
        mapped = m_voices[m_currentVoice];
    } else if (M::isNoteOff(kind, data2)) {
        mpeNoteOff(channel, data1, sampleOffset);
        return;
    }
    if (!mapped)
        return;

    int expression = -1;
    float value = 0.0f;
    if (kind == M::PitchBend) {
        float bend = (M::unit(data1) + float(data2 - 64)) * mpePitchBendRange() / 64.0f;
        if (!std::isfinite(bend))
            return;
        // Past the note table both ends read as its first or last entry.
        bend = std::clamp(bend, -128.0f, 128.0f);
        const int k = int(bend);
        const float f = bend - float(k);
        const int m = std::clamp(mapped->note(), 0, 127);
        const float low = noteToFrequency(std::clamp(m + k, 0, 127));
        const float high = noteToFrequency(std::clamp(m + k + 1, 0, 127));
        expression = ZuAudioInstrumentVoice::PitchExpression;
        value = low + (high - low) * f;
    } else if (kind == M::ChannelAfterTouch) {
        expression = ZuAudioInstrumentVoice::PressureExpression;
        value = M::unit(data1);
    } else if (kind == M::ControlChange && data1 == M::Timbre) {
        expression = ZuAudioInstrumentVoice::TimbreExpression;
        value = M::unit(data2);
    }
    if (expression < 0)
        return;
    if (mode() == Unison) {
        for (auto* voice : m_voices)
            if (voice->isActive(false))
                voice->setExpression(expression, value);
    } else {
        mapped->setExpression(expression, value);
    }
}

void ZuAudioInstrument::mpeNoteOff(int channel, int note, int sampleOffset)
{
    if (m_sustainDown && m_mpeSustainNotes.appendOnce(ChannelNote{channel, note}))
        return;
    noteOffAtLocked(channel, note, sampleOffset, false);
    ZuAudioInstrumentVoice*& mapped = m_mpeChannelVoices[channel];
    if (mapped && mapped->note() == note)
        mapped = nullptr;
}

// --- patch, modes, properties ------------------------------------------------

void ZuAudioInstrument::setPatch(ZuPatch* patch)
{
    if (!patch)
        return;
    {
        NoteLock lock(*this);
        const int n = voices();
        for (int v = 0; v < n; ++v)
            if (m_voices[v]->isActive(false))
                releaseVoice(v);
    }
    // Outside the lock: applying a value may switch the mode or the arpeggiator.
    applyPatch(patch);
    {
        NoteLock lock(*this);
        for (int i = 0; i < m_heldNotes.size(); ++i) {
            const HeldNote held = m_heldNotes.at(i);
            if (arpeggiating())
                m_arpeggiator->noteOn(held.note, held.velocity);
            else
                noteOn(held.note, held.velocity);
        }
    }
    emit patchChanged();
}

void ZuAudioInstrument::setMode(int mode)
{
    NoteLock lock(*this);
    setModeLocked(mode);
}

void ZuAudioInstrument::setModeLocked(int mode)
{
    m_mode.store(std::clamp(mode, int(Poly), int(Unison)), std::memory_order_relaxed);
    for (auto* voice : m_voices)
        voice->setVoiceMode(this->mode());
}

void ZuAudioInstrument::setArpeggiatorEnabled(bool on)
{
    NoteLock lock(*this);
    setArpeggiatorEnabledLocked(on);
}

void ZuAudioInstrument::setArpeggiatorEnabledLocked(bool on)
{
    if (arpeggiating() == on)
        return;
    m_arpeggiator->setEnabled(on);
    for (int i = 0; i < m_heldNotes.size(); ++i) {
        const HeldNote held = m_heldNotes.at(i);
        if (on) {
            noteOff(-1, held.note);
            m_arpeggiator->noteOn(held.note, held.velocity);
        } else {
            m_arpeggiator->noteOff(held.note);
            noteOn(held.note, held.velocity);
        }
    }
}

void ZuAudioInstrument::setVoices(int count)
{
    // The voice search divides by the count: never below one voice.
    m_voiceCount.store(std::clamp(count, 1, kMaxVoices), std::memory_order_relaxed);
    m_keyboard->setVoiceCount(voices());
    emit voicesChanged();
}

void ZuAudioInstrument::setMpeEnabled(bool on)
{
    {
        // The flag changes with the lists, so no MIDI message sees one
        // mode's flag with the other mode's pedal and lists.
        NoteLock lock(*this);
        m_mpeEnabled.store(on, std::memory_order_relaxed);
        if (on) {
            for (int note : m_sustainNotes)
                noteOffAtLocked(-1, note, 0, true);
        } else {
            for (const ChannelNote& held : m_mpeSustainNotes) {
                noteOffAtLocked(held.channel, held.note, 0, false);
                if (held.channel >= 0 && held.channel < 16)
                    m_mpeChannelVoices[held.channel] = nullptr;
            }
        }
        m_sustainDown = false;
        m_sustainNotes.clear();
        m_mpeSustainNotes.clear();
    }
    emit mpeEnabledChanged();
    if (!on) {
        setModWheel(0.0f);
        setPitchBend(0.0f);
    }
}

void ZuAudioInstrument::setMpePitchBendRange(float range)
{
    m_mpePitchBendRange.store(range, std::memory_order_relaxed);
    emit mpePitchBendRangeChanged();
}

void ZuAudioInstrument::setPitchBend(float) {}
void ZuAudioInstrument::setModWheel(float) {}
void ZuAudioInstrument::setAfterTouch(float) {}
void ZuAudioInstrument::setPolyphonicAfterTouch(int, float) {}

// --- audio -------------------------------------------------------------------

void ZuAudioInstrument::setSampleRate(uint32_t rate)
{
    ZuAudioKernel::setSampleRate(rate);
    for (auto* voice : m_voices)
        voice->setSampleRate(int(rate));
}

void ZuAudioInstrument::processInterleaved(float* output, const float*, int frames)
{
    {
        NoteLock lock(*this);
        beginBlock(frames);
    }
    for (int i = 0; i < frames; ++i) {
        NoteLock lock(*this);
        dispatchEvents(i, frames);
        float sum = 0.0f;
        for (auto* voice : m_voices)
            if (voice->isActive(false))
                sum += voice->tick();
        output[2 * i] = sum;
        output[2 * i + 1] = sum;
    }
}

void ZuAudioInstrument::processPlanar(float*, float*, const float*, const float*, int) {}
