#pragma once

#include "ZuAudioInstrumentVoice.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuOscillator.h"
#include "ZuParameterRamp.h"
#include "ZuScalarLane.h"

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

    // Pitch offsets beyond this many octaves all land on the oscillators'
    // frequency limits; holding them here keeps the exponent finite and in
    // range.
    static constexpr float kMaxPitchOctaves = 24.0f;
    // The envelopes' share of the pitch modulation sources, in octaves.
    static constexpr float kEnvelopePitchOctaves = 4.0f;

    // The per-sample arithmetic of a voice on any lane: the voice renders
    // through these with the scalar lane, KorvoSynthVoiceLanes eight voices
    // at a time.
    template <class Lane>
    static typename Lane::Float limitOctaves(typename Lane::Float octaves)
    {
        octaves = octaves > -kMaxPitchOctaves ? octaves : -kMaxPitchOctaves; // NaN -> low end
        return octaves < kMaxPitchOctaves ? octaves : kMaxPitchOctaves;
    }
    // A pitch modulation source: the LFO, the envelope, both or neither.
    template <class Lane>
    static typename Lane::Float pitchSource(typename Lane::Mask lfoOn, typename Lane::Mask envelopeOn,
                                            typename Lane::Float lfo, typename Lane::Float envelope)
    {
        typename Lane::Float source{};
        source = lfoOn ? source + lfo : source;
        return envelopeOn ? source + kEnvelopePitchOctaves * envelope : source;
    }
    // The modulation both oscillators may take, in octaves.
    template <class Lane>
    static typename Lane::Float pitchModulation(typename Lane::Float source1, typename Lane::Float amount1,
                                                typename Lane::Float source2, typename Lane::Float amount2,
                                                typename Lane::Float factor, typename Lane::Float vibrato,
                                                typename Lane::Float lfo1)
    {
        return source1 * amount1 * factor + source2 * amount2 * factor + vibrato * lfo1;
    }
    // One oscillator's offset in octaves: the modulation where it goes there,
    // the matrix's pitch and the bend where it goes there, held in range.
    template <class Lane>
    static typename Lane::Float oscillatorOctaves(typename Lane::Mask modulated,
                                                  typename Lane::Float modulation,
                                                  typename Lane::Float matrixPitch,
                                                  typename Lane::Mask bent,
                                                  typename Lane::Float bendOctaves)
    {
        typename Lane::Float d = modulated ? modulation : typename Lane::Float{};
        d += matrixPitch;
        d = bent ? d + bendOctaves : d;
        return limitOctaves<Lane>(d);
    }
    // The filter's envelope amount, moved by LFO 2, within -1..1 (NaN
    // passing through as std::clamp lets it).
    template <class Lane>
    static typename Lane::Float envelopeAmount(typename Lane::Float amount, typename Lane::Float lfo2,
                                               typename Lane::Float depth)
    {
        const typename Lane::Float v = amount + lfo2 * depth;
        return v < -1.0f ? -1.0f : (1.0f < v ? 1.0f : v);
    }
    // The filter's cutoff modulation from the LFOs, oscillator 2, the noise,
    // envelope 2 and the velocity.
    template <class Lane>
    static typename Lane::Float cutoffModulation(
        typename Lane::Float factor, typename Lane::Float lfo1, typename Lane::Float depthLfo1,
        typename Lane::Float lfo2, typename Lane::Float depthLfo2, typename Lane::Float osc2,
        typename Lane::Float depthOsc2, typename Lane::Float noise, typename Lane::Float depthNoise,
        typename Lane::Float eg2, typename Lane::Float eg2Amount, typename Lane::Float depthVelocity,
        typename Lane::Float velocity)
    {
        return factor * (lfo1 * depthLfo1 + lfo2 * depthLfo2 + osc2 * depthOsc2 + noise * depthNoise
                         + eg2 * eg2Amount)
               + depthVelocity * velocity;
    }
    // The amplifier: the filtered signal y under the LFOs, the envelopes,
    // the key and the velocity.
    template <class Lane>
    static typename Lane::Float amplifier(typename Lane::Float y, typename Lane::Float lfo1,
                                          typename Lane::Float depthLfo1, typename Lane::Float lfo2,
                                          typename Lane::Float depthLfo2, typename Lane::Float eg1,
                                          typename Lane::Float depthEg1, typename Lane::Float eg2,
                                          typename Lane::Float depthEg2, typename Lane::Float keyFactor,
                                          typename Lane::Float depthVelocity,
                                          typename Lane::Float velocity)
    {
        return (1.0f + depthLfo1 * lfo1) * y * (1.0f + depthLfo2 * lfo2)
               * (depthEg1 * eg1 + depthEg2 * eg2) * keyFactor * (depthVelocity * velocity + 0.5f);
    }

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
    using L = ZuScalarLane;
    const float source1 = pitchSource<L>(m_pitchSource1 & LfoSource, m_pitchSource1 & EnvelopeSource, l1, e1);
    const float source2 = pitchSource<L>(m_pitchSource2 & LfoSource, m_pitchSource2 & EnvelopeSource, l2, e2);
    const float pitch = pitchModulation<L>(source1, m_pitchAmount1, source2, m_pitchAmount2,
                                           m_oscModulationFactor, m_sum[VibratoDestination], l1);
    const float d1 = oscillatorOctaves<L>(m_pitchDestinations & 1, pitch, m_sum[PitchDestination],
                                          m_bendOsc1, m_bendOctaves);
    const float d2 = oscillatorOctaves<L>(m_pitchDestinations & 2, pitch, m_sum[PitchDestination],
                                          m_bendOsc2, m_bendOctaves);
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

    const float eg2Amount = envelopeAmount<L>(m_filterEg2, l2, m_eg2Lfo2Depth);
    m_filter.setCutoffModulation(cutoffModulation<L>(
        m_filterModulationFactor, l1, m_filterLfo1, l2, m_filterLfo2, o2, m_filterOsc2, m_noise,
        m_filterNoise, e2, eg2Amount, m_filterVelocity, m_velocityOffset));
    m_filter.setExponent(m_sum[CutoffDestination] + (m_bendFilter ? m_bendOctaves : 0.0f));
    return mix;
}

inline float KorvoSynthEngineVoice::amplify(float y) const
{
    return amplifier<ZuScalarLane>(y, m_lfo1, m_ampLfo1, m_lfo2, m_ampLfo2, m_eg1->output(), m_ampEg1,
                                   m_eg2->output(), m_ampEg2, m_ampKeyFactor, m_ampVelocity,
                                   m_velocityOffset);
}
