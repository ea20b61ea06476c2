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
    // Off: the lines are read in the chain of the loop even where the
    // layout lets them be read up front (the two give the same samples).
    void setReadAhead(bool on)
    {
        m_readAheadAllowed = on;
        updateReadFirst();
    }
    bool readsAhead() const { return m_readFirst; }
    float decay() const { return m_decay; }
    float decayLfoDepth() const { return m_decayLfoDepth; }
    float decayTarget() const { return m_decayRamp.target(); }

    void process(float in, float* left, float* right)
    {
        if (m_resting) {
            if (isPositiveZero(in)) {
                rest(left, right);
                return;
            }
            m_resting = false;
        }
        // A frame is a run of one.
        runBlock(&in, &m_decayModulation, left, right, 1);
        // Zero in for a while: look whether the loop has decayed to zeros.
        if (countZero(isPositiveZero(in)))
            m_resting = m_restAllowed && loopIsSilent();
    }

    // process() over a run of frames, each with its own decay modulation.
    void processBlock(const float* in, const float* decayModulation, float* left, float* right,
                      int frames)
    {
        if (m_resting && allPositiveZero(in, frames)) {
            restBlock(decayModulation, left, right, frames);
            return;
        }
        int k = 0;
        while (k < frames) {
            if (m_resting) { // until the input wakes it
                m_decayModulation = decayModulation[k];
                process(in[k], &left[k], &right[k]);
                ++k;
                continue;
            }
            // The frames up to the next look at the loop, as process() counts
            // them, run together.
            bool look;
            const int n = framesToLook(std::min(frames - k, kBlock), look,
                                       [in = in + k](int j) { return isPositiveZero(in[j]); });
            runBlock(in + k, decayModulation + k, left + k, right + k, n);
            if (look)
                m_resting = m_restAllowed && loopIsSilent();
            k += n;
        }
    }

    // While resting, a run of frames with +0 in: rests through it and
    // returns true (both outputs would be +0 throughout).
    bool restIfResting(const float* decayModulation, int frames)
    {
        if (!m_resting)
            return false;
        restState(decayModulation, frames);
        return true;
    }
    // restIfResting() with the one decay modulation throughout.
    bool restIfResting(float decayModulation, int frames)
    {
        if (!m_resting)
            return false;
        m_decayModulation = decayModulation;
        // Once a step changes nothing, neither does any after it towards
        // the same target: the rest of the steps are spared.
        const float target = decayStepTarget(decayModulation);
        for (int k = 0; k < frames && !decayHolds(target); ++k)
            decayStep();
        restAllButDecay(frames);
        return true;
    }

    void tickStereo(float* left, float* right) override { process(0.0f, left, right); }

