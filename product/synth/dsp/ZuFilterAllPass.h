#pragma once

#include "ZuDelay.h"

// Schroeder all-pass around a delay line: w = x - g r is written, g w + r is
// returned. Values too small to hear are flushed to zero on the way in and
// out, so a decaying loop never runs on denormal numbers.
class ZuFilterAllPass final : public ZuDelay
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

private:
    float m_gainBase = 0.5f;
    float m_gainOffset = 0.0f;
    float m_gain = 0.5f;
};
