#pragma once

#include "ZuFilter.h"

#include <cstdint>

class KorvoSynthEngineVoice;
class ZuEnvelopeExponential;
class ZuExp2Table;
class ZuOscillator;
class ZuParameterRamp;

// The sounding voices side by side, one vector lane each. Between note
// events and parameter changes the engine renders its voices here, through
// the same per-sample kernels as KorvoSynthEngineVoice (run on an AVX2 lane
// of eight instead of ZuScalarLane), so the output is the same sample for
// sample, but eight voices per instruction.
//
// acquire() copies the voices' per-sample state into the lanes, release()
// writes it back; between the two the lanes hold the truth and the voices
// must not be touched, so the engine releases before a note, a parameter
// change and at the end of every block. Audio thread only.
class KorvoSynthVoiceLanes
{
public:
    static constexpr int kLanes = 8;

    typedef float F8 __attribute__((vector_size(32)));
    typedef double D8 __attribute__((vector_size(64)));
    typedef int32_t I8 __attribute__((vector_size(32)));
    typedef int64_t L8 __attribute__((vector_size(64)));

    // Takes the sounding voices among the first `count`; the engine's
    // filter cutoff and resonance ramps step once for each of them, in
    // voice order, every sample. False, and nothing held, while a voice is
    // in a state that only the voice renders: a moving mixer level, a
    // curved ramp, a silent voice still gliding, filters in different
    // modes. Held lanes stay held while they fit.
    bool acquire(KorvoSynthEngineVoice* const* voices, int count, ZuParameterRamp* cutoff,
                 ZuParameterRamp* resonance);
    // Whether acquire() may take voices at all: needs AVX2 (and is off for
    // tests that render the voices one by one).
    void setEnabled(bool on) { m_enabled = on && supported(); }
    bool isEnabled() const { return m_enabled; }
    void release();
    // Frames rendered here so far.
    uint64_t frames() const { return m_frames; }

    // One sample of every lane; returns the amplified outputs summed in
    // voice order.
    float render(float lfo1, float lfo2, float noise);

private:
    // A linear ZuParameterRamp.
    struct Ramp {
        F8 current, target, step, start, range;
        I8 remaining, time;
    };
    struct Envelope {
        D8 y, a;
        D8 input;   // what the state steers towards
        L8 running; // not idle, for the doubles
        F8 out, sustain;
        I8 state, active;
        ZuEnvelopeExponential* object[kLanes];
    };
    struct Oscillator {
        D8 phase, increment;
        L8 wrapped;
        F8 frequency, base, modulation, transpose, octave, coarse, fine;
        I8 band, pulse;
        I8 table; // offset of the band's table from the first one
        Ramp pw; // the pulse width
        F8 width, pwmInput;
        I8 retargeted; // the width target was set while held
        int waveform[kLanes];
        ZuOscillator* object[kLanes];
    };

    static bool supported();
    void loadEnvelope(Envelope& e, int k, ZuEnvelopeExponential* eg);
    void storeEnvelope(const Envelope& e, int k);
    void loadOscillator(Oscillator& o, int k, ZuOscillator* osc);
    void storeOscillator(const Oscillator& o, int k);
    void setInput(Envelope& e, int k);
    void tickEnvelope(Envelope& e);
    void setModulation(Oscillator& o, F8 octaves, I8 glideMoved, F8 g);
    static void tickRamp(Ramp& r, I8 on);
    static void loadRamp(Ramp& r, int k, const ZuParameterRamp& ramp);
    static void storeRamp(const Ramp& r, int k, ZuParameterRamp& ramp);
    F8 read(Oscillator& o, I8 heard);

    const float* m_tables = nullptr; // the first wavetable
    ZuParameterRamp* m_cutoffRamp = nullptr;
    ZuParameterRamp* m_resonanceRamp = nullptr;
    bool m_settle = false; // the ramps moved last sample: hand every lane the end value
    bool m_enabled = supported();
    bool m_held = false;
    uint64_t m_frames = 0;
    int m_count = 0; // voices looked at
    int m_lanes = 0; // of them sounding, in voice order
    KorvoSynthEngineVoice* m_voice[kLanes] = {};
    const ZuExp2Table* m_exp2 = nullptr;
    int m_filterMode = 0;

    // Every lane's values; lanes past m_lanes stay zero, which keeps them
    // at rest.
    struct State {
        Envelope eg1, eg2;
        Oscillator osc1, osc2, sub;

        // The voice's own values (read only while held, but for the glide).
        I8 source1Lfo, source1Env, source2Lfo, source2Env;
        I8 toOsc1, toOsc2, bendOsc1, bendOsc2, osc2Heard, subHeard, live;
        L8 sync;
        F8 pitchAmount1, pitchAmount2, oscModulationFactor, vibrato, pitchSum;
        F8 bendOctaves, pwm, mixer[5], lastGlide;
        Ramp glide;
        F8 filterEg2, eg2Lfo2Depth, filterModulationFactor, filterLfo1, filterLfo2;
        F8 filterOsc2, filterNoise, filterVelocity, velocityOffset;
        F8 ampLfo1, ampLfo2, ampEg1, ampEg2, ampKeyFactor, ampVelocity;

        // The voice filter.
        D8 cutoff, cutoffModulation, exponentFactor, keyFactor, span, minCoefficient;
        D8 c;
        ZuFilter::Poles<D8> poles;
    };
    State m;
    bool m_lost = false; // a lane went silent: take the voices afresh
};
