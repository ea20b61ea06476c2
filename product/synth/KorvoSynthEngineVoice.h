#pragma once

#include "ZuAudioInstrumentVoice.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuOscillator.h"
#include "ZuParameterRamp.h"
#include "ZuScalarLane.h"

#include <algorithm>
#include <cmath>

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

    // What the voice itself reads every sample, on any lane: one voice
    // (ZuScalarLane) or several side by side. Set by parameter and
    // controller changes; only the last glide value moves while it renders.
    template <class Lane>
    struct State
    {
        using Float = typename Lane::Float;
        using Mask = typename Lane::Mask;

        // The pitch modulation's sources and destinations and the bend's.
        Mask source1Lfo{}, source1Envelope{}, source2Lfo{}, source2Envelope{};
        Mask toOsc1{}, toOsc2{}, bendOsc1{}, bendOsc2{};
        typename Lane::DoubleMask sync{}; // oscillator 1 restarts oscillator 2
        Float pitchAmount1{}, pitchAmount2{}, bendOctaves{}, pwm{};
        Float lastGlide{}; // the glide value the oscillators last took
        // The mod-wheel and aftertouch matrix's sums, and 2^ of the
        // oscillator- and filter-modulation sums.
        Float sum[DestinationCount]{};
        Float oscModulationFactor{}, filterModulationFactor{};
        Float filterEg2{}, eg2Lfo2Depth{}, filterLfo1{}, filterLfo2{}, filterOsc2{};
        Float filterNoise{}, filterVelocity{};
        Float ampLfo1{}, ampLfo2{}, ampEg1{}, ampEg2{}, ampKeyFactor{}, ampVelocity{};
    };

    // Every field of a and b in turn: the one list that copies a voice's
    // own state between lanes and voices.
    template <class A, class B, class Fn>
    static void forEachField(A& a, B& b, Fn fn)
    {
        fn(a.source1Lfo, b.source1Lfo), fn(a.source1Envelope, b.source1Envelope);
        fn(a.source2Lfo, b.source2Lfo), fn(a.source2Envelope, b.source2Envelope);
        fn(a.toOsc1, b.toOsc1), fn(a.toOsc2, b.toOsc2);
        fn(a.bendOsc1, b.bendOsc1), fn(a.bendOsc2, b.bendOsc2), fn(a.sync, b.sync);
        fn(a.pitchAmount1, b.pitchAmount1), fn(a.pitchAmount2, b.pitchAmount2);
        fn(a.bendOctaves, b.bendOctaves), fn(a.pwm, b.pwm), fn(a.lastGlide, b.lastGlide);
        for (int j = 0; j < DestinationCount; ++j)
            fn(a.sum[j], b.sum[j]);
        fn(a.oscModulationFactor, b.oscModulationFactor);
        fn(a.filterModulationFactor, b.filterModulationFactor);
        fn(a.filterEg2, b.filterEg2), fn(a.eg2Lfo2Depth, b.eg2Lfo2Depth);
        fn(a.filterLfo1, b.filterLfo1), fn(a.filterLfo2, b.filterLfo2);
        fn(a.filterOsc2, b.filterOsc2), fn(a.filterNoise, b.filterNoise);
        fn(a.filterVelocity, b.filterVelocity);
        fn(a.ampLfo1, b.ampLfo1), fn(a.ampLfo2, b.ampLfo2), fn(a.ampEg1, b.ampEg1);
        fn(a.ampEg2, b.ampEg2), fn(a.ampKeyFactor, b.ampKeyFactor);
        fn(a.ampVelocity, b.ampVelocity);
    }

    // The states of all of a voice's blocks, on any lane.
    template <class Lane>
    struct Blocks
    {
        State<Lane> voice;
        ZuParameterRamp::State<Lane> glide;
        ZuEnvelopeExponential::State<Lane> eg1, eg2;
        ZuOscillator::State<Lane> osc1, osc2, sub;
        ZuParameterRamp::State<Lane> width1, width2, subWidth; // the oscillators' pulse widths
        ZuFilter::State<Lane> filter;
    };

    // fn(state, block) for every block of the voice and its state in
    // `blocks`: the one list that takes a voice's blocks into lanes and gives
    // them back (each block has snapshot(), restore() and forEachField()).
    template <class B, class Fn>
    void forEachBlock(B& blocks, Fn fn)
    {
        fn(blocks.voice, *this);
        fn(blocks.glide, m_glide);
        fn(blocks.eg1, *m_eg1), fn(blocks.eg2, *m_eg2);
        fn(blocks.osc1, m_osc1), fn(blocks.osc2, m_osc2), fn(blocks.sub, m_sub);
        fn(blocks.width1, m_osc1.pulseWidthRamp());
        fn(blocks.width2, m_osc2.pulseWidthRamp());
        fn(blocks.subWidth, m_sub.pulseWidthRamp());
        fn(blocks.filter, m_filter);
    }

    // The state as a whole, to render it elsewhere and take it back.
    const State<ZuScalarLane>& snapshot() const { return m_state; }
    void restore(const State<ZuScalarLane>& s) { forEachField(m_state, s, copyField); }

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
    // Not sounding, and advanceRamps() would change nothing.
    bool isAtRest() const { return !isSounding() && (m_glide.remaining() | mixerRemaining()) == 0; }
    // Non-zero while a mixer level moves (ramp counts never go below 0).
    int32_t mixerRemaining() const
    {
        return m_mixer[0].remaining() | m_mixer[1].remaining() | m_mixer[2].remaining()
               | m_mixer[3].remaining() | m_mixer[4].remaining();
    }
    // Whether oscillator 2 and the sub can be heard: an oscillator whose
    // every path is closed is stepped but not read.
    bool oscillator2Heard() const
    {
        return audible(m_mixer[1]) || audible(m_mixer[3]) || m_state.filterOsc2 != 0.0f;
    }
    bool subHeard() const { return audible(m_mixer[2]); }
    // The filter's cutoff offset in octaves from the matrix and the bend,
    // set after every sample for the next.
    void updateFilterExponent()
    {
        m_filter.setExponent(m_state.sum[CutoffDestination]
                             + (m_bendFilter ? m_state.bendOctaves : 0.0f));
    }
    // The filter's feedback for the next sample (after the engine's cutoff
    // and resonance were set).
    double filterFeedback() { return m_filter.feedback(); }

    float tick() override { return render(); }
    // The sample, without a virtual call.
    float render() { return amplify(filterStep(renderSource())); }

    // The sample in three steps, so that the engine can run the filters of
    // all sounding voices back to back: their feedback loops then overlap
    // instead of waiting on each other. Per voice the steps run in order.
    // Resting: the glide and the mixer levels stand still (the caller
    // steps no ramps) and the heard oscillators are as given.
    // PitchRests: pitchModulationRests() held when the caller last called
    // settlePitch(), and nothing that moves the pitch has moved since.
    // filterRests: filterModulationRests() holds.
    template <bool Resting = false, bool PitchRests = false>
    inline float renderSource(bool osc2Heard = false, bool subHeard = false,
                              bool filterRests = false);
    // Whether the cutoff modulation takes envelope 2 and the velocity alone:
    // no depth on the LFOs, oscillator 2 or the noise, and none of LFO 2 on
    // the envelope's amount. Their terms are then zeros (every source is
    // finite), which leave the sum as it is but for the sign of a zero, and
    // the cutoff's clamp gives a zero one sign.
    bool filterModulationRests() const
    {
        return m_state.filterLfo1 == 0.0f && m_state.filterLfo2 == 0.0f
               && m_state.filterOsc2 == 0.0f && m_state.filterNoise == 0.0f
               && m_state.eg2Lfo2Depth == 0.0f;
    }
    // Whether the pitch modulation is a zero every sample: no amount on
    // either source and no vibrato (the sources are finite, and so must be
    // the factor they are scaled by).
    bool pitchModulationRests() const
    {
        return m_state.pitchAmount1 == 0.0f && m_state.pitchAmount2 == 0.0f
               && m_state.sum[VibratoDestination] == 0.0f
               && std::isfinite(m_state.oscModulationFactor);
    }
    // The oscillators' offsets while pitchModulationRests(): what every
    // sample's renderSource() would set, set once.
    void settlePitch()
    {
        using L = ZuScalarLane;
        const float d1 = oscillatorOctaves<L>(m_state.toOsc1, 0.0f, m_state.sum[PitchDestination],
                                              m_state.bendOsc1, m_state.bendOctaves);
        const float d2 = oscillatorOctaves<L>(m_state.toOsc2, 0.0f, m_state.sum[PitchDestination],
                                              m_state.bendOsc2, m_state.bendOctaves);
        m_osc1.setModulation(d1);
        m_sub.setModulation(d1);
        m_osc2.setModulation(d2);
    }
    float filterStep(float mix) { return float(m_filter.process(mix)); }
    inline float amplify(float y) const;
    // The same with the cutoff modulation, the LFOs and the envelopes' outputs
    // that renderSource() gave, for a voice whose sources ran ahead, and the
    // filter's feedback while the resonance rests (filterFeedback()).
    float filterStep(float mix, double cutoffModulation, double feedback)
    {
        m_filter.setCutoffModulation(cutoffModulation);
        return float(m_filter.process(mix, feedback));
    }
    inline float amplify(float y, float lfo1, float lfo2, float eg1, float eg2) const;
    // The filter, for a renderer that steps it elsewhere, and what the last
    // renderSource() gave it of oscillator 2.
    ZuFilter& filterForRun() { return m_filter; }
    float lastOscillator2() const { return m_lastOsc2; }
    // amplify() over n frames, each added to its frame's sum.
    inline void amplifyRun(const float* y, const float* lfo1, const float* lfo2, const float* eg1,
                           const float* eg2, float* sum, int n) const;

    // State for tests and the panels.
    const ZuOscillator& oscillator1() const { return m_osc1; }
    const ZuOscillator& oscillator2() const { return m_osc2; }
    const ZuOscillator& subOscillator() const { return m_sub; }
    const ZuFilter& filter() const { return m_filter; }
    const ZuEnvelopeExponential& eg1() const { return *m_eg1; }
    const ZuEnvelopeExponential& eg2() const { return *m_eg2; }
    ZuEnvelopeExponential& eg1() { return *m_eg1; }
    ZuEnvelopeExponential& eg2() { return *m_eg2; }
    const ZuParameterRamp& mixerRamp(int index) const { return m_mixer[index]; }
    int subOffset() const { return m_subOffset; }
    bool osc2Sync() const { return m_state.sync; }
    float bendRange() const { return m_bendRange; }
    float bendOctaves() const { return m_state.bendOctaves; }
    float transpose() const { return m_transpose; }
    float filterKeyFactor() const { return m_filterKeyFactor; }
    float ampKeyFactor() const { return m_state.ampKeyFactor; }
    float velocityFactor() const { return m_state.ampVelocity * m_velocityOffset + 0.5f; }
    float modulationSum(int destination) const { return m_state.sum[destination]; }
    int glideTimeMs() const { return m_glideMs; }

