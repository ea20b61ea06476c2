// The AVX lane of the cubic passes between functions of this file only (it
// is inlined into the reads).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "ZuDelay.h"
#include "ZuDelayLanes.h"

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

// The buffer only grows, so slots past a shorter length keep their old samples until clear().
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

// Ors the bit patterns together, so a slot holding -0 counts as not silent, which a float
// comparison with 0 would miss.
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
    // NaN and infinity fail this test and read at 0, as does a tiny negative p whose wrap rounds
    // up to length: -1e-9 in a line of 4 becomes 4.0.
    return (p >= 0.0f && p < length) ? p : 0.0f;
}

__attribute__((target("avx2"), flatten)) int ZuDelay::readEights(float* out, int k, int n, int32_t& w,
                                                                const float* mods, float sign,
                                                                const float* delays) const
{
    return readGroups<ZuAvx2DelayLanes>(out, k, n, w, mods, sign, delays);
}

void ZuDelay::readRun(float* out, int n, int ahead, const float* mods, float sign,
                      const float* delays, bool wide) const
{
    int32_t w = m_writeIndex + ahead;
    w = w < m_length ? w : 0;
    int k = 0;
    // Write positions of a group wrap once at most, so eight steps need eight slots. A wide run of
    // 15 goes as eight, four and three single steps.
    if (wide && m_length >= 8)
        k = readEights(out, k, n, w, mods, sign, delays);
    k = readGroups<ZuSse2DelayLanes>(out, k, n, w, mods, sign, delays);
    readEach(out, k, n, w, mods, sign, delays);
}
