#include "ZuOscillator.h"

#include "KorvoSynthParameters.h"

#include <cmath>

namespace {

float unitClamp(float v)
{
    v = v > 0.0f ? v : 0.0f; // NaN -> 0
    return v < 1.0f ? v : 1.0f;
}

} // namespace

// Shared by every oscillator: the same 4096 entries for all of them.
const ZuExp2Table& ZuOscillator::exp2Table()
{
    static const ZuExp2Table table(12);
    return table;
}

ZuOscillator::ZuOscillator()
    : m_exp2(&exp2Table())
{
    m_pwRamp.setValue(0.5f);
    m_pwRamp.setTimeMs(20);
    m_state.increment = double(ZuWavetables::kSize) / m_sampleRate;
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
    m_state.phase = 0.0;
    m_state.increment = rate > 0 ? double(ZuWavetables::kSize) / rate : 0.0;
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
    m_table = tableFor(m_state.waveform, m_state.band);
}

void ZuOscillator::setTranspose(float octaves)
{
    if (octaves != m_state.transpose) {
        m_state.transpose = octaves;
        recompute();
    }
}

void ZuOscillator::setCoarse(float octaves)
{
    if (octaves != m_state.coarse) {
        m_state.coarse = octaves;
        recompute();
    }
}

void ZuOscillator::setOctave(float v)
{
    m_state.octave = KorvoSynthParameters::octave(unitClamp(v));
    recompute();
}

void ZuOscillator::setOctaves(float octaves)
{
    if (!(std::fabs(octaves) < 1000.0f))
        return;
    const int whole = int(octaves);
    if (whole != m_state.octave) {
        m_state.octave = whole;
        recompute();
    }
}

void ZuOscillator::setFine(float v)
{
    m_state.fine = KorvoSynthParameters::fineOctaves(v);
    recompute();
}

void ZuOscillator::setWaveform(float v)
{
    m_state.waveform = KorvoSynthParameters::waveform(unitClamp(v));
    m_state.pulse = m_state.waveform == Pulse;
    if (m_state.pulse)
        m_pwRamp.setValue(pulseWidthTarget<ZuScalarLane>(m_state));
    selectTable();
}

void ZuOscillator::setPulseWidth(float width, bool ramp)
{
    m_state.width = width;
    const float target = pulseWidthTarget<ZuScalarLane>(m_state);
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
    m_state.phase = (value >= 0.0 && value < N) ? value : 0.0;
}
