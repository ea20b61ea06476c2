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
