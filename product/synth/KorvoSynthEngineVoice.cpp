#include "KorvoSynthEngineVoice.h"

#include "KorvoSynthParameters.h"
#include "ZuMusic.h"

#include <algorithm>
#include <cmath>

namespace P = KorvoSynthParameters;

namespace {

// The parameter ids the voice handles.
enum Id {
    Osc1Waveform = 0, Osc1Octave = 1, Osc1PulseWidth = 2, Osc1PulseWidthModulation = 3,
    Osc1Volume = 4, Osc2Waveform = 5, Osc2Octave = 6, Osc2Coarse = 7, Osc2Fine = 8,
    Osc2Volume = 9, Osc2Sync = 10, SubWaveform = 11, SubOctave = 12, SubVolume = 13,
    NoiseVolume = 15, RingVolume = 16,
    PitchSource1Lfo1 = 17, PitchSource1Eg1 = 18, PitchSource2Lfo2 = 19, PitchSource2Eg2 = 20,
    PitchAmount1 = 21, PitchAmount2 = 22, PitchDestinationOsc1 = 23, PitchDestinationOsc2 = 24,
    BendDestinationOsc1 = 25, BendDestinationOsc2 = 26, BendDestinationFilter = 27,
    BendRange = 28, FilterMode = 31, FilterEg2Lfo2 = 32, FilterEg2 = 33, FilterLfo1 = 34,
    FilterLfo2 = 35, FilterOsc2 = 36, FilterKbd = 37, FilterVel = 38, AmpLfo1 = 39, AmpLfo2 = 40,
    AmpEg1 = 41, AmpEg2 = 42, AmpKbd = 43, AmpVel = 44,
    Eg1Attack = 45, Eg1Decay = 46, Eg1Sustain = 47, Eg1Release = 48, Eg1AttackVel = 49,
    Eg1ReleaseVel = 50, Eg2Attack = 51, Eg2Decay = 52, Eg2Sustain = 53, Eg2Release = 54,
    Eg2AttackVel = 55, Eg2ReleaseVel = 56,
    WheelCutoff = 94, WheelResonance = 95, WheelVibrato = 97, WheelOscModulation = 98,
    WheelFilterModulation = 99, WheelPitch = 100,
    TouchCutoff = 101, TouchResonance = 102, TouchVibrato = 104, TouchOscModulation = 105,
    TouchFilterModulation = 106, TouchPitch = 107,
    Portamento = 111, GlobalTranspose = 113, PortamentoSwitch = 118, LegatoSwitch = 119,
    FilterNoise = 120
};

void setBit(int32_t& mask, int bit, bool on)
{
    mask = on ? (mask | bit) : (mask & ~bit);
}

} // namespace

KorvoSynthEngineVoice::KorvoSynthEngineVoice(QObject* parent)
    : ZuAudioInstrumentVoice(parent)
{
    m_eg1 = new ZuEnvelopeExponential;
    m_eg2 = new ZuEnvelopeExponential;
    setEnvelopes(m_eg1, m_eg2);
    for (ZuEnvelopeExponential* eg : {m_eg1, m_eg2}) {
        eg->setAttack(0.1f);
        eg->setDecay(0.1f);
        eg->setSustain(1.0f);
        eg->setRelease(0.5f);
    }
    for (auto& ramp : m_mixer)
        ramp.setTimeMs(20);
    m_glide.setTimeMs(0);

    const float note0 = noteToFrequency(0);
    for (ZuOscillator* osc : {&m_osc1, &m_osc2, &m_sub}) {
        osc->setFrequency(note0);
        osc->resetPhase(0.0);
        osc->setFine(0.5f);
        osc->setWaveform(0.0f);
    }
    m_osc1.setOctaves(-3.0f);
    m_osc2.setOctaves(9.0f);
    m_sub.setWaveform(1.0f);
    m_sub.setOctaves(-3.0f);
    m_mixer[0].setTarget(0.5f);
    m_filterEg2 = 0.25f;
}

bool KorvoSynthEngineVoice::isActive(bool gateOnly) const
{
    return gateOnly ? m_gate : isSounding();
}

void KorvoSynthEngineVoice::setNote(bool gate, int note, int velocity, float glideStart,
                                    int heldNotes)
{
    ZuAudioInstrumentVoice::setNote(gate, note, velocity, glideStart, heldNotes);
    if (gate)
        updateKeyFactors();
}

void KorvoSynthEngineVoice::setExpression(int kind, float value)
{
    switch (kind) {
    case PitchExpression:
        ZuAudioInstrumentVoice::setExpression(kind, value);
        // Without portamento the pitch still glides for a millisecond, so
        // that bend steps do not click; the portamento time comes back for
        // the next glide.
        if (!portamento())
            m_glide.setTimeMs(1);
        m_glide.setTarget(value);
        m_glide.setTimeMs(m_glideMs);
        break;
    case PressureExpression:
        m_eg1->setSustain(value);
        break;
    case TimbreExpression:
        m_wheel = value;
        updateWheelOutputs();
        break;
    default:
        break;
    }
}

