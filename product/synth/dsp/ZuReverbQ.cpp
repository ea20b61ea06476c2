#include "ZuReverbQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    m_decayStuck = false; // the ramp's time changes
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
    updateReadFirst();
}

void ZuReverbQ::updateReadFirst()
{
    m_readFirst = m_readAheadAllowed;
    for (const ZuDelay& line : m_lines)
        m_readFirst = m_readFirst && line.delay() >= 4.0f && line.delay() < float(line.length());
}

void ZuReverbQ::setDampingCutoff(float v)
{
    m_damping.setCutoff(dampingHz(v));
}

bool ZuReverbQ::loopIsSilent() const
{
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // The two filters may hold a value so small that a step on zero input
    // leaves it where it is (and gives +0 once flushed): that is at rest too.
    ZuFilterRC damping = m_damping;
    ZuFilterRCHP dcBlocker = m_dcBlocker;
    damping.process(0.0);
    dcBlocker.process(0.0);
    if (!isPositiveZero(m_feedback) || !same(damping.state(), m_damping.state())
        || !same(dcBlocker.state(), m_dcBlocker.state()))
        return false;
    for (const ZuFilterAllPass& ap : m_allPass)
        if (!ap.isSilent())
            return false;
    for (const ZuDelay& line : m_lines)
        if (!line.isSilent())
            return false;
    return true;
}

void ZuReverbQ::runBlock(const float* in, const float* decayModulation, float* left, float* right,
                         int n)
{
    float h[kBlock], mod[kBlock], wet[kBlock];
    float maxMod = 0.0f;
    for (int k = 0; k < n; ++k) {
        m_decayModulation = decayModulation[k];
        h[k] = stageGain();
        mod[k] = modulation();
        wet[k] = m_wetRamp.tick();
        maxMod = std::max(maxMod, std::fabs(mod[k]));
    }

    bool together = m_readFirst && std::isfinite(maxMod);
    for (const ZuFilterAllPass& ap : m_allPass)
        together = together && ap.readsClearOf(n, maxMod, 0);
    for (const ZuDelay& line : m_lines)
        together = together && line.readsClearOf(n, 0.0f, 1);
    float tap1[kBlock], tap2[kBlock], tap3[kBlock];
    if (together) {
        m_lines[0].readRun(tap1, n, 1, nullptr, 1.0f);
        m_lines[1].readRun(tap2, n, 1, nullptr, 1.0f);
        m_lines[2].readRun(tap3, n, 1, nullptr, 1.0f);
        // A non-finite return clears the loop where it comes round.
        together = std::all_of(tap3, tap3 + n, [](float v) { return std::isfinite(v); });
    }
    if (!together) {
        for (int k = 0; k < n; ++k)
            step(in[k], h[k], mod[k], wet[k], &left[k], &right[k]);
        return;
    }

    float r[6][kBlock];
    for (int i = 0; i < 6; ++i)
        m_allPass[i].readRun(r[i], n, 0, mod, i % 2 == 0 ? 1.0f : -1.0f);

    // The DC blocker's chain (into the first line) and the damping's (into
    // the last) wait on nothing but themselves: one pass runs both.
    ZuFilterAllPass* ap = m_allPass;
    float z[kBlock];
    float feedback = m_feedback;
    for (int k = 0; k < n; ++k) {
        z[k] = ZuDelay::flushTiny(float(m_dcBlocker.process(in[k] + feedback)));
        feedback = h[k] * tap3[k];
        const float x = ap[5].processWithRead(ap[4].processWithRead(h[k] * tap2[k], r[4][k]), r[5][k]);
        m_lines[2].write(ZuDelay::flushTiny(float(m_damping.process(x))));
    }
    m_feedback = feedback;

    for (int k = 0; k < n; ++k)
        m_lines[0].write(ap[1].processWithRead(ap[0].processWithRead(z[k], r[0][k]), r[1][k]));
    for (int k = 0; k < n; ++k)
        m_lines[1].write(ap[3].processWithRead(ap[2].processWithRead(h[k] * tap1[k], r[2][k]), r[3][k]));
    for (int k = 0; k < n; ++k) {
        const float w = wet[k];
        left[k] = (tap2[k] + tap1[k] + tap3[k]) * w + (1.0f - w) * in[k];
        right[k] = (tap1[k] - tap2[k] - tap3[k]) * w + (1.0f - w) * in[k];
    }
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
