#pragma once

#include "ZuEnvelopeBase.h"
#include "ZuFilterRC.h"

// ADSR envelope made of a one-pole low-pass steered towards a target: the
// attack rises towards 1 and hands over to the decay at kAttackEnd, the decay falls
// towards the sustain level, the release towards 0. Times are normalized
// parameter values (squared).
class ZuEnvelopeExponential final : public ZuEnvelopeBase
{
public:
    enum State { Idle = 0, Attack = 1, Decay = 2, Release = 3, QuickFade = 4 };

    // The attack hands over to the decay at this level; a release or a quick
    // fade ends below the silence level.
    static constexpr float kAttackEnd = 0.95f;
    static constexpr float kSilence = 0.000001f;

    ZuEnvelopeExponential();

    void setSampleRate(int rate) override;
    void gateOn() override;
    void gateOff() override;
    void retrigger() override;
    void stop() override;
    void setAttack(float v) override;
    void setDecay(float v) override;
    void setSustain(float v) override;
    void setRelease(float v) override;

    int state() const { return m_state; }
    bool isActive() const { return m_state != Idle; }
    float output() const { return m_output; }
    float sustainLevel() const { return m_sustain; }
    float decayCutoff() const { return m_decayCutoff; }
    float cutoff() const { return m_filter.cutoff(); }

    float tick() override
    {
        // A held note spends nearly all its time here.
        if (m_state == Decay) {
            m_target = m_sustain; // a sustain change applies while held
            m_output = float(m_filter.process(m_sustain));
            return m_output;
        }
        switch (m_state) {
        case Attack:
            m_output = float(m_filter.process(1.0));
            if (m_output >= kAttackEnd) {
                m_filter.setCutoff(m_decayCutoff);
                m_state = Decay;
                m_target = m_sustain;
            }
            break;
        case Decay:
            m_target = m_sustain; // a sustain change applies while held
            m_output = float(m_filter.process(m_sustain));
            break;
        case Release:
            m_output = float(m_filter.process(0.0));
            if (m_output < kSilence)
                m_state = Idle;
            break;
        case QuickFade:
            m_output = float(m_filter.process(0.0));
            if (m_output < kSilence)
                gateOn();
            break;
        default:
            break;
        }
        return m_output;
    }

private:
    friend class KorvoSynthVoiceLanes;

    void applyAttackCutoff();
    void applyReleaseCutoff();

    int32_t m_state = Idle;
    float m_output = 0.0f;
    float m_target = 0.0f;
    float m_attack = 1.0f;
    float m_decayCutoff = 0.0f;
    float m_sustain = 0.0f;
    float m_release = 1.0f;
    ZuFilterRC m_filter;
};
