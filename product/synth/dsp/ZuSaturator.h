#pragma once

#include "ZuAudioGenerator.h"
#include "ZuScalarLane.h"

#include <cmath>

// Soft saturation x (x^2 + 27) / (9 x^2 + 27): odd, x near 0, exactly 1 at
// x = 3, rising as x / 9 beyond. The input is held within +-1e12 so that the
// squares cannot overflow: the curve stays finite for every finite input. A
// non-finite input gives silence, not a full-scale offset.
inline float saturate(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    x = x > -1e12f ? x : -1e12f;
    x = x < 1e12f ? x : 1e12f;
    const float x2 = x * x;
    return x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
}

// The double curve on any lane, held within +-1e100.
template <class Lane>
typename Lane::Double saturate(typename Lane::Double x)
{
    constexpr double kLimit = 1e100;
    const typename Lane::DoubleMask finite = Lane::isFinite(x);
    x = Lane::minOf(Lane::maxOf(x, -kLimit), kLimit);
    const typename Lane::Double x2 = x * x;
    const typename Lane::Double y = x * (x2 + 27.0) / (9.0 * x2 + 27.0);
    return Lane::select(finite, y, typename Lane::Double{});
}

inline double saturate(double x)
{
    return saturate<ZuScalarLane>(x);
}

// Carries the saturation role in the blocks that apply the curve; the curve
// itself is applied inline through saturate().
class ZuSaturator final : public ZuAudioGenerator
{
public:
    float process(float x) { return m_value = saturate(x); }
    float value() const { return m_value; }

private:
    float m_value = 0.0f;
};