void KorvoSynthEngineVoice::setSampleRate(int rate)
{
    ZuAudioInstrumentVoice::setSampleRate(rate);
    m_filter.setSampleRate(rate);
    m_osc1.setSampleRate(rate);
    m_osc2.setSampleRate(rate);
    m_sub.setSampleRate(rate);
    m_eg1->setSampleRate(rate);
    m_eg2->setSampleRate(rate);
    for (auto& ramp : m_mixer)
        ramp.setSampleRate(rate);
}

void KorvoSynthEngineVoice::applyParameter(int id, float v, bool currentVoice)
{
    switch (id) {
    case Osc1Waveform: m_osc1.setWaveform(v); break;
    case Osc1Octave:
        m_osc1.setOctave(v);
        updateSubOctave();
        break;
    case Osc1PulseWidth: m_osc1.setPulseWidth(P::pulseWidth(v), currentVoice); break;
    case Osc1PulseWidthModulation: m_pwm = v; break;
    case Osc1Volume: m_mixer[0].setTarget(P::squared(v)); break;
    case Osc2Waveform: m_osc2.setWaveform(v); break;
    case Osc2Octave: m_osc2.setOctave(v); break;
    case Osc2Coarse: m_osc2.setCoarse(v); break;
    case Osc2Fine: m_osc2.setFine(v); break;
    case Osc2Volume: m_mixer[1].setTarget(P::squared(v)); break;
    case Osc2Sync: m_osc2Sync = P::onlyAtOne(v); break;
    case SubWaveform: m_sub.setWaveform(v); break;
    case SubOctave:
        m_subOffset = P::subOffset(v);
        updateSubOctave();
        break;
    case SubVolume: m_mixer[2].setTarget(P::squared(v)); break;
    case NoiseVolume: m_mixer[4].setTarget(P::squared(v)); break;
    case RingVolume: m_mixer[3].setTarget(P::squared(v)); break;
    case PitchSource1Lfo1: setBit(m_pitchSource1, LfoSource, P::isOn(v)); break;
    case PitchSource1Eg1: setBit(m_pitchSource1, EnvelopeSource, P::isOn(v)); break;
    case PitchSource2Lfo2: setBit(m_pitchSource2, LfoSource, P::isOn(v)); break;
    case PitchSource2Eg2: setBit(m_pitchSource2, EnvelopeSource, P::isOn(v)); break;
    case PitchAmount1: m_pitchAmount1 = P::cubed(v); break;
    case PitchAmount2: m_pitchAmount2 = P::cubed(v); break;
    case PitchDestinationOsc1: setBit(m_pitchDestinations, 1, P::isOn(v)); break;
    case PitchDestinationOsc2: setBit(m_pitchDestinations, 2, P::isOn(v)); break;
    case BendDestinationOsc1: m_bendOsc1 = P::isOn(v); break;
    case BendDestinationOsc2: m_bendOsc2 = P::isOn(v); break;
    case BendDestinationFilter: m_bendFilter = P::isOn(v); break;
    case BendRange:
        m_bendRange = P::bendRangeOctaves(v);
        m_bendOctaves = m_bend * m_bendRange;
        updateWheelOutputs();
        updateAfterTouchOutputs();
        break;
    case FilterMode: m_filter.setMode(P::filterMode(v)); break;
    case FilterEg2Lfo2: m_eg2Lfo2Depth = P::squared(v); break;
    case FilterEg2: m_filterEg2 = P::squared(v); break;
    case FilterLfo1: m_filterLfo1 = P::bipolarCubed(v); break;
    case FilterLfo2: m_filterLfo2 = P::bipolarCubed(v); break;
    case FilterOsc2: m_filterOsc2 = P::squared(v); break;
    case FilterKbd:
        m_filterKey = P::bipolar(v);
        updateKeyFactors();
        break;
    case FilterVel: m_filterVelocity = P::bipolar(v); break;
    case AmpLfo1: m_ampLfo1 = P::bipolar(v); break;
    case AmpLfo2: m_ampLfo2 = P::bipolar(v); break;
    case AmpEg1: m_ampEg1 = v; break;
    case AmpEg2: m_ampEg2 = v; break;
    case AmpKbd:
        m_ampKey = P::bipolar(v);
        updateKeyFactors();
        break;
    case AmpVel: m_ampVelocity = P::bipolar(v); break;
    case Eg1Attack: m_eg1->setAttack(v); break;
    case Eg1Decay: m_eg1->setDecay(v); break;
    case Eg1Sustain: m_eg1->setSustain(v); break;
    case Eg1Release: m_eg1->setRelease(v); break;
    case Eg1AttackVel: m_eg1->setAttackVelocity(v); break;
    case Eg1ReleaseVel: m_eg1->setReleaseVelocity(v); break;
    case Eg2Attack: m_eg2->setAttack(v); break;
    case Eg2Decay: m_eg2->setDecay(v); break;
    case Eg2Sustain: m_eg2->setSustain(v); break;
    case Eg2Release: m_eg2->setRelease(v); break;
    case Eg2AttackVel: m_eg2->setAttackVelocity(v); break;
    case Eg2ReleaseVel: m_eg2->setReleaseVelocity(v); break;
    case WheelCutoff: m_wheelDepth[CutoffDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case WheelResonance: m_wheelDepth[ResonanceDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case WheelVibrato: m_wheelDepth[VibratoDestination] = P::vibratoDepth(v); updateWheelOutputs(); break;
    case WheelOscModulation: m_wheelDepth[OscModulationDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case WheelFilterModulation: m_wheelDepth[FilterModulationDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case WheelPitch: m_wheelDepth[PitchDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case TouchCutoff: m_touchDepth[CutoffDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case TouchResonance: m_touchDepth[ResonanceDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case TouchVibrato: m_touchDepth[VibratoDestination] = P::vibratoDepth(v); updateAfterTouchOutputs(); break;
    case TouchOscModulation: m_touchDepth[OscModulationDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case TouchFilterModulation: m_touchDepth[FilterModulationDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case TouchPitch: m_touchDepth[PitchDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case Portamento:
        setPortamentoTime(v);
        m_glideMs = int32_t(std::min(2000.0f, 2000.0f * v));
        break;
    case GlobalTranspose:
        m_transpose = P::transposeOctaves(v);
        m_osc1.setTranspose(m_transpose);
        m_osc2.setTranspose(m_transpose);
        m_sub.setTranspose(m_transpose);
        break;
    case PortamentoSwitch: setPortamento(P::isOn(v)); break;
    case LegatoSwitch: setLegato(P::isOn(v)); break;
    case FilterNoise: m_filterNoise = P::squared(v); break;
    default:
        break;
    }
}

void KorvoSynthEngineVoice::setPitchBend(float bend)
{
    m_bend = bend;
    m_bendOctaves = bend * m_bendRange;
}

void KorvoSynthEngineVoice::setModWheel(float wheel)
{
    m_wheel = wheel;
    updateWheelOutputs();
}

void KorvoSynthEngineVoice::setAfterTouch(float aftertouch)
{
    m_aftertouch = aftertouch;
    updateAfterTouchOutputs();
}

void KorvoSynthEngineVoice::updateSubOctave()
{
    m_sub.setOctaves(float(m_osc1.octave() - m_subOffset));
}

void KorvoSynthEngineVoice::updateKeyFactors()
{
    const float keys = float(m_note - m_referenceNote);
    m_filterKeyFactor = std::exp2(keys * m_filterKey / 12.0f);
    m_ampKeyFactor = std::pow(12.0f, keys * m_ampKey / 48.0f);
    m_filter.setKeyFactor(m_filterKeyFactor);
}

float KorvoSynthEngineVoice::output(const float* depth, float value, int destination) const
{
    switch (destination) {
    case OscModulationDestination:
    case FilterModulationDestination:
        return 4.0f * depth[destination] * value;
    case PitchDestination:
        return (std::exp2(depth[destination] * m_bendRange) - 1.0f) * value;
    default:
        return depth[destination] * value;
    }
}

void KorvoSynthEngineVoice::updateWheelOutputs()
{
    for (int j = 0; j < DestinationCount; ++j)
        m_wheelOut[j] = output(m_wheelDepth, m_wheel, j);
    updateSums();
}

void KorvoSynthEngineVoice::updateAfterTouchOutputs()
{
    for (int j = 0; j < DestinationCount; ++j)
        m_touchOut[j] = output(m_touchDepth, m_aftertouch, j);
    updateSums();
}

void KorvoSynthEngineVoice::updateSums()
{
    for (int j = 0; j < DestinationCount; ++j)
        m_sum[j] = m_wheelOut[j] + m_touchOut[j];
    // Constant between matrix changes, so worked out here rather than per
    // sample, and exactly (no table error: 2^0 is 1).
    m_oscModulationFactor = std::exp2(m_sum[OscModulationDestination]);
    m_filterModulationFactor = std::exp2(m_sum[FilterModulationDestination]);
    m_filter.setResonanceModulation(m_sum[ResonanceDestination]);
}
