#pragma once

#include "ZuAudioGenerator.h"

#include <cmath>
#include <vector>

// Circular delay line with a modulated read position and a 4-point cubic
// (Catmull-Rom) read. An integer delay d reads the sample written d writes
// ago; `process` writes first, so it returns the input delayed by d - 1.
// Fractional delays read cleanly from 2 samples up (the read needs the
// sample after its position).
class ZuDelay : public ZuAudioGenerator
{
public:
    ZuDelay();

    void setLength(int samples);
    void setDelay(float samples) { m_delay = samples; }
    void setModDepth(int samples) { m_modDepth = samples; }
    void setModulation(float input) { m_modulation = input; }
    void clear();

    int length() const { return m_length; }
    float delay() const { return m_delay; }
    int modDepth() const { return m_modDepth; }

    void write(float x)
    {
        if (m_writeIndex >= m_length)
            m_writeIndex = 0;
        else if (m_writeIndex < 0)
            m_writeIndex = m_length - 1;
        m_buffer[size_t(m_writeIndex)] = x;
        if (++m_writeIndex == m_length)
            m_writeIndex = 0;
    }

    float read() const
    {
        const float length = float(m_length);
        float p = float(m_writeIndex) - m_delay - float(m_modDepth) * m_modulation;
        // Wrapped into 0 .. length, so that the fraction is never negative:
        // a position just below 0 would otherwise take its last neighbour from
        // the slot about to be overwritten, the oldest sample of the line.
        if (p < 0.0f)
            p += length;
        if (p >= length)
            p -= length;
        // A delay beyond the line (or a non-finite one) would index outside
        // it: wrap it fully, never leaving a negative index.
        if (!(p >= 0.0f && p < length))
            p = wrapPosition(p);

        const int i = int(p) < m_length ? int(p) : m_length - 1; // 0 .. length - 1
        const float t = p - float(i);
        const float* x = m_buffer.data();
        const int last = m_length - 1;
        const int im1 = i > 0 ? i - 1 : last;
        const int ip1 = i < last ? i + 1 : 0;
        const int ip2 = ip1 < last ? ip1 + 1 : 0;
        const float a = x[im1], b = x[i], c = x[ip1], d = x[ip2];
        return ((a - 2.5f * b + 2.0f * c - 0.5f * d + (1.5f * (b - c) + 0.5f * (d - a)) * t) * t
                + 0.5f * (c - a)) * t
               + b;
    }

    float process(float x)
    {
        write(x);
        return read();
    }

    float tick() override { return read(); }

    // Adding and taking away 1e-18 rounds anything below about 1e-25 to 0
    // and leaves audible values untouched, without a branch: decaying loops
    // then reach 0 instead of running on denormal numbers.
    static float flushTiny(float v)
    {
        constexpr float bias = 1e-18f;
        v += bias;
        v -= bias;
        return v;
    }

protected:
    float wrapPosition(float p) const;

    float m_modulation = 0.0f;
    float m_delay = 0.0f;
    int32_t m_length = 0;
    int32_t m_writeIndex = 0;
    int32_t m_modDepth = 0;
    std::vector<float> m_buffer;
};
