#include "ZuReverbQ.h"

#include <cmath>

namespace {

struct Layout
{
    int lengthMs;
    int tapMs;
    float gain;
};

const Layout kAllPasses[6] = {
    {22, 7, 0.614f}, {40, 13, 0.519f}, {80, 19, 0.511f},
    {90, 29, 0.472f}, {110, 37, 0.5f}, {140, 43, 0.5f},
};
const Layout kLines[3] = {{40, 17, 0.0f}, {85, 41, 0.0f}, {150, 73, 0.0f}};

constexpr int kModulationDepthMs = 2;

} // namespace

ZuReverbQ::ZuReverbQ()
{
    m_modulationRamp.setValue(0.0f);
    m_decayRamp.setValue(0.0f);
    m_lfo.setWaveform(ZuLFOscillator::Sine);
    setSampleRate(m_sampleRate);
}

void ZuReverbQ::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    for (ZuParameterRamp* ramp : {&m_modulationRamp, &m_wetRamp, &m_decayRamp}) {
        ramp->setSampleRate(rate);
        ramp->setTimeMs(100);
    }
    m_lfo.setSampleRate(rate);
    m_lfo.setWaveform(ZuLFOscillator::Sine);
    m_lfo.setRate(1.0f, false);
    m_damping.setSampleRate(rate);
    m_damping.setCutoff(6000.0f);
    m_dcBlocker.setSampleRate(rate);
    m_dcBlocker.setCutoff(80.0f);
    for (int i = 0; i < 6; ++i) {
        ZuFilterAllPass& ap = m_allPass[i];
        ap.setSampleRate(rate);
        ap.setLength(msToSamples(kAllPasses[i].lengthMs));
        ap.setDelay(float(msToSamples(kAllPasses[i].tapMs)));
        ap.setGain(kAllPasses[i].gain);
        ap.setModDepth(msToSamples(kModulationDepthMs));
    }
    for (int i = 0; i < 3; ++i) {
        ZuDelay& line = m_lines[i];
        line.setSampleRate(rate);
        line.setLength(msToSamples(kLines[i].lengthMs));
        line.setDelay(float(msToSamples(kLines[i].tapMs)));
    }
}

void ZuReverbQ::setDampingCutoff(float v)
{
    m_damping.setCutoff(v * v * 15700.0f + 300.0f);
}

void ZuReverbQ::clear()
{
    for (ZuFilterAllPass& ap : m_allPass)
        ap.clear();
    for (ZuDelay& line : m_lines)
        line.clear();
    m_damping.clear();
    m_dcBlocker.clear();
    m_feedback = 0.0f;
}

void ZuReverbQ::process(float in, float* left, float* right)
{
    const float z = ZuDelay::flushTiny(float(m_dcBlocker.process(in + m_feedback)));

    float target = (m_decayLfoDepth * m_decayModulation + 1.0f) * m_decay;
    target = target > 0.0f ? target : 0.0f;
    target = target < 1.1f ? target : 1.1f;
    m_decayRamp.setTarget(target);
    float h = m_decayRamp.tick();
    // Three stages of h form the loop gain; above 1 each it would grow
    // without end, so the gain stops just short of it.
    h = h < kMaxStageGain ? h : kMaxStageGain;

    const float m = m_modulationRamp.tick();
    const float r = std::fabs(m) < 0.0001f ? 0.0f : m;
    const float mod = m_lfo.tick() * r;

    ZuFilterAllPass* ap = m_allPass;
    ap[0].setModulation(mod);
    ap[1].setModulation(-mod);
    const float tap1 = m_lines[0].process(ap[1].process(ap[0].process(z)));

    ap[2].setModulation(mod);
    ap[3].setModulation(-mod);
    const float tap2 = m_lines[1].process(ap[3].process(ap[2].process(h * tap1)));

    ap[4].setModulation(mod);
    ap[5].setModulation(-mod);
    const float damped = ZuDelay::flushTiny(float(m_damping.process(ap[5].process(ap[4].process(h * tap2)))));
    const float tap3 = m_lines[2].process(damped);

    const float w = m_wetRamp.tick();
    *left = (tap2 + tap1 + tap3) * w + (1.0f - w) * in;
    *right = (tap1 - tap2 - tap3) * w + (1.0f - w) * in;

    m_feedback = h * tap3;
    // A non-finite input must not stay in the loop for ever.
    if (!std::isfinite(m_feedback))
        clear();
}
