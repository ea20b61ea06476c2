#pragma once

#include "ZuDelay.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// A delay line that also takes a run of steps at once: the writes of a run
// go in slot after slot as they would one by one, and a line read without
// modulation at a whole delay gives its slots as they are.
class ZuDelayRuns : public ZuDelay
{
public:
    // write() of x[0], ..., x[n - 1] in turn.
    void writeRun(const float* x, int n)
    {
        float* b = m_buffer.data();
        int32_t i = m_writeIndex;
        while (n > 0) {
            const int part = std::min(n, int(m_length - i));
            std::memcpy(b + i, x, size_t(part) * sizeof(float));
            x += part;
            n -= part;
            i += part;
            i = i < m_length ? i : 0;
        }
        m_writeIndex = i;
    }

    // readRun(out, n, ahead, nullptr, 1.0f) where the cubic is known to give
    // the slot at the read position itself: a whole delay, no modulation,
    // and the slot and its neighbours well inside the float range. False,
    // and out left to readRun(), where that is not so. Only for a line
    // whose every value came through flushTiny(): the cubic would give +0
    // for a -0, and 0 for a denormal under DAZ.
    bool readWholeRun(float* out, int n, int ahead) const
    {
        const float length = float(m_length);
        if (float(m_modDepth) * m_modulation != 0.0f || !(m_delay >= 0.0f) || !(m_delay <= length)
            || m_delay != float(int32_t(m_delay)) || n + 3 > m_length || m_length >= (1 << 24))
            return false;
        int32_t w = m_writeIndex + ahead;
        w = w < m_length ? w : 0;
        int32_t at = w - int32_t(m_delay);
        at = at < 0 ? at + m_length : at;
        const float* b = m_buffer.data();
        const int first = std::min(n, int(m_length - at));
        std::memcpy(out, b + at, size_t(first) * sizeof(float));
        std::memcpy(out + first, b, size_t(n - first) * sizeof(float));
        const auto slot = [this, b](int32_t i) { return b[i < 0 ? i + m_length : (i < m_length ? i : i - m_length)]; };
        const float around[3] = {slot(at - 1), slot(at + n), slot(at + n + 1)};
        return plain(out, n) && plain(around, 3);
    }

private:
    // Whether every one of the values is below 2^100 in magnitude (not a
    // NaN): the cubic's terms around such a slot stay finite, and adding
    // their zero product gives the slot back.
    static bool plain(const float* x, int n)
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 most = _mm_set1_ps(0x1p100f);
        __m128 below = _mm_cmpeq_ps(most, most);
        int k = 0;
        for (; k + 4 <= n; k += 4)
            below = _mm_and_ps(below, _mm_cmplt_ps(_mm_and_ps(_mm_loadu_ps(x + k), magnitude), most));
        bool all = _mm_movemask_ps(below) == 0xf;
        for (; k < n; ++k)
            all = all && std::fabs(x[k]) < 0x1p100f;
        return all;
    }
};

// Schroeder all-pass around a delay line: w = x - g r is written, g w + r is
// returned. Values too small to hear are flushed to zero on the way in and
// out, so a decaying loop never runs on denormal numbers.
class ZuFilterAllPass final : public ZuDelayRuns
{
public:
    void setGain(float g)
    {
        m_gainBase = g;
        m_gain = m_gainBase + m_gainOffset;
    }
    float gain() const { return m_gain; }

    float process(float x) { return processWithRead(x, read()); }

    // process() for r, what read() gives before this write (read earlier,
    // for instance for a whole run by readRun()).
    float processWithRead(float x, float r)
    {
        const float w = flushTiny(x - m_gain * r);
        write(w);
        return flushTiny(m_gain * w + r);
    }

    // processWithRead(x[k], r[k]) for k = 0 .. n - 1 in turn, into y (not
    // x: apart, the steps go side by side, as wide as the caller's
    // instructions).
    __attribute__((always_inline)) void processRun(const float* x, const float* r, float* y, int n)
    {
        float* b = m_buffer.data();
        int32_t i = m_writeIndex;
        while (n > 0) {
            const int part = std::min(n, int(m_length - i));
            steps(x, r, b + i, y, m_gain, part);
            x += part;
            r += part;
            y += part;
            n -= part;
            i += part;
            i = i < m_length ? i : 0;
        }
        m_writeIndex = i;
    }

    // readRun(out, n, 0, mods, sign). Where a group of steps reads slots
    // side by side (the modulation moving by less than a slot between them,
    // as it mostly does), their neighbours load as whole rows instead of
    // one by one; the rest reads as readRun() does. avx2: eight steps at a
    // time (only where the processor has it).
    void readModulatedRun(float* out, int n, const float* mods, float sign, bool avx2) const;

private:
    // readModulatedRun() from step k, a group of steps side by side at a
    // time (ZuDelayLanes.h), as far as whole groups go: returns the step
    // after them and leaves w at its write position.
    template <class Lanes>
    __attribute__((always_inline)) int readRows(float* out, int k, int n, int32_t& w,
                                                const float* mods, float sign) const;
    // readRows() of eight steps with AVX2, for a line of eight slots or more.
    int readRowsOfEight(float* out, int k, int n, int32_t& w, const float* mods, float sign) const;

    // Each step on its own (every read came before the run's writes).
    __attribute__((always_inline)) static void steps(const float* __restrict x,
                                                     const float* __restrict r, float* __restrict w,
                                                     float* __restrict y, float g, int n)
    {
        for (int k = 0; k < n; ++k) {
            const float v = flushTiny(x[k] - g * r[k]);
            w[k] = v;
            y[k] = flushTiny(g * v + r[k]);
        }
    }

    float m_gainBase = 0.5f;
    float m_gainOffset = 0.0f;
    float m_gain = 0.5f;
};
