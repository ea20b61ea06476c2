// The AVX lane of the cubic passes between functions of this file only (it
// is inlined into the reads).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "ZuFilterAllPass.h"

#include "ZuDelayLanes.h"

#include <algorithm>
#include <cstdint>

void ZuFilterAllPass::readModulatedRun(float* out, int n, const float* mods, float sign, bool avx2) const
{
    int32_t w = m_writeIndex;
    int k = 0;
    if (avx2 && m_length >= 8)
        k = readRowsOfEight(out, k, n, w, mods, sign);
    k = readRows<ZuSse2DelayLanes>(out, k, n, w, mods, sign);
    readEach(out, k, n, w, mods, sign, nullptr);
}

template <class Lanes>
inline int ZuFilterAllPass::readRows(float* out, int k, int n, int32_t& w, const float* mods,
                                     float sign) const
{
    constexpr int lanes = Lanes::kCount;
    if (k + lanes > n)
        return k;
    const ZuDelayGroupReads<Lanes> reads(m_buffer.data(), m_length, m_modDepth);
    using Floats = typename Lanes::Floats;
    const Floats delay = Lanes::splat(m_delay), signs = Lanes::splat(sign);
    const int32_t length = m_length;
    while (k + lanes <= n) {
        // Up to 64 groups, those that miss the rows read after them (with
        // no call in the loop, what it holds stays in registers).
        const int first = k, end = std::min(k + lanes * 64, n - (n - k) % lanes);
        const int32_t w0 = w;
        uint64_t missed = 0;
        typename Lanes::Ints at = reads.writesFrom(w0);
        for (; k < end; k += lanes) {
            const auto s = reads.at(at, delay, signs * reads.load(mods + k));
            at = reads.nextWrites(at);
            if (reads.inRows(s))
                reads.store(out + k, reads.cubicInRows(s));
            else
                missed |= uint64_t(1) << ((k - first) / lanes);
        }
        w = at[0];
        // Steps that straddle a slot or an end: as readRun() reads them.
        for (; missed != 0; missed &= missed - 1) {
            const int g = first + lanes * __builtin_ctzll(missed);
            int32_t wg = int32_t((int64_t(w0) + (g - first)) % length);
            if constexpr (lanes == 8)
                readEights(out, g, g + lanes, wg, mods, sign, nullptr);
            else
                readGroups<Lanes>(out, g, g + lanes, wg, mods, sign, nullptr);
        }
    }
    return k;
}

__attribute__((target("avx2"), flatten)) int ZuFilterAllPass::readRowsOfEight(float* out, int k, int n,
                                                                             int32_t& w, const float* mods,
                                                                             float sign) const
{
    return readRows<ZuAvx2DelayLanes>(out, k, n, w, mods, sign);
}
