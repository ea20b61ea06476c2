// The AVX lane of the cubic passes between functions of this file only (it
// is inlined into the reads).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "ZuFilterAllPass.h"

#include <algorithm>
#include <cstdint>

#include <immintrin.h>

void ZuFilterAllPass::readModulatedRun(float* out, int n, const float* mods, float sign, bool avx2) const
{
    int32_t w = m_writeIndex;
    int k = 0;
    if (avx2 && m_length >= 8)
        k = readRowsOfEight(out, n, w, mods, sign);
    const float* x = m_buffer.data();
    const float depth = float(m_modDepth);
    const __m128i length = _mm_set1_epi32(m_length);
    const __m128 lengthF = _mm_cvtepi32_ps(length);
    const __m128 zero = _mm_setzero_ps();
    for (; k + 4 <= n; k += 4) {
        // The positions as readRun() takes them.
        __m128i at = _mm_add_epi32(_mm_set1_epi32(w), _mm_setr_epi32(0, 1, 2, 3));
        at = _mm_sub_epi32(at, _mm_andnot_si128(_mm_cmpgt_epi32(length, at), length));
        const __m128 m = _mm_mul_ps(_mm_set1_ps(sign), _mm_loadu_ps(mods + k));
        const __m128 start = _mm_sub_ps(_mm_sub_ps(_mm_cvtepi32_ps(at), _mm_set1_ps(m_delay)),
                                        _mm_mul_ps(_mm_set1_ps(depth), m));
        w += 4;
        w = w < m_length ? w : w - m_length;
        __m128 p = _mm_add_ps(start, _mm_and_ps(_mm_cmplt_ps(start, zero), lengthF));
        p = _mm_sub_ps(p, _mm_and_ps(_mm_cmpge_ps(p, lengthF), lengthF));
        const __m128 inside = _mm_and_ps(_mm_cmpge_ps(p, zero), _mm_cmplt_ps(p, lengthF));
        const __m128i i = _mm_cvttps_epi32(p);
        const int32_t i0 = _mm_cvtsi128_si32(i);
        const __m128i apart = _mm_sub_epi32(i, _mm_set1_epi32(i0));
        if (_mm_movemask_ps(inside) == 0xf && i0 >= 1 && i0 <= m_length - 6
            && _mm_movemask_epi8(_mm_cmpeq_epi32(apart, _mm_setr_epi32(0, 1, 2, 3))) == 0xffff) {
            const __m128 t = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
            const float* row = x + i0;
            _mm_storeu_ps(out + k, cubic(_mm_loadu_ps(row - 1), _mm_loadu_ps(row), _mm_loadu_ps(row + 1),
                                         _mm_loadu_ps(row + 2), t));
            continue;
        }
        alignas(16) float positions[4];
        _mm_store_ps(positions, start);
        for (int j = 0; j < 4; ++j)
            out[k + j] = readAt(positions[j]);
    }
    for (; k < n; ++k) {
        out[k] = readAt(float(w) - m_delay - depth * (sign * mods[k]));
        w = w + 1 < m_length ? w + 1 : 0;
    }
}

__attribute__((target("avx2"))) int ZuFilterAllPass::readRowsOfEight(float* out, int n, int32_t& w,
                                                                     const float* mods, float sign) const
{
    const float* x = m_buffer.data();
    const __m256i length = _mm256_set1_epi32(m_length);
    const __m256 lengthF = _mm256_cvtepi32_ps(length);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 depth = _mm256_set1_ps(float(m_modDepth));
    const __m256 delay = _mm256_set1_ps(m_delay);
    const __m256 signs = _mm256_set1_ps(sign);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i eight = _mm256_set1_epi32(8);
    int k = 0;
    while (k + 8 <= n) {
        // Up to 64 groups, those that miss the rows read after them (with
        // no call in the loop, what it holds stays in registers).
        const int first = k, end = std::min(k + 8 * 64, n - (n - k) % 8);
        const int32_t w0 = w;
        uint64_t missed = 0;
        __m256i at = _mm256_add_epi32(_mm256_set1_epi32(w0), steps);
        at = _mm256_sub_epi32(at, _mm256_andnot_si256(_mm256_cmpgt_epi32(length, at), length));
        for (; k < end; k += 8) {
            const __m256 m = _mm256_mul_ps(signs, _mm256_loadu_ps(mods + k));
            const __m256 start = _mm256_sub_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(at), delay), _mm256_mul_ps(depth, m));
            at = _mm256_add_epi32(at, eight);
            at = _mm256_sub_epi32(at, _mm256_andnot_si256(_mm256_cmpgt_epi32(length, at), length));
            __m256 p = _mm256_add_ps(start, _mm256_and_ps(_mm256_cmp_ps(start, zero, _CMP_LT_OQ), lengthF));
            p = _mm256_sub_ps(p, _mm256_and_ps(_mm256_cmp_ps(p, lengthF, _CMP_GE_OQ), lengthF));
            const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(p, zero, _CMP_GE_OQ), _mm256_cmp_ps(p, lengthF, _CMP_LT_OQ));
            const __m256i i = _mm256_cvttps_epi32(p);
            const int32_t i0 = _mm256_cvtsi256_si32(i);
            const __m256i apart = _mm256_sub_epi32(i, _mm256_set1_epi32(i0));
            if (_mm256_movemask_ps(inside) == 0xff && i0 >= 1 && i0 <= m_length - 10
                && _mm256_movemask_epi8(_mm256_cmpeq_epi32(apart, steps)) == -1) {
                const __m256 t = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
                const float* row = x + i0;
                _mm256_storeu_ps(out + k, cubic(_mm256_loadu_ps(row - 1), _mm256_loadu_ps(row),
                                                _mm256_loadu_ps(row + 1), _mm256_loadu_ps(row + 2), t));
            } else {
                missed |= uint64_t(1) << ((k - first) / 8);
            }
        }
        w = int32_t((int64_t(w0) + (end - first)) % m_length);
        // Steps that straddle a slot or an end: as readRun() reads them.
        for (; missed != 0; missed &= missed - 1) {
            const int g = __builtin_ctzll(missed);
            int32_t wg = int32_t((int64_t(w0) + 8 * g) % m_length);
            readEights(out + first + 8 * g, 8, wg, mods + first + 8 * g, sign, nullptr);
        }
    }
    return k;
}

