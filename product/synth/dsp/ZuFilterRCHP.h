#pragma once

#include "ZuFilterRC.h"

// One-pole high-pass: the input less the low-pass state (a DC blocker at low
// cutoffs).
class ZuFilterRCHP final : public ZuFilterRC
{
public:
    // One step; returns the high-pass output x - y.
    double process(double x)
    {
        m_y = m_y - m_y * m_a + x * m_a;
        return x - m_y;
    }
};
