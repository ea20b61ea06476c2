#pragma once

#include "ZuAudioGenerator.h"
#include "ZuDelay.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"
#include "ZuSaturator.h"

// Stereo tape-style delay: a smoothed delay time (free, or synced to the
// tempo, optionally following the keyboard), wow and flutter, a right channel
// stretched by the spread, low-passed outputs and a saturated, DC-blocked
// feedback path with tape hiss. Up to ten seconds.
class ZuDelayTape final : public ZuAudioGenerator
{
public:
    ZuDelayTape();

    void setSampleRate(int rate) override;

    void setTime(float v);
    void setSync(bool on);
    void setTempo(float bpm);
    void setFeedback(float v);
    void setCutoff(float v);
    void setSpread(float v);
    void setFlutter(float v);
    void setKeyboardFollow(bool on) { m_keyboardFollow = on; }
    void setKeyFactor(float k) { m_keyFactor = k; }
    void setHiss(float v) { m_hiss = v; }
    void setTimeModulation(float v) { m_timeModulation = v; }

    float tempo() const { return m_tempo; }
    // The delay time the ramp is heading for, in seconds.
    float targetSeconds() const { return m_timeRamp.target(); }

    void process(float in, float* left, float* right)
    {
        float a = float(m_sampleRate) * m_timeRamp.tick();
        if (m_keyboardFollow)
            a *= m_keyFactor;
        const float fb = m_feedbackRamp.tick();
        const float g = float(m_timeSmoother.process(m_timeModulation));
        const float o = m_wow.tick() * 0.002f + m_flutter.tick() * 0.00015f;
        const float u = m_flutterRamp.tick() * o * (2.0f * m_timeValue + 1.0f) + g;

        // The modulation is folded into the delay, so that the clamp holds the
        // position actually read.
        const float offset = float(m_lineLeft.modDepth()) * u;
        const float delayLeft = clampDelay(a + offset);
        const float delayRight = clampDelay((1.0f + m_spreadRamp.tick()) * a + offset);
        m_lineLeft.setModulation(0.0f);
        m_lineLeft.setDelay(delayLeft);
        m_lineRight.setModulation(0.0f);
        m_lineRight.setDelay(delayRight);
        const float yl = m_lineLeft.read();
        const float yr = m_lineRight.read();

        const float outLeft = float(m_lowPassLeft.process(yl));
        const float outRight = float(m_lowPassRight.process(yr));
        *left = outLeft;
        *right = outRight;

        m_lineLeft.write(saturate(float(m_dcLeft.process(outLeft * fb + m_hiss + in))));
        m_lineRight.write(saturate(float(m_dcRight.process(outRight * fb + m_hiss + in))));
    }

    void tickStereo(float* left, float* right) override { process(0.0f, left, right); }

private:
    void recomputeTime();

    float clampDelay(float samples) const
    {
        // Key follow, spread, long synced bars and the modulation can reach past
        // either end of the line; the cubic read needs a neighbour on each side.
        const float longest = float(m_lineLeft.length() - 3);
        samples = samples > 2.0f ? samples : 2.0f; // NaN -> shortest
        return samples < longest ? samples : longest;
    }

    float m_hiss = 0.0f;
    float m_timeModulation = 0.0f;
    bool m_synced = false;
    bool m_keyboardFollow = false;
    float m_keyFactor = 1.0f;
    float m_tempo = 120.0f;
    float m_timeValue = 0.0f;
    ZuParameterRamp m_timeRamp;
    ZuParameterRamp m_spreadRamp;
    ZuParameterRamp m_flutterRamp;
    ZuParameterRamp m_feedbackRamp;
    ZuFilterRC m_timeSmoother;
    ZuFilterRC m_lowPassLeft;
    ZuFilterRC m_lowPassRight;
    ZuFilterRCHP m_dcLeft;
    ZuFilterRCHP m_dcRight;
    ZuLFOscillator m_wow;
    ZuLFOscillator m_flutter;
    ZuDelay m_lineLeft;
    ZuDelay m_lineRight;
};
