#pragma once

#include "ZuAudioInstrumentVoice.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuOscillator.h"
#include "ZuParameterRamp.h"

#include <algorithm>

// A ramp's next value; a ramp at rest keeps its value, so the call is saved.
inline float advance(ZuParameterRamp& ramp)
{
    return ramp.isRamping() ? ramp.tick() : ramp.value();
}

// Whether the ramp's next value can be other than 0.
inline bool audible(const ZuParameterRamp& ramp)
{
    return ramp.isRamping() || ramp.value() != 0.0f;
}

// One voice of the synthesizer: oscillators 1 and 2, a sub oscillator, ring
// modulator and noise into a five-channel mixer, the voice filter with its
// modulation sum, two envelopes and the amplifier.
//
// Threads: tick(), advanceRamps() and every setter below run on the audio
// thread (the engine hands parameter and controller changes over from the
// other threads and applies them between samples). setNote() and
// setExpression() come from the instrument under its note lock, which the
// audio thread holds while it renders.
class KorvoSynthEngineVoice final : public ZuAudioInstrumentVoice
{
    Q_OBJECT

public:
    // Destinations of the mod-wheel and aftertouch matrix.
    enum Destination {
        CutoffDestination = 0,
        ResonanceDestination = 1,
        Lfo2RateDestination = 2, // the engine's; stays 0 here
        VibratoDestination = 3,
        OscModulationDestination = 4,
        FilterModulationDestination = 5,
        PitchDestination = 6,
        DestinationCount = 7
    };

    explicit KorvoSynthEngineVoice(QObject* parent = nullptr);

    bool isActive(bool gateOnly) const override;
    void setNote(bool gate, int note, int velocity, float glideStart, int heldNotes) override;
    void setExpression(int kind, float value) override;
    void setSampleRate(int rate) override;

    // One voice parameter (ids marked for the voices in the parameter table);
    // other ids are ignored. The current voice ramps to a new pulse width,
    // the others jump.
    void applyParameter(int id, float v, bool currentVoice);

    // Controller inputs from the engine.
    void setPitchBend(float bend);
    void setModWheel(float wheel);
    void setAfterTouch(float aftertouch);

    // Inputs written by the engine before each tick.
    void setInputs(float lfo1, float lfo2, float noise)
    {
        m_lfo1 = lfo1;
        m_lfo2 = lfo2;
        m_noise = noise;
    }
    void setFilterCutoff(float cutoff) { m_filter.setCutoff(cutoff); }
    void setFilterResonance(float resonance) { m_filter.setResonance(resonance); }

    // Glide and mixer ramps, once per sample for every voice.
    void advanceRamps()
    {
        // Mostly all at rest: one test for six.
        if ((m_glide.remaining() | mixerRemaining()) == 0)
            return;
        advance(m_glide);
        for (auto& ramp : m_mixer)
            advance(ramp);
    }

    bool isSounding() const { return m_eg1->isActive() || m_eg2->isActive(); }

    float tick() override { return render(); }
    // The sample, without a virtual call.
    float render() { return amplify(filterStep(renderSource())); }

    // The sample in three steps, so that the engine can run the filters of
    // all sounding voices back to back: their feedback loops then overlap
    // instead of waiting on each other. Per voice the steps run in order.
    inline float renderSource();
    float filterStep(float mix) { return float(m_filter.process(mix)); }
    inline float amplify(float y) const;

    // State for tests and the panels.
    const ZuOscillator& oscillator1() const { return m_osc1; }
    const ZuOscillator& oscillator2() const { return m_osc2; }
    const ZuOscillator& subOscillator() const { return m_sub; }
    const ZuFilter& filter() const { return m_filter; }
    const ZuEnvelopeExponential& eg1() const { return *m_eg1; }
    const ZuEnvelopeExponential& eg2() const { return *m_eg2; }
    const ZuParameterRamp& mixerRamp(int index) const { return m_mixer[index]; }
    int subOffset() const { return m_subOffset; }
    bool osc2Sync() const { return m_osc2Sync != 0; }
    float bendRange() const { return m_bendRange; }
    float bendOctaves() const { return m_bendOctaves; }
    float transpose() const { return m_transpose; }
    float filterKeyFactor() const { return m_filterKeyFactor; }
    float ampKeyFactor() const { return m_ampKeyFactor; }
    float velocityFactor() const { return m_ampVelocity * m_velocityOffset + 0.5f; }
    float modulationSum(int destination) const { return m_sum[destination]; }
    int glideTimeMs() const { return m_glideMs; }

private:
    friend class KorvoSynthVoiceLanes;

