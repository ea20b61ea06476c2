#include "ZuReverbQ.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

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
// How long what comes in takes to fade into a loop that starts from
// silence: longer than the first tap, so that its returns rise smoothly.
constexpr int kInputFadeMs = 60;
// The shortest tap of a line that a frame may read before its write.
constexpr int kMinLineTap = 5;

} // namespace

ZuReverbQ::ZuReverbQ()
{
    m_modulationRamp.setValue(0.0f);
    m_decayRamp.setValue(0.0f);
    m_inputFade.setValue(1.0f);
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
    m_inputFade.setSampleRate(rate);
    m_inputFade.setTimeMs(kInputFadeMs);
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
        // A frame reads its lines before writing them: the tap stays clear
        // of the slots that read and write need (only rates below 300 Hz
        // would bring it closer).
        const int tap = std::max(msToSamples(kLines[i].tapMs), kMinLineTap);
        line.setLength(std::max(msToSamples(kLines[i].lengthMs), tap + 4));
        line.setDelay(float(tap));
    }
}

void ZuReverbQ::setDampingCutoff(float v)
{
    m_damping.setCutoff(dampingHz(v));
}

bool ZuReverbQ::loopIsSilent() const
{
    // The two filters may hold a value so small that a step on zero input
    // leaves it where it is (and gives +0 once flushed): that is at rest too.
    if (!isPositiveZero(m_feedback) || !m_damping.holdsOnZero() || !m_dcBlocker.holdsOnZero())
        return false;
    for (const ZuFilterAllPass& ap : m_allPass)
        if (!ap.isSilent())
            return false;
    for (const ZuDelay& line : m_lines)
        if (!line.isSilent())
            return false;
    return true;
}

void ZuReverbQ::runLoop(const float* in, const float* decayModulation, float* left, float* right,
                        int n)
{
    float h[kBlock], mod[kBlock], wet[kBlock];
    stageGains(decayModulation, h, n);
    if (m_modulationRamp.isRamping()) {
        for (int k = 0; k < n; ++k)
            mod[k] = modulation();
    } else {
        const float m = m_modulationRamp.value();
        const float r = std::fabs(m) < 0.0001f ? 0.0f : m;
        m_lfo.tickRun(mod, n);
        for (int k = 0; k < n; ++k)
            mod[k] = mod[k] * r;
    }
    if (m_wetRamp.isRamping()) {
        for (int k = 0; k < n; ++k)
            wet[k] = m_wetRamp.tick();
    } else {
        std::fill_n(wet, n, m_wetRamp.value());
    }
    // As std::max() one by one: the largest, a NaN passed over.
    __m128 most = _mm_setzero_ps();
    int k = 0;
    for (; k + 4 <= n; k += 4)
        most = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_loadu_ps(mod + k)), most);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, most);
    float maxMod = 0.0f;
    for (float v : lanes)
        maxMod = std::max(maxMod, v);
    for (; k < n; ++k)
        maxMod = std::max(maxMod, std::fabs(mod[k]));
    float faded[kBlock];
    const float* loopIn = in;
    if (m_inputFade.isRamping()) {
        for (int k = 0; k < n; ++k)
            faded[k] = in[k] * m_inputFade.tick();
        loopIn = faded;
    }
    const int clear = m_readAheadAllowed ? clearFrames(maxMod) : 1;
    for (int k = 0; k < n;) {
        const int m = std::min(clear, n - k);
        k += stages(in + k, loopIn + k, h + k, mod + k, wet + k, left + k, right + k, m);
    }
}

void ZuReverbQ::stageGains(const float* decayModulation, float* h, int n)
{
    m_decayModulation = decayModulation[n - 1];
    float target[kBlock];
    for (int k = 0; k < n; ++k)
        target[k] = decayStepTarget(decayModulation[k]);
    m_decayRamp.followRun(target, h, n);
    for (int k = 0; k < n; ++k)
        h[k] = h[k] < kMaxStageGain ? h[k] : kMaxStageGain;
}

int ZuReverbQ::clearFrames(float maxMod) const
{
    // A frame reads each all-pass before its write, as one frame's chain
    // does; modulations that are not finite may read anywhere.
    if (!std::isfinite(maxMod))
        return 1;
    int clear = kBlock;
    for (const ZuFilterAllPass& ap : m_allPass)
        clear = std::min(clear, ap.clearRun(maxMod, 0));
    clear = std::max(clear, 1);
    // A line is read after its frame's write; its tap keeps a run of one
    // clear (see setSampleRate()).
    for (const ZuDelay& line : m_lines)
        clear = std::min(clear, line.clearRun(0.0f, 1));
    return std::max(clear, 1);
}