private:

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
    State<ZuScalarLane> m_state = initialState();

    int32_t m_subOffset = 2;
    float m_filterKeyFactor = 1.0f;
    float m_bendRange = 0.0f;
    bool m_bendFilter = false;

    // Mod-wheel and aftertouch matrix: depths and outputs (their sums are
    // in the state).
    float m_wheelDepth[DestinationCount] = {};
    float m_wheelOut[DestinationCount] = {};
    float m_touchDepth[DestinationCount] = {};
    float m_touchOut[DestinationCount] = {};

    float m_filterKey = 0.0f;
    float m_ampKey = 0.0f;
    float m_bend = 0.0f;
    float m_wheel = 0.0f;
    float m_aftertouch = 0.0f;
    float m_transpose = 0.0f;
    float m_lfo1 = 0.0f;
    float m_lfo2 = 0.0f;
    float m_noise = 0.0f;
    float m_lastOsc2 = 0.0f;
    // The portamento time, to restore after an MPE pitch glide.
    int32_t m_glideMs = 0;

    static State<ZuScalarLane> initialState()
    {
        State<ZuScalarLane> s;
        s.oscModulationFactor = 1.0f;
        s.filterModulationFactor = 1.0f;
        s.filterEg2 = 0.25f;
        s.ampKeyFactor = 1.0f;
        return s;
    }
};