    enum Source { LfoSource = 1, EnvelopeSource = 2 };

    // Pitch offsets beyond this many octaves all land on the oscillator's
    // 20 Hz or 20 kHz limit; holding them here keeps the exponent finite and
    // in range.
    static float limitOctaves(float octaves)
    {
        constexpr float kMaxPitchOctaves = 24.0f;
        octaves = octaves > -kMaxPitchOctaves ? octaves : -kMaxPitchOctaves; // NaN -> low end
        return octaves < kMaxPitchOctaves ? octaves : kMaxPitchOctaves;
    }

    // Non-zero while a mixer level moves (ramp counts never go below 0).
    int32_t mixerRemaining() const
    {
        return m_mixer[0].remaining() | m_mixer[1].remaining() | m_mixer[2].remaining()
               | m_mixer[3].remaining() | m_mixer[4].remaining();
    }

    void updateSubOctave();
    void updateKeyFactors();
    void updateWheelOutputs();
    void updateAfterTouchOutputs();
    void updateSums();
    float output(const float* depth, float value, int destination) const;

    ZuOscillator m_sub;
    ZuOscillator m_osc1;
    ZuOscillator m_osc2;
    ZuFilter m_filter;
    ZuEnvelopeExponential* m_eg1 = nullptr; // owned by the base
    ZuEnvelopeExponential* m_eg2 = nullptr;
    // Oscillator 1, oscillator 2, sub, ring, noise.
    ZuParameterRamp m_mixer[5];

    int32_t m_osc2Sync = 0;
    int32_t m_subOffset = 2;
    float m_filterKeyFactor = 1.0f;
    float m_ampKeyFactor = 1.0f;
    float m_eg2Lfo2Depth = 0.0f;
    float m_pwm = 0.0f;
    int32_t m_pitchSource1 = 0;
    int32_t m_pitchSource2 = 0;
    float m_pitchAmount1 = 0.0f;
    float m_pitchAmount2 = 0.0f;
    float m_bendRange = 0.0f;
    bool m_bendOsc1 = false;
    bool m_bendOsc2 = false;
    bool m_bendFilter = false;

    // Mod-wheel and aftertouch matrix: depths, outputs and their sums; 2^ of
    // the oscillator- and filter-modulation sums is kept with them.
    float m_wheelDepth[DestinationCount] = {};
    float m_wheelOut[DestinationCount] = {};
    float m_touchDepth[DestinationCount] = {};
    float m_touchOut[DestinationCount] = {};
    float m_sum[DestinationCount] = {};
    float m_oscModulationFactor = 1.0f;
    float m_filterModulationFactor = 1.0f;

    int32_t m_pitchDestinations = 0;
    float m_filterEg2 = 0.25f;
    float m_filterLfo1 = 0.0f;
    float m_filterLfo2 = 0.0f;
    float m_filterOsc2 = 0.0f;
    float m_filterNoise = 0.0f;
    float m_filterKey = 0.0f;
    float m_filterVelocity = 0.0f;
    float m_ampLfo1 = 0.0f;
    float m_ampLfo2 = 0.0f;
    float m_ampEg1 = 0.0f;
    float m_ampEg2 = 0.0f;
    float m_ampKey = 0.0f;
    float m_ampVelocity = 0.0f;
    float m_bend = 0.0f;
    float m_bendOctaves = 0.0f;
    float m_wheel = 0.0f;
    float m_aftertouch = 0.0f;
    float m_transpose = 0.0f;
    float m_lfo1 = 0.0f;
    float m_lfo2 = 0.0f;
    float m_noise = 0.0f;
    float m_lastGlide = 0.0f;
    // The portamento time, to restore after an MPE pitch glide.
    int32_t m_glideMs = 0;
};