template <bool Wide>
inline __attribute__((always_inline)) int ZuReverbQ::stagesIn(const float* in, const float* loopIn,
                                                              const float* h, const float* mod,
                                                              const float* wet, float* left,
                                                              float* right, int n)
{
    float tap1[kBlock], tap2[kBlock], tap3[kBlock];
    float* taps[3] = {tap1, tap2, tap3};
    bool plain[3];
    for (int i = 0; i < 3; ++i) {
        plain[i] = m_lines[i].readWholeRun(taps[i], n, 1);
        if (!plain[i])
            m_lines[i].readRun(taps[i], n, 1, nullptr, 1.0f, nullptr, Wide);
    }
    // A return that is not finite clears the loop where it comes round: the
    // run ends with its frame.
    if (!plain[2]) {
        int end = 0;
        while (end < n && std::isfinite(tap3[end]))
            ++end;
        n = end < n ? end + 1 : n;
    }

    float r[6][kBlock];
    for (int i = 0; i < 6; ++i)
        m_allPass[i].readModulatedRun(r[i], n, mod, i % 2 == 0 ? 1.0f : -1.0f, Wide);

    // Every frame's all-passes wait only on the frame's own reads: they run
    // side by side over the frames, between the two filters' steps, which
    // wait on the frame before.
    ZuFilterAllPass* ap = m_allPass;
    // The DC blocker's input (the loop's return comes in a frame late) and
    // the damping's, out of the last two all-passes.
    float dcIn[kBlock], dampIn[kBlock], x[kBlock], y[kBlock];
    dcIn[0] = loopIn[0] + m_feedback;
    for (int k = 1; k < n; ++k)
        dcIn[k] = loopIn[k] + h[k - 1] * tap3[k - 1];
    m_feedback = h[n - 1] * tap3[n - 1];
    for (int k = 0; k < n; ++k)
        x[k] = h[k] * tap2[k];
    ap[4].processRun(x, r[4], y, n);
    ap[5].processRun(y, r[5], dampIn, n);

    // The two filters' recursions, frame by frame, step in one loop (each
    // waits on its own step before); the products with their coefficients,
    // the conversions and the flushes run side by side around it.
    double dcA[kBlock], dampA[kBlock], dcY[kBlock], dampY[kBlock];
    const double dcCoefficient = m_dcBlocker.coefficient(), dampCoefficient = m_damping.coefficient();
    for (int k = 0; k < n; ++k) {
        dcA[k] = double(dcIn[k]) * dcCoefficient;
        dampA[k] = double(dampIn[k]) * dampCoefficient;
    }
    double dc = m_dcBlocker.state(), damp = m_damping.state();
    for (int k = 0; k < n; ++k) {
        dc = dc - dc * dcCoefficient + dcA[k];
        damp = damp - damp * dampCoefficient + dampA[k];
        dcY[k] = dc;
        dampY[k] = damp;
    }
    m_dcBlocker.setState(dc);
    m_damping.setState(damp);
    // The high-pass's output is its input less the low-pass state.
    for (int k = 0; k < n; ++k) {
        x[k] = ZuDelay::flushTiny(float(double(dcIn[k]) - dcY[k]));
        dampIn[k] = ZuDelay::flushTiny(float(dampY[k]));
    }
    m_lines[2].writeRun(dampIn, n);

    ap[0].processRun(x, r[0], y, n);
    ap[1].processRun(y, r[1], x, n);
    m_lines[0].writeRun(x, n);
    for (int k = 0; k < n; ++k)
        x[k] = h[k] * tap1[k];
    ap[2].processRun(x, r[2], y, n);
    ap[3].processRun(y, r[3], x, n);
    m_lines[1].writeRun(x, n);

    for (int k = 0; k < n; ++k) {
        const float w = wet[k];
        left[k] = (tap2[k] + tap1[k] + tap3[k]) * w + (1.0f - w) * in[k];
        right[k] = (tap1[k] - tap2[k] - tap3[k]) * w + (1.0f - w) * in[k];
    }
    if (!std::isfinite(m_feedback))
        clear();
    return n;
}

int ZuReverbQ::stages(const float* in, const float* loopIn, const float* h, const float* mod,
                      const float* wet, float* left, float* right, int n)
{
    return m_wide ? stagesWide(in, loopIn, h, mod, wet, left, right, n)
                       : stagesIn<false>(in, loopIn, h, mod, wet, left, right, n);
}

// The stages with AVX2: their side-by-side loops take eight lanes.
__attribute__((target("avx2"))) int ZuReverbQ::stagesWide(const float* in, const float* loopIn,
                                                         const float* h, const float* mod,
                                                         const float* wet, float* left,
                                                         float* right, int n)
{
    return stagesIn<true>(in, loopIn, h, mod, wet, left, right, n);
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
