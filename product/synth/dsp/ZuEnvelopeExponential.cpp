#include "ZuEnvelopeExponential.h"

#include "KorvoSynthParameters.h"

#include <algorithm>

namespace P = KorvoSynthParameters;

ZuEnvelopeExponential::ZuEnvelopeExponential()
{
    setCutoff(m_cutoff);
}

void ZuEnvelopeExponential::setSampleRate(int rate)
{
    ZuEnvelopeBase::setSampleRate(rate);
    setCutoff(m_cutoff);
}

void ZuEnvelopeExponential::setCutoff(float fc)
{
    m_cutoff = fc;
    m_state.a = ZuFilterRC::coefficientFor(fc, m_sampleRate);
}

// max(0.0001, t) also turns a NaN time into the shortest one.
void ZuEnvelopeExponential::applyAttackCutoff()
{
    const float t = m_attackVelocity * m_velocity + m_attack;
    setCutoff(1.0f / (40.0f * std::max(0.0001f, t)));
}

void ZuEnvelopeExponential::applyReleaseCutoff()
{
    const float t = m_releaseVelocity * m_velocity + m_release;
    setCutoff(1.0f / (10.0f * std::max(0.0001f, t)));
}

void ZuEnvelopeExponential::nextStage()
{
    switch (m_state.stage) {
    case Attack:
        setCutoff(m_decayCutoff);
        m_state.stage = Decay;
        break;
    case Release:
        m_state.stage = Idle;
        break;
    case QuickFade:
        gateOn();
        break;
    default:
        break;
    }
}

void ZuEnvelopeExponential::gateOn()
{
    applyAttackCutoff();
    m_state.stage = Attack;
}

void ZuEnvelopeExponential::gateOff()
{
    applyReleaseCutoff();
    m_state.stage = Release;
}

void ZuEnvelopeExponential::retrigger()
{
    setCutoff(1000.00006f);
    m_state.stage = QuickFade;
}

void ZuEnvelopeExponential::stop()
{
    // The quick fade's rate, ending in silence instead of a new attack.
    setCutoff(1000.00006f);
    m_state.stage = Release;
}

void ZuEnvelopeExponential::setAttack(float v)
{
    m_attack = P::squared(v);
    if (m_state.stage == Attack)
        applyAttackCutoff();
}

void ZuEnvelopeExponential::setDecay(float v)
{
    const float d = std::max(0.0001f, P::squared(v));
    m_decayCutoff = 1.0f / (5.0f * d);
    if (m_state.stage == Decay)
        setCutoff(m_decayCutoff);
}

void ZuEnvelopeExponential::setSustain(float v)
{
    m_state.sustain = P::squared(v);
}

void ZuEnvelopeExponential::setRelease(float v)
{
    m_release = P::squared(v);
    if (m_state.stage == Release)
        applyReleaseCutoff();
}
