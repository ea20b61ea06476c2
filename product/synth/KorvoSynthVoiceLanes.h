#pragma once

#include "KorvoSynthEngineVoice.h"
#include "ZuAudioGenerator.h"
#include "ZuProcessor.h"

#include <cstdint>

class ZuExp2Table;
class ZuParameterRamp;

// The sounding voices side by side, one vector lane each. Between note
// events and parameter changes the engine renders its voices here, through
// the same per-sample kernels as KorvoSynthEngineVoice (run on an AVX2 lane
// of eight instead of ZuScalarLane), so the output is the same sample for
// sample, but eight voices per instruction. Where the processor has
// AVX-512 (and the environment variable KORVO_AVX512 is not 0), the eight
// doubles of a lane vector are one register instead of two.
//
// acquire() copies the voices' per-sample state into the lanes, release()
// writes it back (both through the blocks' one field list); between the two
// the lanes hold the truth and the voices must not be touched, so the engine
// releases before a note, a parameter change and at the end of every block.
// Audio thread only.
class KorvoSynthVoiceLanes
{
public:
    static constexpr int kLanes = 8;

    typedef float F8 __attribute__((vector_size(32)));
    typedef double D8 __attribute__((vector_size(64)));
    typedef int32_t I8 __attribute__((vector_size(32)));
    typedef int64_t L8 __attribute__((vector_size(64)));

    // The values of a lane of eight, for the blocks' state structs.
    struct Vectors
    {
        using Float = F8;
        using Double = D8;
        using Int = I8;
        using Mask = I8;
        using DoubleMask = L8;
    };

    // Takes the sounding voices among the first `count`; the engine's
    // filter cutoff and resonance ramps step once for each of them, in
    // voice order, every sample. False, and nothing held, while a voice is
    // in a state that only the voice renders: a moving mixer level, a
    // curved ramp, oscillator 1's width ramp without a time, a silent voice
    // still gliding, filters in different modes. Held lanes stay held while they fit.
    bool acquire(KorvoSynthEngineVoice* const* voices, int count, ZuParameterRamp* cutoff,
                 ZuParameterRamp* resonance)
    {
        // Asked every sample: held lanes answer here.
        if (m_held && count == m_count && !m_lost)
            return true;
        return take(voices, count, cutoff, resonance);
    }
    // The instructions the lanes are rendered with (AVX2 or AVX-512); the
    // baseline renders the voices one by one. The output is the same with
    // each.
    using Instructions = ZuProcessor::Instructions;
    // Set while the lanes hold nothing; as far as the processor goes.
    void setInstructions(Instructions i) { m_instructions = ZuProcessor::within(i); }
    Instructions instructions() const { return m_instructions; }
    // Whether acquire() may take voices at all.
    bool isEnabled() const { return m_instructions != ZuProcessor::Baseline; }
    void release();
    // Frames rendered here so far.
    uint64_t frames() const { return m_frames; }

    // One sample of every lane; returns the amplified outputs summed in
    // voice order.
    float render(float lfo1, float lfo2, float noise)
    {
        return m_instructions == ZuProcessor::Avx512 ? renderAvx512(lfo1, lfo2, noise)
                                        : renderAvx2(lfo1, lfo2, noise);
    }

    // render() over up to n samples, each with its own inputs, into dry;
    // returns how many it rendered (at least one): it stops after a sample
    // that leaves the lanes to be taken afresh.
    // Where a run's noise comes from while it renders: fill(context, k)
    // makes the first k frames of the noise the run reads ready. The lanes
    // ask for each frame one frame early, so that the source's own chain of
    // steps runs beside the voices' work instead of before it.
    struct NoiseAhead
    {
        void (*fill)(void* context, int frames);
        void* context;
    };
    int renderRun(const float* lfo1, const float* lfo2, const float* noise, float* dry, int n,
                  const NoiseAhead* ahead = nullptr)
    {
        return m_instructions == ZuProcessor::Avx512 ? runAvx512(lfo1, lfo2, noise, dry, n, ahead)
                                        : runAvx2(lfo1, lfo2, noise, dry, n, ahead);
    }

    // What a sample's sources give its filter and amplifier, lane by lane.
    struct Sources
    {
        F8 mix, osc2, eg1, eg2;
    };

