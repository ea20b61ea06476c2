#include "ZuFilterRC.h"

#include <cmath>

void ZuFilterRC::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    setCutoff(m_cutoff);
}

void ZuFilterRC::setCutoff(float fc)
{
    m_cutoff = fc;
    m_a = coefficientFor(fc, m_sampleRate);
}

double ZuFilterRC::coefficientFor(float fc, int rate)
{
    const double a = rate > 0 ? 1.0 - std::exp(-2.0 * M_PI * double(fc) / rate) : 0.0;
    // 0..1 keeps the step a stable average of the state and the input; a
    // negative or non-finite cutoff would make it grow.
    return a > 0.0 ? (a < 1.0 ? a : 1.0) : 0.0;
}