inline float KorvoSynthEngineVoice::renderSource()
{
    const float e1 = m_eg1->tick();
    const float e2 = m_eg2->tick();
    const float l1 = m_lfo1;
    const float l2 = m_lfo2;

    // Pitch modulation in octaves.
    float source1 = 0.0f;
    if (m_pitchSource1 & LfoSource)
        source1 += l1;
    if (m_pitchSource1 & EnvelopeSource)
        source1 += 4.0f * e1;
    float source2 = 0.0f;
    if (m_pitchSource2 & LfoSource)
        source2 += l2;
    if (m_pitchSource2 & EnvelopeSource)
        source2 += 4.0f * e2;
    const float P = m_oscModulationFactor;
    const float pitch = source1 * m_pitchAmount1 * P + source2 * m_pitchAmount2 * P
                        + m_sum[VibratoDestination] * l1;
    float d1 = (m_pitchDestinations & 1) ? pitch : 0.0f;
    float d2 = (m_pitchDestinations & 2) ? pitch : 0.0f;
    d1 += m_sum[PitchDestination];
    d2 += m_sum[PitchDestination];
    if (m_bendOsc1)
        d1 += m_bendOctaves;
    if (m_bendOsc2)
        d2 += m_bendOctaves;
    d1 = limitOctaves(d1);
    d2 = limitOctaves(d2);
    m_osc1.setModulation(d1);
    m_sub.setModulation(d1);
    m_osc2.setModulation(d2);

    const float g = advance(m_glide);
    if (g != m_lastGlide) {
        m_osc1.setFrequency(g);
        m_osc2.setFrequency(g);
        m_sub.setFrequency(g);
        m_lastGlide = g;
    }

    // Only a pulse reads the width ramp; other waveforms leave it alone (a
    // switch to the pulse sets the ramp afresh).
    if (m_osc1.waveform() == ZuOscillator::Pulse)
        m_osc1.setPulseWidthModulation(m_pwm * l1);

    // An oscillator whose every path is closed is stepped but not read (the
    // table reads are most of a voice's memory traffic).
    const float o1 = m_osc1.tick();
    const bool o2Heard = audible(m_mixer[1]) || audible(m_mixer[3]) || m_filterOsc2 != 0.0f;
    const float o2 = o2Heard ? m_osc2.tick() : m_osc2.skip();
    const float s = audible(m_mixer[2]) ? m_sub.tick() : m_sub.skip();
    const float ring = o1 * o2;

    if (m_osc1.wrapped()) {
        m_osc1.clearWrapped();
        if (m_osc2Sync)
            m_osc2.resetPhase(0.0);
    }

    // Mixer levels: read once while no level moves (the usual case).
    const bool mixerAtRest = mixerRemaining() == 0;
    const float mix =
        mixerAtRest ? o1 * m_mixer[0].value() + o2 * m_mixer[1].value() + s * m_mixer[2].value()
                          + ring * m_mixer[3].value() + m_noise * m_mixer[4].value()
                    : o1 * advance(m_mixer[0]) + o2 * advance(m_mixer[1]) + s * advance(m_mixer[2])
                          + ring * advance(m_mixer[3]) + m_noise * advance(m_mixer[4]);

    const float eg2Amount = std::clamp(m_filterEg2 + l2 * m_eg2Lfo2Depth, -1.0f, 1.0f);
    const float cutoffModulation =
        m_filterModulationFactor
            * (l1 * m_filterLfo1 + l2 * m_filterLfo2 + o2 * m_filterOsc2 + m_noise * m_filterNoise
               + e2 * eg2Amount)
        + m_filterVelocity * m_velocityOffset;
    m_filter.setCutoffModulation(cutoffModulation);
    m_filter.setExponent(m_sum[CutoffDestination] + (m_bendFilter ? m_bendOctaves : 0.0f));
    return mix;
}

inline float KorvoSynthEngineVoice::amplify(float y) const
{
    const float e1 = m_eg1->output();
    const float e2 = m_eg2->output();
    const float l1 = m_lfo1;
    const float l2 = m_lfo2;
    return (1.0f + m_ampLfo1 * l1) * y * (1.0f + m_ampLfo2 * l2) * (m_ampEg1 * e1 + m_ampEg2 * e2)
           * m_ampKeyFactor * (m_ampVelocity * m_velocityOffset + 0.5f);
}
