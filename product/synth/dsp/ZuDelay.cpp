// The AVX lane of the cubic passes between functions of this file only (it
// is inlined into the reads).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "ZuDelay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace {
// The cubic read needs four distinct neighbours.
constexpr int kMinimumLength = 4;
}

ZuDelay::ZuDelay()
{
    setLength(kMinimumLength);
}

void ZuDelay::setLength(int samples)
{
    m_length = std::max(samples, kMinimumLength);
    m_writeIndex = 0;
    if (m_buffer.size() < size_t(m_length))
        m_buffer.resize(size_t(m_length), 0.0f);
}

void ZuDelay::clear()
{
    std::fill(m_buffer.begin(), m_buffer.end(), 0.0f);
}

bool ZuDelay::isSilent() const
{
    uint32_t any = 0;
    for (float v : m_buffer) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        any |= bits;
    }
    return any == 0;
}

float ZuDelay::wrapPosition(float p) const
{
    const float length = float(m_length);
    if (std::isfinite(p))
        p -= length * std::floor(p / length);
    return (p >= 0.0f && p < length) ? p : 0.0f;
}

// readRun() eight steps at a time, as readFourAt() takes four; returns how
// many steps it read and leaves w at the next one.
__attribute__((target("avx2"))) int ZuDelay::readEights(float* out, int n, int32_t& w,
                                                       const float* mods, float sign,
                                                       const float* delays) const
{
    const float* x = m_buffer.data();
    const __m256i length = _mm256_set1_epi32(m_length);
    const __m256 lengthF = _mm256_cvtepi32_ps(length);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 depth = _mm256_set1_ps(float(m_modDepth));
    // Held here: the stores to out could otherwise be taken to change them.
    const int32_t lineLength = m_length;
    int32_t next = w;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        // The write positions of the eight steps (a line of eight slots or
        // more wraps at most once among them).
        __m256i at = _mm256_add_epi32(_mm256_set1_epi32(next), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        at = _mm256_sub_epi32(at, _mm256_andnot_si256(_mm256_cmpgt_epi32(length, at), length));
        const __m256 m = mods ? _mm256_mul_ps(_mm256_set1_ps(sign), _mm256_loadu_ps(mods + k))
                              : _mm256_set1_ps(m_modulation);
        const __m256 delay = delays ? _mm256_loadu_ps(delays + k) : _mm256_set1_ps(m_delay);
        const __m256 start = _mm256_sub_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(at), delay), _mm256_mul_ps(depth, m));
        next += 8;
        next = next < lineLength ? next : next - lineLength;

        // The wraps of read(), step by step (see readFourAt()).
        __m256 p = _mm256_add_ps(start, _mm256_and_ps(_mm256_cmp_ps(start, zero, _CMP_LT_OQ), lengthF));
        p = _mm256_sub_ps(p, _mm256_and_ps(_mm256_cmp_ps(p, lengthF, _CMP_GE_OQ), lengthF));
        const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(p, zero, _CMP_GE_OQ), _mm256_cmp_ps(p, lengthF, _CMP_LT_OQ));
        const __m256i i = _mm256_cvttps_epi32(p);
        const __m256i near = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), i),
                                             _mm256_cmpgt_epi32(i, _mm256_sub_epi32(length, _mm256_set1_epi32(3))));
        if (_mm256_movemask_ps(inside) != 0xff || !_mm256_testz_si256(near, near)) {
            alignas(32) float positions[8];
            _mm256_store_ps(positions, start);
            for (int j = 0; j < 8; ++j)
                out[k + j] = readAt(positions[j]);
            continue;
        }
        const __m256 t = _mm256_sub_ps(p, _mm256_cvtepi32_ps(i));
        alignas(32) int32_t slot[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(slot), i);
        // Read back from memory, each with its sign extension folded into
        // the load, rather than taken out of the register one by one.
        __asm__("" : "+m"(slot));
        // Row j holds step j's four neighbours; steps j and j + 4 share a
        // register, and the transpose runs within its halves.
        const __m256 r0 = _mm256_set_m128(_mm_loadu_ps(x + slot[4] - 1), _mm_loadu_ps(x + slot[0] - 1));
        const __m256 r1 = _mm256_set_m128(_mm_loadu_ps(x + slot[5] - 1), _mm_loadu_ps(x + slot[1] - 1));
        const __m256 r2 = _mm256_set_m128(_mm_loadu_ps(x + slot[6] - 1), _mm_loadu_ps(x + slot[2] - 1));
        const __m256 r3 = _mm256_set_m128(_mm_loadu_ps(x + slot[7] - 1), _mm_loadu_ps(x + slot[3] - 1));
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 a = _mm256_shuffle_ps(t0, t2, 0x44), b = _mm256_shuffle_ps(t0, t2, 0xee);
        const __m256 c = _mm256_shuffle_ps(t1, t3, 0x44), d = _mm256_shuffle_ps(t1, t3, 0xee);
        _mm256_storeu_ps(out + k, cubic(a, b, c, d, t));
    }
    w = next;
    return k;
}

void ZuDelay::readRun(float* out, int n, int ahead, const float* mods, float sign,
                      const float* delays, bool wide) const
{
    int32_t w = m_writeIndex + ahead;
    w = w < m_length ? w : 0;
    const float depth = float(m_modDepth);
    const auto step = [this](int32_t i) { return i + 1 < m_length ? i + 1 : 0; };
    int k = 0;
    if (wide && m_length >= 8)
        k = readEights(out, n, w, mods, sign, delays);
    const float* x = m_buffer.data();
    const __m128i length = _mm_set1_epi32(m_length);
    for (; k + 4 <= n; k += 4) {
        const int32_t w1 = step(w), w2 = step(w1), w3 = step(w2);
        const __m128 m = mods ? _mm_mul_ps(_mm_set1_ps(sign), _mm_loadu_ps(mods + k))
                              : _mm_set1_ps(m_modulation);
        const __m128 delay = delays ? _mm_loadu_ps(delays + k) : _mm_set1_ps(m_delay);
        const __m128 p = _mm_sub_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_setr_epi32(w, w1, w2, w3)), delay),
                                    _mm_mul_ps(_mm_set1_ps(depth), m));
        if (!readFourAt(x, x, x, x, length, p, out + k)) {
            alignas(16) float at[4];
            _mm_store_ps(at, p);
            for (int j = 0; j < 4; ++j)
                out[k + j] = readAt(at[j]);
        }
        w = step(w3);
    }
    for (; k < n; ++k) {
        const float m = mods ? sign * mods[k] : m_modulation;
        out[k] = readAt(float(w) - (delays ? delays[k] : m_delay) - depth * m);
        w = step(w);
    }
}
