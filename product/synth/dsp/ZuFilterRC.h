#pragma once

#include "ZuAudioGenerator.h"

#include <cstring>

// One-pole low-pass: y += (x - y) a with a = 1 - e^(-2 pi fc / rate).
class ZuFilterRC : public ZuAudioGenerator
{
public:
    void setSampleRate(int rate) override;
    void setCutoff(float fc);
    // The coefficient a of a cutoff fc at a sample rate, within 0..1.
    static double coefficientFor(float fc, int rate);

    float cutoff() const { return m_cutoff; }
    double coefficient() const { return m_a; }
    double state() const { return m_y; }
    void setState(double y) { m_y = y; }
    void clear() { m_y = 0.0; }

    // Whether a step on zero input leaves the state as it is, to the bit (a
    // value so small that the step no longer moves it, or zero).
    bool holdsOnZero() const
    {
        const double next = step(m_y, m_a, 0.0);
        return std::memcmp(&next, &m_y, sizeof next) == 0;
    }

    // One step; returns the low-pass output.
    double process(double x)
    {
        m_y = step(m_y, m_a, x);
        return m_y;
    }

    // The step on any lane of doubles.
    template <typename Double>
    static Double step(Double y, Double a, Double x)
    {
        return y - y * a + x * a;
    }

protected:
    double m_y = 0.0;
    double m_a = 0.0;
    float m_cutoff = 0.0f;
};
