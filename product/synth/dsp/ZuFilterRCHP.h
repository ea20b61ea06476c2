#pragma once

#include "ZuFilterRC.h"

// One-pole high-pass: the input less the low-pass state (a DC blocker at low
// cutoffs).
class ZuFilterRCHP final : public ZuFilterRC
{
public:
    // One step; returns the high-pass output x - y.
    double process(double x) { return step(m_y, m_a, x); }

    // The step on any lane of doubles: the low-pass state y moves on, the
    // input less it is the output.
    template <typename Double>
    static Double step(Double& y, Double a, Double x)
    {
        y = ZuFilterRC::step(y, a, x);
        return x - y;
    }
};
