#include "KorvoSynthEngineVoice.h"

#include "KorvoSynthEngine.h"
#include "KorvoSynthParameters.h"
#include "ZuMusic.h"

#include <algorithm>
#include <cmath>

namespace P = KorvoSynthParameters;
using E = KorvoSynthEngine;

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
    m_state.filterEg2 = 0.25f;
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
    case E::Osc1Waveform: m_osc1.setWaveform(v); break;
    case E::Osc1Octave:
        m_osc1.setOctave(v);
        updateSubOctave();
        break;
    case E::Osc1PulseWidth: m_osc1.setPulseWidth(P::pulseWidth(v), currentVoice); break;
    case E::Osc1PulseWidthModulation: m_state.pwm = v; break;
    case E::Osc1Volume: m_mixer[0].setTarget(P::squared(v)); break;
    case E::Osc2Waveform: m_osc2.setWaveform(v); break;
    case E::Osc2Octave: m_osc2.setOctave(v); break;
    case E::Osc2Coarse: m_osc2.setCoarse(v); break;
    case E::Osc2Fine: m_osc2.setFine(v); break;
    case E::Osc2Volume: m_mixer[1].setTarget(P::squared(v)); break;
    case E::Osc2Sync: m_state.sync = P::onlyAtOne(v) != 0; break;
    case E::SubWaveform: m_sub.setWaveform(v); break;
    case E::SubOctave:
        m_subOffset = P::subOffset(v);
        updateSubOctave();
        break;
    case E::SubVolume: m_mixer[2].setTarget(P::squared(v)); break;
    case E::NoiseVolume: m_mixer[4].setTarget(P::squared(v)); break;
    case E::RingVolume: m_mixer[3].setTarget(P::squared(v)); break;
    case E::PitchModulationSource1Lfo1: m_state.source1Lfo = P::isOn(v); break;
    case E::PitchModulationSource1Eg1: m_state.source1Envelope = P::isOn(v); break;
    case E::PitchModulationSource2Lfo2: m_state.source2Lfo = P::isOn(v); break;
    case E::PitchModulationSource2Eg2: m_state.source2Envelope = P::isOn(v); break;
    case E::PitchModulationAmount1: m_state.pitchAmount1 = P::cubed(v); break;
    case E::PitchModulationAmount2: m_state.pitchAmount2 = P::cubed(v); break;
    case E::PitchModulationDestinationOsc1: m_state.toOsc1 = P::isOn(v); break;
    case E::PitchModulationDestinationOsc2: m_state.toOsc2 = P::isOn(v); break;
    case E::PitchBendDestinationOsc1: m_state.bendOsc1 = P::isOn(v); break;
    case E::PitchBendDestinationOsc2: m_state.bendOsc2 = P::isOn(v); break;
    case E::PitchBendDestinationFilter: m_bendFilter = P::isOn(v); break;
    case E::PitchBendRange:
        m_bendRange = P::bendRangeOctaves(v);
        m_state.bendOctaves = m_bend * m_bendRange;
        updateWheelOutputs();
        updateAfterTouchOutputs();
        break;
    case E::FilterMode: m_filter.setMode(P::filterMode(v)); break;
    case E::FilterEg2Lfo2: m_state.eg2Lfo2Depth = P::squared(v); break;
    case E::FilterModulationEg2: m_state.filterEg2 = P::squared(v); break;
    case E::FilterModulationLfo1: m_state.filterLfo1 = P::bipolarCubed(v); break;
    case E::FilterModulationLfo2: m_state.filterLfo2 = P::bipolarCubed(v); break;
    case E::FilterModulationOsc2: m_state.filterOsc2 = P::squared(v); break;
    case E::FilterModulationKbd:
        m_filterKey = P::bipolar(v);
        updateKeyFactors();
        break;
    case E::FilterModulationVel: m_state.filterVelocity = P::bipolar(v); break;
    case E::AmpModulationLfo1: m_state.ampLfo1 = P::bipolar(v); break;
    case E::AmpModulationLfo2: m_state.ampLfo2 = P::bipolar(v); break;
    case E::AmpModulationEg1: m_state.ampEg1 = v; break;
    case E::AmpModulationEg2: m_state.ampEg2 = v; break;
    case E::AmpModulationKbd:
        m_ampKey = P::bipolar(v);
        updateKeyFactors();
        break;
    case E::AmpModulationVel: m_state.ampVelocity = P::bipolar(v); break;
    case E::Eg1Attack: m_eg1->setAttack(v); break;
    case E::Eg1Decay: m_eg1->setDecay(v); break;
    case E::Eg1Sustain: m_eg1->setSustain(v); break;
    case E::Eg1Release: m_eg1->setRelease(v); break;
    case E::Eg1AttackVel: m_eg1->setAttackVelocity(v); break;
    case E::Eg1ReleaseVel: m_eg1->setReleaseVelocity(v); break;
    case E::Eg2Attack: m_eg2->setAttack(v); break;
    case E::Eg2Decay: m_eg2->setDecay(v); break;
    case E::Eg2Sustain: m_eg2->setSustain(v); break;
    case E::Eg2Release: m_eg2->setRelease(v); break;
    case E::Eg2AttackVel: m_eg2->setAttackVelocity(v); break;
    case E::Eg2ReleaseVel: m_eg2->setReleaseVelocity(v); break;
    case E::ModWheelFilterCutoff: m_wheelDepth[CutoffDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case E::ModWheelFilterResonance: m_wheelDepth[ResonanceDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case E::ModWheelVibratoLfo1: m_wheelDepth[VibratoDestination] = P::vibratoDepth(v); updateWheelOutputs(); break;
    case E::ModWheelOscModulation: m_wheelDepth[OscModulationDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case E::ModWheelFilterModulation: m_wheelDepth[FilterModulationDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case E::ModWheelPitchModulation: m_wheelDepth[PitchDestination] = P::bipolar(v); updateWheelOutputs(); break;
    case E::AfterTouchFilterCutoff: m_touchDepth[CutoffDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case E::AfterTouchFilterResonance: m_touchDepth[ResonanceDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case E::AfterTouchVibratoLfo1: m_touchDepth[VibratoDestination] = P::vibratoDepth(v); updateAfterTouchOutputs(); break;
    case E::AfterTouchOscModulation: m_touchDepth[OscModulationDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case E::AfterTouchFilterModulation: m_touchDepth[FilterModulationDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case E::AfterTouchPitchModulation: m_touchDepth[PitchDestination] = P::bipolar(v); updateAfterTouchOutputs(); break;
    case E::Portamento:
        setPortamentoTime(v);
        m_glideMs = int32_t(std::min(2000.0f, 2000.0f * v));
        break;
    case E::GlobalTranspose:
        m_transpose = P::transposeOctaves(v);
        m_osc1.setTranspose(m_transpose);
        m_osc2.setTranspose(m_transpose);
        m_sub.setTranspose(m_transpose);
        break;
    case E::PortamentoSwitch: setPortamento(P::isOn(v)); break;
    case E::LegatoSwitch: setLegato(P::isOn(v)); break;
    case E::FilterModulationNoise: m_state.filterNoise = P::squared(v); break;
    default:
        break;
    }
}

void KorvoSynthEngineVoice::setPitchBend(float bend)
{
    m_bend = bend;
    m_state.bendOctaves = bend * m_bendRange;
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
    m_state.ampKeyFactor = std::pow(12.0f, keys * m_ampKey / 48.0f);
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
        m_state.sum[j] = m_wheelOut[j] + m_touchOut[j];
    // Constant between matrix changes, so worked out here rather than per
    // sample, and exactly (no table error: 2^0 is 1).
    m_state.oscModulationFactor = std::exp2(m_state.sum[OscModulationDestination]);
    m_state.filterModulationFactor = std::exp2(m_state.sum[FilterModulationDestination]);
    m_filter.setResonanceModulation(m_state.sum[ResonanceDestination]);
}
