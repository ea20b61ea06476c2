#pragma once

#include "ZuDelay.h"
#include "ZuEffect.h"
#include "ZuFilterAllPass.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Reverb: one loop of six modulated all-passes and three tapped delays with a
// damping low-pass, fed by the DC-blocked mono input plus the loop's return.
// Mono in, stereo out, the dry input mixed in by the wet amount.
class ZuReverbQ final : public ZuEffect
{
public:
    // Gain applied at each of the three decay stages of the loop, at most:
    // below 1 so the loop always decays, reached at a decay setting of 0.9.
    static constexpr float kMaxStageGain = 0.99f;

    ZuReverbQ();

    void setSampleRate(int rate) override;

    void setDecay(float v) { m_decay = 1.1f * v; }
    void setDampingCutoff(float v);
    // The damping low-pass's cutoff for a setting v: 300 Hz to 16 kHz.
    static float dampingHz(float v) { return v * v * 15700.0f + 300.0f; }
    void setModulation(float v) { m_modulationRamp.setTarget(v); }
    void setWet(float v) { m_wetRamp.setTarget(v); }
    void setDecayLfoDepth(float v) { m_decayLfoDepth = v; }
    void setDecayModulation(float v) { m_decayModulation = v; }
    void clear();
    // Off: runs of one frame (the two give the same samples).
    void setReadAhead(bool on) { m_readAheadAllowed = on; }
    float decay() const { return m_decay; }
    float decayLfoDepth() const { return m_decayLfoDepth; }
    float decayTarget() const { return m_decayRamp.target(); }

    // One frame, with the decay modulation last set: a run of one.
    void process(float in, float* left, float* right)
    {
        Frames f;
        f.left = &in;
        const float modulation = m_decayModulation;
        f.modulation = &modulation;
        if (run(f, left, right, 1))
            *left = *right = 0.0f;
    }

    // The mono input `left`, the decay modulation `modulation`.
    // Unheard (a wet amount of 0 that does not move), the loop stands: the
    // output is the input, as the mix gives it from a silent loop.
    bool run(const Frames& in, float* left, float* right, int frames) override
    {
        // Resting through +0 alone, the loop neither stands nor starts
        // again.
        const bool zeroIn = allPositiveZero(in.left, frames);
        if (!(m_resting && zeroIn)) {
            if (!m_wetRamp.isRamping() && m_wetRamp.value() == 0.0f)
                return stand(in, left, right, frames, zeroIn);
            // Heard again after standing: from silence, what comes in
            // fading in so that the first returns of the loop come in
            // without a click.
            if (m_stoodOnSignal) {
                clear();
                m_stoodOnSignal = false;
                m_inputFade.setValue(0.0f);
                m_inputFade.setTarget(1.0f);
            }
        }
        return runFrames(*this, in, left, right, frames);
    }

private:
    friend class ZuEffect;

    // The most frames runLoop() takes.
    static constexpr int kBlock = kRunFrames;

    // What runFrames() takes of the reverb.
    bool fedZero(const Frames& in, int k) const { return isPositiveZero(in.left[k]); }
    int framesToLook(const Frames& in, int n, bool& look)
    {
        return lookEvery(n, look, [&in](int j) { return isPositiveZero(in.left[j]); });
    }
    void chainRun(const Frames& in, float* left, float* right, int n)
    {
        runLoop(in.left, in.modulation, left, right, n);
    }
    bool holdsOnlyZeros() const { return loopIsSilent(); }

    // The loop standing, unheard: it moves on only what a resting loop
    // moves, and rests where nothing came in.
    bool stand(const Frames& in, float* left, float* right, int frames, bool zeroIn)
    {
        m_stoodOnSignal = true;
        rest(in, frames);
        m_resting = m_restAllowed && zeroIn;
        if (zeroIn)
            return true;
        for (int k = 0; k < frames; ++k)
            left[k] = right[k] = 0.0f + in.left[k];
        return false;
    }

