#include "ZuParameterRamp.h"

#include <cmath>

void ZuParameterRamp::setValue(float v)
{
    m_state.current = v;
    m_state.remaining = 0;
    m_settled = false;
}

void ZuParameterRamp::setTimeMs(int ms)
{
    m_timeMs = ms > 0 ? ms : 1;
    m_state.time = static_cast<int32_t>((int64_t(m_sampleRate) * m_timeMs) / 1000);
    m_settled = false;
}

void ZuParameterRamp::setSampleRate(int rate)
{
    m_sampleRate = rate;
    setTimeMs(m_timeMs);
}

float ZuParameterRamp::tickCurve()
{
    State<ZuScalarLane>& s = m_state;
    if (s.count <= s.remaining) {
        const float fraction = float(s.count) / float(s.remaining);
        s.current = s.start + s.range * std::log(1.0f - fraction * m_curve) / std::log(1.0f - m_curve);
        ++s.count;
    }
    return s.current;
}