// Inlined into the engine's loop over a voice's frames, where it is most of
// the work of the voices one by one.
template <bool Resting, bool PitchRests>
__attribute__((always_inline)) inline float KorvoSynthEngineVoice::renderSource(bool osc2Heard,
                                                                                bool subHeard,
                                                                                bool filterRests)
{
    const float e1 = m_eg1->tick();
    const float e2 = m_eg2->tick();
    const float l1 = m_lfo1;
    const float l2 = m_lfo2;

    // Pitch modulation in octaves.
    using L = ZuScalarLane;
    if (!PitchRests) {
        const float source1 = pitchSource<L>(m_state.source1Lfo, m_state.source1Envelope, l1, e1);
        const float source2 = pitchSource<L>(m_state.source2Lfo, m_state.source2Envelope, l2, e2);
        const float pitch = pitchModulation<L>(source1, m_state.pitchAmount1, source2,
                                               m_state.pitchAmount2, m_state.oscModulationFactor,
                                               m_state.sum[VibratoDestination], l1);
        const float d1 = oscillatorOctaves<L>(m_state.toOsc1, pitch, m_state.sum[PitchDestination],
                                              m_state.bendOsc1, m_state.bendOctaves);
        const float d2 = oscillatorOctaves<L>(m_state.toOsc2, pitch, m_state.sum[PitchDestination],
                                              m_state.bendOsc2, m_state.bendOctaves);
        m_osc1.setModulation(d1);
        m_sub.setModulation(d1);
        m_osc2.setModulation(d2);
    }

    const float g = advance(m_glide);
    if (g != m_state.lastGlide) {
        m_osc1.setFrequency(g);
        m_osc2.setFrequency(g);
        m_sub.setFrequency(g);
        m_state.lastGlide = g;
    }

    // Only a pulse reads the width ramp; other waveforms leave it alone (a
    // switch to the pulse sets the ramp afresh).
    if (m_osc1.waveform() == ZuOscillator::Pulse)
        m_osc1.setPulseWidthModulation(m_state.pwm * l1);

    // An oscillator nobody hears is stepped but not read (the table reads
    // are most of a voice's memory traffic).
    const float o1 = m_osc1.tick();
    if (!Resting) {
        osc2Heard = oscillator2Heard();
        subHeard = this->subHeard();
    }
    const float o2 = osc2Heard ? m_osc2.tick() : m_osc2.skip();
    const float s = subHeard ? m_sub.tick() : m_sub.skip();
    const float ring = o1 * o2;
    m_lastOsc2 = o2;

    if (m_osc1.wrapped()) {
        m_osc1.clearWrapped();
        if (m_state.sync)
            m_osc2.resetPhase(0.0);
    }

    // Mixer levels: read once while no level moves (the usual case).
    const bool mixerAtRest = Resting || mixerRemaining() == 0;
    const float mix =
        mixerAtRest ? o1 * m_mixer[0].value() + o2 * m_mixer[1].value() + s * m_mixer[2].value()
                          + ring * m_mixer[3].value() + m_noise * m_mixer[4].value()
                    : o1 * advance(m_mixer[0]) + o2 * advance(m_mixer[1]) + s * advance(m_mixer[2])
                          + ring * advance(m_mixer[3]) + m_noise * advance(m_mixer[4]);

    if (filterRests) {
        const float eg2Amount = envelopeAmount<L>(m_state.filterEg2, 0.0f, 0.0f);
        m_filter.setCutoffModulation(m_state.filterModulationFactor * (e2 * eg2Amount)
                                     + m_state.filterVelocity * m_velocityOffset);
    } else {
        const float eg2Amount = envelopeAmount<L>(m_state.filterEg2, l2, m_state.eg2Lfo2Depth);
        m_filter.setCutoffModulation(cutoffModulation<L>(
            m_state.filterModulationFactor, l1, m_state.filterLfo1, l2, m_state.filterLfo2, o2,
            m_state.filterOsc2, m_noise, m_state.filterNoise, e2, eg2Amount,
            m_state.filterVelocity, m_velocityOffset));
    }
    updateFilterExponent();
    return mix;
}

