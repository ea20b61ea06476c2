#pragma once

#include "ZuAudioGenerator.h"
#include "ZuScalarLane.h"

#include <cmath>

#include <emmintrin.h>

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

// saturate() on each of n values in place, four side by side, each lane
// with the same operations.
inline void saturateRun(float* x, int n)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 largest = _mm_set1_ps(3.40282347e38f);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 v = _mm_loadu_ps(x + k);
        const __m128 finite = _mm_cmple_ps(_mm_and_ps(v, magnitude), largest);
        v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-1e12f)), _mm_set1_ps(1e12f));
        const __m128 v2 = _mm_mul_ps(v, v);
        const __m128 y = _mm_div_ps(_mm_mul_ps(v, _mm_add_ps(v2, _mm_set1_ps(27.0f))),
                                    _mm_add_ps(_mm_mul_ps(_mm_set1_ps(9.0f), v2), _mm_set1_ps(27.0f)));
        _mm_storeu_ps(x + k, _mm_and_ps(finite, y));
    }
    for (; k < n; ++k)
        x[k] = saturate(x[k]);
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
