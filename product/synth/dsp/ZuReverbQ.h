#pragma once

#include "ZuAudioGenerator.h"
#include "ZuDelay.h"
#include "ZuFilterAllPass.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

// Reverb: one loop of six modulated all-passes and three tapped delays with a
// damping low-pass, fed by the DC-blocked mono input plus the loop's return.
// Mono in, stereo out, the dry input mixed in by the wet amount.
class ZuReverbQ final : public ZuAudioGenerator
{
public:
    // Gain applied at each of the three decay stages of the loop, at most:
    // below 1 so the loop always decays, reached at a decay setting of 0.9.
    static constexpr float kMaxStageGain = 0.99f;

    ZuReverbQ();

    void setSampleRate(int rate) override;

    void setDecay(float v) { m_decay = 1.1f * v; }
    void setDampingCutoff(float v);
    void setModulation(float v) { m_modulationRamp.setTarget(v); }
    void setWet(float v) { m_wetRamp.setTarget(v); }
    void setDecayLfoDepth(float v) { m_decayLfoDepth = v; }
    void setDecayModulation(float v) { m_decayModulation = v; }
    void clear();

    float decay() const { return m_decay; }
    float decayTarget() const { return m_decayRamp.target(); }

    void process(float in, float* left, float* right);

    void tickStereo(float* left, float* right) override { process(0.0f, left, right); }

private:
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
};
