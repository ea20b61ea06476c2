#include "ZuOscillator.h"

#include "KorvoSynthParameters.h"

#include <cmath>

namespace {

// Shared by every oscillator: the same 4096 entries for all of them.
const ZuExp2Table& exp2Table()
{
    static const ZuExp2Table table(12);
    return table;
}

float unitClamp(float v)
{
    v = v > 0.0f ? v : 0.0f; // NaN -> 0
    return v < 1.0f ? v : 1.0f;
}

} // namespace

ZuOscillator::ZuOscillator()
    : m_exp2(&exp2Table())
{
    m_pwRamp.setValue(0.5f);
    m_pwRamp.setTimeMs(20);
    m_increment = double(ZuWavetables::kSize) / m_sampleRate;
    selectTable(); // silent (0 Hz) until a frequency is set
}

double ZuOscillator::wrapWidth(double width)
{
    width -= std::floor(width);
    return (width >= 0.0 && width < 1.0) ? width : 0.0;
}

void ZuOscillator::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    m_phase = 0.0;
    m_increment = rate > 0 ? double(ZuWavetables::kSize) / rate : 0.0;
    m_pwRamp.setSampleRate(rate);
}

const float* ZuOscillator::tableFor(int waveform, int band)
{
    static const int sets[4] = {ZuWavetables::Saw, ZuWavetables::Saw, ZuWavetables::Triangle,
                                ZuWavetables::Sine};
    return ZuWavetables::instance().band(sets[waveform], band);
}

void ZuOscillator::selectTable()
{
    m_table = tableFor(m_waveform, m_band);
}

void ZuOscillator::setTranspose(float octaves)
{
    if (octaves != m_transpose) {
        m_transpose = octaves;
        recompute();
    }
}

void ZuOscillator::setCoarse(float octaves)
{
    if (octaves != m_coarse) {
        m_coarse = octaves;
        recompute();
    }
}

void ZuOscillator::setOctave(float v)
{
    m_octave = KorvoSynthParameters::octave(unitClamp(v));
    recompute();
}

void ZuOscillator::setOctaves(float octaves)
{
    if (!(std::fabs(octaves) < 1000.0f))
        return;
    const int whole = int(octaves);
    if (whole != m_octave) {
        m_octave = whole;
        recompute();
    }
}

void ZuOscillator::setFine(float v)
{
    m_fine = ((v + 0.01f) * 2.0f - 1.0f) / 12.0f;
    recompute();
}

void ZuOscillator::setWaveform(float v)
{
    m_waveform = KorvoSynthParameters::waveform(unitClamp(v));
    m_pulseMode = m_waveform == Pulse;
    if (m_pulseMode)
        m_pwRamp.setValue((1.0f + m_pwmInput) * m_pulseWidth);
    selectTable();
}

void ZuOscillator::setPulseWidth(float width, bool ramp)
{
    m_pulseWidth = width;
    const float target = (1.0f + m_pwmInput) * m_pulseWidth;
    if (ramp)
        m_pwRamp.setTarget(target);
    else
        m_pwRamp.setValue(target);
}

void ZuOscillator::resetPhase(double value)
{
    constexpr double N = ZuWavetables::kSize;
    // Any finite phase maps into one cycle; anything else restarts it.
    if (std::isfinite(value))
        value -= N * std::floor(value / N);
    m_phase = (value >= 0.0 && value < N) ? value : 0.0;
}
