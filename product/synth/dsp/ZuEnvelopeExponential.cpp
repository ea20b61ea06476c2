#include "ZuEnvelopeExponential.h"

#include <algorithm>

ZuEnvelopeExponential::ZuEnvelopeExponential()
{
    m_filter.setSampleRate(m_sampleRate);
}

void ZuEnvelopeExponential::setSampleRate(int rate)
{
    ZuEnvelopeBase::setSampleRate(rate);
    m_filter.setSampleRate(rate);
}

// max(0.0001, t) also turns a NaN time into the shortest one.
void ZuEnvelopeExponential::applyAttackCutoff()
{
    const float t = m_attackVelocity * m_velocity + m_attack;
    m_filter.setCutoff(1.0f / (40.0f * std::max(0.0001f, t)));
}

void ZuEnvelopeExponential::applyReleaseCutoff()
{
    const float t = m_releaseVelocity * m_velocity + m_release;
    m_filter.setCutoff(1.0f / (10.0f * std::max(0.0001f, t)));
}

void ZuEnvelopeExponential::gateOn()
{
    applyAttackCutoff();
    m_state = Attack;
    m_target = 1.0f;
}

void ZuEnvelopeExponential::gateOff()
{
    applyReleaseCutoff();
    m_state = Release;
    m_target = 0.0f;
}

void ZuEnvelopeExponential::retrigger()
{
    m_target = 0.0f;
    m_filter.setCutoff(1000.00006f);
    m_state = QuickFade;
}

void ZuEnvelopeExponential::stop()
{
    // The quick fade's rate, ending in silence instead of a new attack.
    m_target = 0.0f;
    m_filter.setCutoff(1000.00006f);
    m_state = Release;
}

void ZuEnvelopeExponential::setAttack(float v)
{
    m_attack = v * v;
    if (m_state == Attack)
        applyAttackCutoff();
}

void ZuEnvelopeExponential::setDecay(float v)
{
    const float d = std::max(0.0001f, v * v);
    m_decayCutoff = 1.0f / (5.0f * d);
    if (m_state == Decay)
        m_filter.setCutoff(m_decayCutoff);
}

void ZuEnvelopeExponential::setSustain(float v)
{
    m_sustain = v * v;
}

void ZuEnvelopeExponential::setRelease(float v)
{
    m_release = v * v;
    if (m_state == Release)
        applyReleaseCutoff();
}
