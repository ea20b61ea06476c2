#pragma once

#include "ZuAudioGenerator.h"
#include "ZuDelay.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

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

    void process(float in, float* left, float* right);

    void tickStereo(float* left, float* right) override { process(0.0f, left, right); }

private:
    void recomputeTime();
    float clampDelay(float samples) const;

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