private:
    // The most frames runBlock() takes.
    static constexpr int kBlock = kRunFrames;

    static bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    float decayStepTarget(float modulation) const
    {
        float target = (m_decayLfoDepth * modulation + 1.0f) * m_decay;
        target = target > 0.0f ? target : 0.0f;
        return target < 1.1f ? target : 1.1f;
    }

    // Whether a step towards `target` leaves the decay ramp as it is.
    // Settled on this very target: a ramp started from there stays put (and
    // the next one starts from the same value). A ramp that restarts every
    // sample towards the same target can also come to a stop short of it,
    // where the step no longer moves the value.
    bool decayHolds(float target) const
    {
        return sameBits(target, m_decayRamp.target())
               && (m_decayStuck || sameBits(target, m_decayRamp.value()));
    }

    float decayStep()
    {
        const float target = decayStepTarget(m_decayModulation);
        // The step, and its division, is spared where it changes nothing.
        if (decayHolds(target))
            return m_decayRamp.value();
        const ZuParameterRamp::State<ZuScalarLane> before = m_decayRamp.snapshot();
        m_decayRamp.setTarget(target);
        const float h = m_decayRamp.tick();
        m_decayStuck = std::memcmp(&before, &m_decayRamp.snapshot(), sizeof before) == 0;
        return h;
    }

    // A step of a loop that holds only +0 with +0 in: every line takes
    // another +0 (a write that changes nothing but the write position) and
    // both outputs are +0; the ramps and the LFO move on as in run().
    void rest(float* left, float* right)
    {
        decayStep();
        m_modulationRamp.tick();
        m_lfo.tick();
        for (ZuFilterAllPass& ap : m_allPass)
            ap.write(0.0f);
        for (ZuDelay& line : m_lines)
            line.write(0.0f);
        m_wetRamp.tick();
        *left = 0.0f;
        *right = 0.0f;
    }

    // rest() for a run of frames.
    void restBlock(const float* decayModulation, float* left, float* right, int frames)
    {
        restState(decayModulation, frames);
        std::memset(left, 0, sizeof(float) * size_t(frames));
        std::memset(right, 0, sizeof(float) * size_t(frames));
    }

    void restState(const float* decayModulation, int frames)
    {
        for (int k = 0; k < frames; ++k) {
            m_decayModulation = decayModulation[k];
            decayStep();
        }
        m_decayModulation = decayModulation[frames - 1];
        restAllButDecay(frames);
    }

    // What a rest moves on besides the decay ramp.
    void restAllButDecay(int frames)
    {
        m_modulationRamp.skip(frames);
        m_lfo.skip(frames);
        for (ZuFilterAllPass& ap : m_allPass)
            ap.skipSilentWrites(frames);
        for (ZuDelay& line : m_lines)
            line.skipSilentWrites(frames);
        m_wetRamp.skip(frames);
    }

    bool loopIsSilent() const;

    // The loop gain of a stage for this step.
    float stageGain()
    {
        // Three stages of h form the loop gain; above 1 each it would grow
        // without end, so the gain stops just short of it.
        const float h = decayStep();
        return h < kMaxStageGain ? h : kMaxStageGain;
    }

    // The all-passes' modulation for this step.
    float modulation()
    {
        const float m = m_modulationRamp.tick();
        const float r = std::fabs(m) < 0.0001f ? 0.0f : m;
        return m_lfo.tick() * r;
    }

    // One step of the loop in the order of its chain, with the stage gain
    // h, the modulation and the wet amount of this step: for a frame whose
    // reads could reach the slots it writes.
    void step(float in, float h, float mod, float w, float* left, float* right)
    {
        const float z = ZuDelay::flushTiny(float(m_dcBlocker.process(in + m_feedback)));

        ZuFilterAllPass* ap = m_allPass;
        ap[0].setModulation(mod);
        ap[1].setModulation(-mod);
        const float tap1 = m_lines[0].process(ap[1].process(ap[0].process(z)));

        ap[2].setModulation(mod);
        ap[3].setModulation(-mod);
        const float tap2 = m_lines[1].process(ap[3].process(ap[2].process(h * tap1)));

        ap[4].setModulation(mod);
        ap[5].setModulation(-mod);
        const float damped = ZuDelay::flushTiny(float(m_damping.process(ap[5].process(ap[4].process(h * tap2)))));
        const float tap3 = m_lines[2].process(damped);

        *left = (tap2 + tap1 + tap3) * w + (1.0f - w) * in;
        *right = (tap1 - tap2 - tap3) * w + (1.0f - w) * in;

        m_feedback = h * tap3;
        // A non-finite input must not stay in the loop for ever.
        if (!std::isfinite(m_feedback))
            clear();
    }

    // n <= kBlock frames of the loop, its ramps and its LFO. Where no read
    // of the run reaches a slot written in it, the loop runs stage by stage
    // over all the frames (the same operations on every sample, so the
    // same samples); else step by step along its chain.
    void runBlock(const float* in, const float* decayModulation, float* left, float* right, int n);

    void updateReadFirst();

    float m_decayModulation = 0.0f;
    ZuFilterAllPass m_allPass[6];
    ZuDelay m_lines[3];
    ZuFilterRC m_damping;
    ZuFilterRCHP m_dcBlocker;
    ZuLFOscillator m_lfo;
    ZuParameterRamp m_modulationRamp;
    ZuParameterRamp m_wetRamp;
    ZuParameterRamp m_decayRamp;
    float m_decay = 0.0f;
    float m_decayLfoDepth = 0.0f;
    float m_feedback = 0.0f;
    // Whether each line's tap lies clear of the four slots its read needs
    // around the slot just written (so the lines may be read before their
    // writes); not at absurdly low sample rates.
    bool m_decayStuck = false;
    bool m_readFirst = false;
    bool m_readAheadAllowed = true;
};