    // The second half of a run of voices whose sources rendered one by one
    // (in a state only the voice renders): their filters and amplifiers
    // side by side with instructions `set`, the outputs summed in voice
    // order into dry. in[j] holds frame j's sources, lane k voices[k]'s
    // (lanes from `count` on zero); feedback[k] is voices[k]'s filter
    // feedback, which stands over the run. The filters are left as
    // filterStep() would leave them. False, and nothing done, where the
    // filters are in different modes or `set` is the baseline. The lanes must hold
    // nothing.
    bool filterAndAmplifyRun(Instructions set, KorvoSynthEngineVoice* const* voices, int count,
                             const double* feedback, const Sources* in, const float* lfo1,
                             const float* lfo2, const float* noise, float* dry, int n);

private:
    using Envelope = ZuEnvelopeExponential::State<Vectors>;
    using Oscillator = ZuOscillator::State<Vectors>;
    using Ramp = ZuParameterRamp::State<Vectors>;

    // What follows from an envelope's stage.
    struct Steering
    {
        D8 target;  // what the stage steers towards
        L8 running; // not idle, for the doubles
        I8 active;
        I8 ending;  // in a stage that ends at a level (attack, release, quick fade)
        // No lane ends its stage and a step left every level as it was, to
        // the bit: every later step would too.
        bool settled;
    };

    bool take(KorvoSynthEngineVoice* const* voices, int count, ZuParameterRamp* cutoff,
              ZuParameterRamp* resonance);
    void steer(Steering& t, const Envelope& e, int k);

    // The most samples runWith() takes in halves.
    static constexpr int kRun = ZuAudioGenerator::kRunFrames;

    bool filterRampsMove() const
    {
        return m_settle || m_cutoffRamp->isRamping() || m_resonanceRamp->isRamping();
    }
    void stepFilterRamps();
    // One sample, and a run of them, over a lane type (see the source file).
    template <class A>
    float renderWith(float lfo1, float lfo2, float noise);
    template <class A>
    int runWith(const float* lfo1, const float* lfo2, const float* noise, float* dry, int n,
                const NoiseAhead* ahead);
    template <class A>
    void sources(Sources& out, float lfo1, float lfo2, float noise);
    template <class A>
    float filterAndAmplify(const Sources& in, float lfo1, float lfo2, float noise);
    float renderAvx2(float lfo1, float lfo2, float noise);
    float renderAvx512(float lfo1, float lfo2, float noise);
    int runAvx2(const float* lfo1, const float* lfo2, const float* noise, float* dry, int n,
                const NoiseAhead* ahead);
    int runAvx512(const float* lfo1, const float* lfo2, const float* noise, float* dry, int n,
                  const NoiseAhead* ahead);
    template <class A>
    void filterRunWith(const Sources* in, const float* lfo1, const float* lfo2,
                       const float* noise, float* dry, int n);
    void filterRunAvx2(const Sources* in, const float* lfo1, const float* lfo2,
                       const float* noise, float* dry, int n);
    void filterRunAvx512(const Sources* in, const float* lfo1, const float* lfo2,
                         const float* noise, float* dry, int n);
    template <class A>
    void tickEnvelope(Envelope& e, Steering& t, int which);
    template <class A>
    void setModulation(Oscillator& o, I8& table, I8& key, D8& step, F8 octaves, I8 glideMoved,
                       F8 g);
    template <class A>
    F8 read(Oscillator& o, Ramp& width, bool stepWidth, I8 table, D8 step, I8 heard);

    const float* m_tables = nullptr; // the first wavetable
    ZuParameterRamp* m_cutoffRamp = nullptr;
    ZuParameterRamp* m_resonanceRamp = nullptr;
    bool m_settle = false; // the ramps moved last sample: hand every lane the end value
    Instructions m_instructions = ZuProcessor::widest();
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
        KorvoSynthEngineVoice::Blocks<Vectors> v;

        // What follows from the blocks' states.
        Steering eg1, eg2;
        I8 table1, table2, subTable; // the band tables' offsets from the first one
        D8 step1, step2, subStep; // the phase steps of the frequencies
        I8 key1, key2, subKey; // the power keys the frequencies were last taken at
        I8 osc2Heard, subHeard, live;
        // The voice's values that rest while held.
        F8 mixer[5], velocityOffset;
    };
    State m;
    bool m_lost = false; // a lane went silent: take the voices afresh
};
