#pragma once

#include "ZuAudioGenerator.h"
#include "ZuDelay.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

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

    void process(float leftIn, float rightIn, float* leftOut, float* rightOut);

    void tickStereo(float* left, float* right) override { process(0.0f, 0.0f, left, right); }

private:
    struct Channel
    {
        ZuDelay line;
        ZuFilterRC wet1, wet2, lowBand, crossFeed;
        ZuFilterRCHP dcBlocker;
        float state = 0.0f;
    };

    float processChannel(Channel& ch, float in, float modulation, float* lowBand, float* crossFeed);
    float clampDelay(float samples) const;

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
};
