#pragma once

#include "ZuAudioInstrumentVoice.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuOscillator.h"
#include "ZuParameterRamp.h"

// A ramp's next value; a ramp at rest keeps its value, so the call is saved.
inline float advance(ZuParameterRamp& ramp)
{
    return ramp.isRamping() ? ramp.tick() : ramp.value();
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
        advance(m_glide);
        for (auto& ramp : m_mixer)
            advance(ramp);
    }

    bool isSounding() const { return m_eg1->isActive() || m_eg2->isActive(); }

    float tick() override { return render(); }
    // The sample, without a virtual call.
    float render();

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
    enum Source { LfoSource = 1, EnvelopeSource = 2 };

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
