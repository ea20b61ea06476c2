#pragma once

#include "ZuEnvelopeBase.h"
#include "ZuFilterRC.h"
#include "ZuScalarLane.h"

// ADSR envelope made of a one-pole low-pass steered towards a target: the
// attack rises towards 1 and hands over to the decay at kAttackEnd, the decay falls
// towards the sustain level, the release towards 0. Times are normalized
// parameter values (squared).
class ZuEnvelopeExponential final : public ZuEnvelopeBase
{
public:
    enum Stage { Idle = 0, Attack = 1, Decay = 2, Release = 3, QuickFade = 4 };

    // The attack hands over to the decay at this level; a release or a quick
    // fade ends below the silence level.
    static constexpr float kAttackEnd = 0.95f;
    static constexpr float kSilence = 0.000001f;

    // What an envelope carries from sample to sample, on any lane: one
    // envelope (ZuScalarLane) or several side by side. y and a are the
    // low-pass's state and coefficient.
    template <class Lane>
    struct State
    {
        typename Lane::Double y{}, a{};
        typename Lane::Float output{}, sustain{};
        typename Lane::Int stage{};
    };

    // Every field of a and b in turn: the one list that copies an
    // envelope's state between lanes and envelopes.
    template <class A, class B, class Fn>
    static void forEachField(A& a, B& b, Fn fn)
    {
        fn(a.y, b.y), fn(a.a, b.a), fn(a.output, b.output), fn(a.sustain, b.sustain);
        fn(a.stage, b.stage);
    }

    // The level a stage steers towards: the sustain level in the decay, 1 in
    // the attack, 0 in the others.
    template <class Lane>
    static typename Lane::Double targetOf(const State<typename Lane::Values>& s)
    {
        const typename Lane::Float none{};
        const typename Lane::Float level =
            s.stage == int(Decay) ? s.sustain : (s.stage == int(Attack) ? none + 1.0f : none);
        return Lane::wide(level);
    }

    // One step of the low-pass towards the target.
    template <class Lane>
    static typename Lane::Double step(const State<typename Lane::Values>& s, typename Lane::Double target)
    {
        return ZuFilterRC::step(s.y, s.a, target);
    }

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

    int state() const { return m_state.stage; }
    bool isActive() const { return m_state.stage != Idle; }
    float output() const { return m_state.output; }
    float sustainLevel() const { return m_state.sustain; }
    float decayCutoff() const { return m_decayCutoff; }
    float cutoff() const { return m_cutoff; }

    // The state as a whole, to render it elsewhere and take it back.
    const State<ZuScalarLane>& snapshot() const { return m_state; }
    void restore(const State<ZuScalarLane>& s) { forEachField(m_state, s, copyField); }

    float tick() override
    {
        // A held note spends nearly all its time here.
        if (m_state.stage == Decay)
            return follow(m_state.sustain);
        switch (m_state.stage) {
        case Attack:
            if (follow(1.0) >= kAttackEnd)
                nextStage();
            break;
        case Release:
        case QuickFade:
            if (follow(0.0) < kSilence)
                nextStage();
            break;
        default:
            break;
        }
        return m_state.output;
    }

    // The attack reached its end or a fade its silence: the decay follows
    // the attack, silence the release, the new note's attack a quick fade.
    void nextStage();

private:
    float follow(double target)
    {
        m_state.y = step<ZuScalarLane>(m_state, target);
        m_state.output = float(m_state.y);
        return m_state.output;
    }
    void setCutoff(float fc);
    void applyAttackCutoff();
    void applyReleaseCutoff();

    State<ZuScalarLane> m_state;
    float m_attack = 1.0f;
    float m_decayCutoff = 0.0f;
    float m_release = 1.0f;
    float m_cutoff = 0.0f;
};
