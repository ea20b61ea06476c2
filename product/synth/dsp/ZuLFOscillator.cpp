#include "ZuLFOscillator.h"

#include "ZuMusic.h"

#include <cmath>

ZuLFOscillator::ZuLFOscillator()
    : m_table(ZuLFOTables::instance().table(ZuLFOTables::Sine))
{
    setSampleRate(m_sampleRate);
}

void ZuLFOscillator::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    m_tableStep = rate > 0 ? double(ZuLFOTables::kSize) / rate : 0.0;
    m_fadeFilter.setSampleRate(rate);
    m_fadeFilter.setCutoff(20000.0f);
    m_randomSmoother.setSampleRate(rate);
    m_randomSmoother.setCutoff(5.0f);
    // The rate in Hz does not depend on the sample rate, only its step does.
    // Setting it again as a frequency would store its square as the
    // normalized rate, and a synced LFO would then pick the wrong division.
    updateStep();
}

void ZuLFOscillator::setWaveform(int w)
{
    m_waveform = w < Sine ? Sine : (w > SmoothRandom ? SmoothRandom : w);
    if (m_waveform < SampleAndHold)
        m_table = ZuLFOTables::instance().table(m_waveform);
}

void ZuLFOscillator::setRate(float x, bool normalized)
{
    const float span = m_maxRate - m_minRate;
    if (normalized) {
        m_normalizedRate = x;
        m_rate = x * x * span + m_minRate;
    } else {
        m_normalizedRate = span != 0.0f ? (x - m_minRate) / span : 0.0f;
        m_rate = x;
    }
    if (m_synced) {
        float v = 1.0f - m_normalizedRate;
        v = v > 0.0f ? v : 0.0f; // NaN -> the shortest division index
        v = v < 1.0f ? v : 1.0f;
        const int index = int(v * 20.0f);
        const float bars = m_longDivisions ? tempoDivisionLong(index) : tempoDivision(index);
        m_rate = 1.0f / (bars * 4.0f * 60.0f / m_tempo);
    } else {
        m_rate = m_rate > m_minRate ? m_rate : m_minRate; // NaN -> the minimum
        m_rate = m_rate < m_maxRate ? m_rate : m_maxRate;
    }
    updateStep();
}

void ZuLFOscillator::setSync(bool on)
{
    m_synced = on;
    m_phase = 0.0;
    setRate(m_normalizedRate, true);
}

void ZuLFOscillator::setTempo(float bpm)
{
    m_tempo = bpm;
    if (m_synced)
        setRate(m_normalizedRate, true);
}

void ZuLFOscillator::setLfoDelay(float v)
{
    const float t = 6.0f * v;
    // No delay means no fade at all; the cutoff is then never used.
    if (t > 0.0f)
        m_fadeFilter.setCutoff(1.0f / (t * t));
    const double samples = double(m_sampleRate) * t * 0.5;
    m_fadeLength = samples > 0.0 ? (samples < 2147483647.0 ? int32_t(samples) : 2147483647) : 0;
}

void ZuLFOscillator::setPhase(double fraction)
{
    m_phase = wrapPhase(fraction * ZuLFOTables::kSize);
}

void ZuLFOscillator::setRateLimits(float maximum, float minimum)
{
    m_maxRate = maximum;
    m_minRate = minimum;
}

void ZuLFOscillator::noteOn()
{
    m_fadeCounter = 0;
    m_fadeFilter.clear();
    if (m_phaseMode == 1)
        m_phase = 0.0;
}

double ZuLFOscillator::wrapPhase(double phase)
{
    constexpr double N = ZuLFOTables::kSize;
    if (std::isfinite(phase))
        phase -= N * std::floor(phase / N);
    return (phase >= 0.0 && phase < N) ? phase : 0.0;
}
