/*
 * Turns note and expression calls into the gate, pitch, velocity and envelope state of one voice,
 * and renders a plain sine from it. setNote() and setExpression() write that state, and tick()
 * reads frequency and velocity from it for each sample. The glide ramp is set up alongside; tick()
 * here uses m_frequency, not the ramp. The glide time crosses threads through an atomic and
 * reaches the ramp at the next note start.
 */
#include "ZuAudioInstrumentVoice.h"

#include "ZuMusic.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kPoly = 0;
}

ZuAudioInstrumentVoice::ZuAudioInstrumentVoice(QObject* parent)
    : QObject(parent)
    , m_envelope1(std::make_unique<ZuEnvelopeBase>())
    , m_envelope2(std::make_unique<ZuEnvelopeBase>())
{
    m_glide.setSampleRate(44100);
    m_glide.setTimeMs(20);
}

ZuAudioInstrumentVoice::~ZuAudioInstrumentVoice() = default;

// Takes ownership and deletes the previous pair, so pointers got from envelope1() and envelope2()
// go stale. Both must be non-null, as setNote() and silence() call them unchecked.
void ZuAudioInstrumentVoice::setEnvelopes(ZuEnvelopeBase* envelope1, ZuEnvelopeBase* envelope2)
{
    m_envelope1.reset(envelope1);
    m_envelope2.reset(envelope2);
}

bool ZuAudioInstrumentVoice::isActive(bool) const
{
    return m_gate;
}

void ZuAudioInstrumentVoice::applyGlideTime()
{
    m_glide.setTimeMs(m_glideTimeMs.load(std::memory_order_relaxed));
}

void ZuAudioInstrumentVoice::silence()
{
    m_gate = false;
    m_envelope1->stop();
    m_envelope2->stop();
}

void ZuAudioInstrumentVoice::setNote(bool gate, int note, int velocity, float glideStart,
                                     int heldNotes)
{
    m_gate = gate;
    // A release leaves note, frequency and velocity untouched, so the tail keeps its pitch.
    if (!gate) {
        m_envelope1->gateOff();
        m_envelope2->gateOff();
        return;
    }

    m_note = note;
    m_frequency = (1.0f + drift()) * noteToFrequency(note);
    // Ratio to the reference note, 60 by default: note 72 gives about 2, note 48 about 0.5.
    m_keyTracking = m_exp2.exp2(float(note - m_referenceNote) / 12.0f);
    m_velocity = float(velocity) / 127.0f;
    m_velocityOffset = m_velocity - 0.5f;
    m_envelope1->setVelocity(m_velocity);
    m_envelope2->setVelocity(m_velocity);
    applyGlideTime();

    const bool porta = portamento();
    const bool leg = legato();
    if (voiceMode() == kPoly) {
        m_envelope1->gateOn();
        m_envelope2->gateOn();
        if (porta) {
            m_glide.setValue(glideStart);
            m_glide.setTarget(m_frequency);
        } else {
            m_glide.setValue(m_frequency);
        }
        return;
    }

    // Mono and unison.
    if (porta && leg) {
        // With another key held, the pitch slides and the envelopes run on; otherwise the note
        // starts at its own pitch.
        if (heldNotes > 1) {
            m_glide.setTarget(m_frequency);
        } else {
            m_envelope1->gateOn();
            m_envelope2->gateOn();
            m_glide.setValue(m_frequency);
        }
    } else if (porta) {
        m_glide.setTarget(m_frequency);
        m_envelope1->retrigger();
        m_envelope2->retrigger();
    } else {
        m_glide.setValue(m_frequency);
        if (leg) {
            if (heldNotes == 1) {
                m_envelope1->gateOn();
                m_envelope2->gateOn();
            }
        } else {
            m_envelope1->retrigger();
            m_envelope2->retrigger();
        }
    }
}

void ZuAudioInstrumentVoice::setExpression(int kind, float value)
{
    // The value is a frequency here, not a bend amount. Pressure replaces m_velocity alone; the
    // envelopes keep the velocity of the strike.
    if (kind == PitchExpression) {
        m_frequency = (1.0f + drift()) * value;
        m_keyTracking = m_exp2.exp2((frequencyToNote(value) - float(m_referenceNote)) / 12.0f);
    } else if (kind == PressureExpression) {
        m_velocity = value;
    }
}

void ZuAudioInstrumentVoice::setPortamentoTime(float v)
{
    const float ms = v > 0.0f ? std::min(2000.0f, 2000.0f * v) : 0.0f; // NaN reads as 0
    m_glideTimeMs.store(int(ms), std::memory_order_relaxed);
}

void ZuAudioInstrumentVoice::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    m_glide.setSampleRate(rate);
}

float ZuAudioInstrumentVoice::tick()
{
    m_phase += 2.0 * M_PI * double(m_frequency) / double(m_sampleRate > 0 ? m_sampleRate : 44100);
    // Wrapping keeps the phase small, so long notes lose no precision.
    m_phase = std::fmod(m_phase, 2.0 * M_PI);
    return m_velocity * float(std::sin(m_phase));
}
