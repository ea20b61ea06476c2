#pragma once

#include "ZuAudioGenerator.h"
#include "ZuDelay.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

#include <cstdint>
#include <cstring>

// Stereo chorus: per channel a short modulated delay with feedback and a
// band-limited wet signal; mode 1 also feeds each channel's wet low band into
// the other channel.
class ZuChorus final : public ZuAudioGenerator
{
public:
    ZuChorus();

    void setSampleRate(int rate) override;

    void setRate(float v);
    void setDepth(float v) { m_depthRamp.setTarget(0.99f * v * v + 0.01f); }
    void setFeedback(float v) { m_feedback = v; }
    void setMode(int m) { m_mode = m; }

    float rate() const { return m_rate; }
    float feedback() const { return m_feedback; }
    int mode() const { return m_mode; }

    // Off: the chorus runs on zeros once its lines and filters hold nothing
    // but zeros, rather than resting (the two give the same samples).
    void setRestWhenSilent(bool on)
    {
        m_restAllowed = on;
        m_resting = m_resting && on;
    }
    // Whether the chorus holds only zeros and is being skipped.
    bool isResting() const { return m_resting; }

    void process(float leftIn, float rightIn, float* leftOut, float* rightOut)
    {
        const bool zeroIn = isPositiveZero(leftIn) && isPositiveZero(rightIn);
        if (m_resting) {
            if (zeroIn) {
                rest(leftOut, rightOut);
                return;
            }
            m_resting = false;
        }
        run(leftIn, rightIn, leftOut, rightOut);
        // Zero in for a while: look whether the lines have emptied.
        if (!zeroIn)
            m_zeroRun = 0;
        else if (++m_zeroRun >= kRestCheckSamples) {
            m_zeroRun = 0;
            m_resting = m_restAllowed && isSilent();
        }
    }

    void tickStereo(float* left, float* right) override { process(0.0f, 0.0f, left, right); }

private:
    // How many samples of zero input pass between two looks at the lines.
    static constexpr int kRestCheckSamples = 4096;

    // Only +0 lets the chorus rest: -0 would reach the outputs with its sign.
    static bool isPositiveZero(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits == 0;
    }

    // A step with +0 in while every line holds +0 and a zero step leaves
    // every filter where it is: the lines take another +0 and both outputs
    // are +0; the ramps and the LFOs move on as in run().
    void rest(float* leftOut, float* rightOut)
    {
        m_depthRamp.tick();
        m_lfoLeft.tick();
        m_baseDelayRamp.tick();
        m_left.line.write(0.0f);
        m_lfoRight.tick();
        m_baseDelayRamp.tick();
        m_right.line.write(0.0f);
        *leftOut = 0.0f;
        *rightOut = 0.0f;
    }

    bool isSilent() const;

    void run(float leftIn, float rightIn, float* leftOut, float* rightOut)
    {
        const float a = m_depthRamp.tick();
        // The right channel swings against the left.
        float leftLow, leftCross, rightLow, rightCross;
        const float leftWet = processChannel(m_left, leftIn, m_lfoLeft.tick() * a, &leftLow, &leftCross);
        const float rightWet = processChannel(m_right, rightIn, -(m_lfoRight.tick() * a), &rightLow, &rightCross);

        float leftMix, rightMix;
        if (m_mode == 1) {
            rightMix = 0.25f * rightLow + 0.5f * rightWet + 0.5f * rightIn + 2.0f * leftCross;
            leftMix = 0.25f * leftLow + 0.5f * leftWet + 0.5f * leftIn + 2.0f * rightCross;
        } else {
            rightMix = 0.5f * rightIn + rightWet;
            leftMix = 0.5f * leftIn + leftWet;
        }
        *leftOut = 1.05f * leftMix;
        *rightOut = 1.05f * rightMix;
    }

    struct Channel
    {
        ZuDelay line;
        ZuFilterRC wet1, wet2, lowBand, crossFeed;
        ZuFilterRCHP dcBlocker;
        float state = 0.0f;
    };

    float processChannel(Channel& ch, float in, float modulation, float* lowBand, float* crossFeed)
    {
        // The modulation is folded into the delay, so that the clamp holds the
        // position actually read.
        const float base = m_baseDelayRamp.tick();
        ch.line.setModulation(0.0f);
        ch.line.setDelay(clampDelay(base + float(ch.line.modDepth()) * modulation));
        const float d = ch.line.process(m_feedback * ch.state + in);
        const double e = ch.dcBlocker.process(d);
        const float u = float(ch.wet2.process(ch.wet1.process(e)));
        ch.state = u;
        *lowBand = float(ch.lowBand.process(in));
        *crossFeed = float(ch.crossFeed.process(u));
        return u;
    }

    float clampDelay(float samples) const
    {
        // At full depth the swing reaches the base delay itself; the cubic read
        // needs the sample before and two after its position.
        const float longest = float(m_left.line.length() - 3);
        samples = samples > 3.0f ? samples : 3.0f; // NaN -> shortest
        return samples < longest ? samples : longest;
    }

    int32_t m_mode = 0;
    float m_minRate = 0.35f;
    float m_maxRate = 10.0f;
    float m_rate = 0.5f;
    float m_feedback = 0.5f;
    ZuParameterRamp m_baseDelayRamp;
    ZuParameterRamp m_depthRamp;
    ZuLFOscillator m_lfoLeft;
    ZuLFOscillator m_lfoRight;
    Channel m_left;
    Channel m_right;
    bool m_restAllowed = true;
    bool m_resting = false;
    int m_zeroRun = 0;
};
