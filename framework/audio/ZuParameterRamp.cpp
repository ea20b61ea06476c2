#include "ZuParameterRamp.h"

#include <cmath>

void ZuParameterRamp::setValue(float v)
{
    m_current = v;
    m_remaining = 0;
}

void ZuParameterRamp::setTimeMs(int ms)
{
    m_timeMs = ms > 0 ? ms : 1;
    m_timeInSamples = static_cast<int32_t>((int64_t(m_sampleRate) * m_timeMs) / 1000);
}

void ZuParameterRamp::setSampleRate(int rate)
{
    m_sampleRate = rate;
    setTimeMs(m_timeMs);
}

float ZuParameterRamp::tickCurve()
{
    if (m_count <= m_remaining) {
        const float fraction = float(m_count) / float(m_remaining);
        m_current = m_start + m_range * std::log(1.0f - fraction * m_curve) / std::log(1.0f - m_curve);
        ++m_count;
    }
    return m_current;
}