    float decayStepTarget(float modulation) const
    {
        float target = (m_decayLfoDepth * modulation + 1.0f) * m_decay;
        target = target > 0.0f ? target : 0.0f;
        return target < 1.1f ? target : 1.1f;
    }

    // Frames with +0 in through a loop that holds only +0: every line
    // takes more +0 (a write that changes nothing but the write position)
    // and both outputs are +0; the ramps and the LFO move on as in
    // runLoop().
    void rest(const Frames& in, int frames) override
    {
        for (int k = 0; k < frames; ++k) {
            const float target = decayStepTarget(in.modulation[k * in.stride]);
            // Once a step changes nothing, neither does any after it
            // towards the same target: the rest of the steps are spared.
            if (in.stride == 0 && m_decayRamp.settledOn(target))
                break;
            m_decayRamp.follow(target);
        }
        m_decayModulation = in.modulation[(frames - 1) * in.stride];
        m_modulationRamp.skip(frames);
        m_lfo.skip(frames);
        for (ZuFilterAllPass& ap : m_allPass)
            ap.skipSilentWrites(frames);
        for (ZuDelay& line : m_lines)
            line.skipSilentWrites(frames);
        m_wetRamp.skip(frames);
        m_inputFade.skip(frames);
    }

    bool loopIsSilent() const;

    // The loop gain of a stage for n frames of decay modulation into h.
    // Three stages of h form the loop gain; above 1 each it would grow
    // without end, so the gain stops just short of it.
    void stageGains(const float* decayModulation, float* h, int n);

    // The all-passes' modulation for this step.
    float modulation()
    {
        const float m = m_modulationRamp.tick();
        const float r = std::fabs(m) < 0.0001f ? 0.0f : m;
        return m_lfo.tick() * r;
    }

    // n <= kBlock frames of the loop, its ramps and its LFO: the controls
    // of every frame first, then the loop stage by stage over runs as long
    // as no read reaches a slot written in the run.
    void runLoop(const float* in, const float* decayModulation, float* left, float* right, int n);
    // The most frames (at least one) whose reads, with modulations up to
    // maxMod either way, stay clear of the slots those frames write.
    int clearFrames(float maxMod) const;
    // The loop stage by stage over n clear frames with the stage gains h,
    // modulations mod and wet amounts wet; returns how many it ran (fewer
    // where a return that is not finite clears the loop).
    // The loop takes loopIn, the dry mix in.
    int stages(const float* in, const float* loopIn, const float* h, const float* mod,
               const float* wet, float* left, float* right, int n);
    int stagesWide(const float* in, const float* loopIn, const float* h, const float* mod,
                   const float* wet, float* left, float* right, int n);
    template <bool Wide>
    int stagesIn(const float* in, const float* loopIn, const float* h, const float* mod,
                 const float* wet, float* left, float* right, int n);

    float m_decayModulation = 0.0f;
    ZuFilterAllPass m_allPass[6];
    // Every value they take comes through flushTiny() (readWholeRun()).
    ZuDelayRuns m_lines[3];
    ZuFilterRC m_damping;
    ZuFilterRCHP m_dcBlocker;
    ZuLFOscillator m_lfo;
    ZuParameterRamp m_modulationRamp;
    ZuParameterRamp m_wetRamp;
    ZuParameterRamp m_decayRamp;
    // What the loop takes of the input: 1, but for a fade in from silence.
    ZuParameterRamp m_inputFade;
    float m_decay = 0.0f;
    float m_decayLfoDepth = 0.0f;
    float m_feedback = 0.0f;
    bool m_readAheadAllowed = true;
    // Unheard, the loop stands instead of running: it moves on only what a
    // resting loop moves. What it held, and what came in while it stood,
    // is never heard: where this is set it starts from silence when it is
    // heard again.
    bool m_stoodOnSignal = false;
};