inline float KorvoSynthEngineVoice::amplify(float y) const
{
    return amplify(y, m_lfo1, m_lfo2, m_eg1->output(), m_eg2->output());
}

inline void KorvoSynthEngineVoice::amplifyRun(const float* __restrict y,
                                              const float* __restrict lfo1,
                                              const float* __restrict lfo2,
                                              const float* __restrict eg1,
                                              const float* __restrict eg2,
                                              float* __restrict sum, int n) const
{
    // The depths in locals: the frames then run in vector registers.
    const State<ZuScalarLane> s = m_state;
    const float velocity = m_velocityOffset;
    for (int j = 0; j < n; ++j)
        sum[j] += amplifier<ZuScalarLane>(y[j], lfo1[j], s.ampLfo1, lfo2[j], s.ampLfo2, eg1[j],
                                          s.ampEg1, eg2[j], s.ampEg2, s.ampKeyFactor,
                                          s.ampVelocity, velocity);
}

inline float KorvoSynthEngineVoice::amplify(float y, float lfo1, float lfo2, float eg1,
                                            float eg2) const
{
    return amplifier<ZuScalarLane>(y, lfo1, m_state.ampLfo1, lfo2, m_state.ampLfo2, eg1,
                                   m_state.ampEg1, eg2, m_state.ampEg2, m_state.ampKeyFactor,
                                   m_state.ampVelocity, m_velocityOffset);
}
