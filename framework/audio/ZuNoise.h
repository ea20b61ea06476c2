#pragma once

#include "ZuAudioGenerator.h"

// Cheap chaotic noise in -1..1. Unseeded: every instance plays the same
// sequence from the same first sample.
class ZuNoise : public ZuAudioGenerator
{
public:
    float tick() override
    {
        const double b = (m_state + 19.0) * (m_state + 19.0);
        m_state = (m_state - b) * 0.5 + b;
        m_state = (m_state - static_cast<double>(static_cast<int32_t>(m_state))) * 2.0 - 1.0;
        return static_cast<float>(m_state);
    }

private:
    double m_state = 1900.0 / 99.0;
};
