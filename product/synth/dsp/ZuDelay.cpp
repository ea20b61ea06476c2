#include "ZuDelay.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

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

ZuDelay::Lanes ZuDelay::lanes(const ZuDelay* const* lines, int ahead)
{
    Lanes l;
    for (int k = 0; k < 4; ++k) {
        l.delay[k] = lines[k]->m_delay;
        l.depth[k] = float(lines[k]->m_modDepth);
        l.length[k] = lines[k]->m_length;
        l.ahead[k] = (ahead >> k) & 1;
    }
    return l;
}

void ZuDelay::readOneByOne(const ZuDelay& l0, const ZuDelay& l1, const ZuDelay& l2, const ZuDelay& l3,
                           const Lanes& lanes, const float* mods, float* out)
{
    const ZuDelay* const lines[4] = {&l0, &l1, &l2, &l3};
    for (int k = 0; k < 4; ++k)
        out[k] = lines[k]->readAt(lines[k]->position(mods[k], lanes.ahead[k]));
}

void ZuDelay::readRun(float* out, int n, int ahead, const float* mods, float sign,
                      const float* delays) const
{
    int32_t w = m_writeIndex + ahead;
    w = w < m_length ? w : 0;
    const float depth = float(m_modDepth);
    const auto step = [this](int32_t i) { return i + 1 < m_length ? i + 1 : 0; };
    int k = 0;
#if defined(__SSE2__)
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
#endif
    for (; k < n; ++k) {
        const float m = mods ? sign * mods[k] : m_modulation;
        out[k] = readAt(float(w) - (delays ? delays[k] : m_delay) - depth * m);
        w = step(w);
    }
}
