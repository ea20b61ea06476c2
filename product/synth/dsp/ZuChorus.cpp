#include "ZuChorus.h"

#include <cstring>

ZuChorus::ZuChorus()
{
    m_baseDelayRamp.setTimeMs(20);
    m_depthRamp.setTarget(0.1f);
    m_lfoLeft.setWaveform(ZuLFOscillator::Sine);
    m_lfoRight.setWaveform(ZuLFOscillator::Sine);
    setSampleRate(m_sampleRate);
}

void ZuChorus::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    m_baseDelayRamp.setSampleRate(rate);
    m_depthRamp.setSampleRate(rate);
    const float baseDelay = float(rate) * 4.96f / 1000.0f;
    m_baseDelayRamp.setTarget(baseDelay);
    m_feedback = 0.5f;

    m_lfoLeft.setSampleRate(rate);
    m_lfoLeft.setRate(m_rate, false);
    m_lfoRight.setSampleRate(rate);
    m_lfoRight.setRate(m_rate, false);
    m_lfoRight.setPhase(0.25);

    m_depth = int(baseDelay);
    for (Channel* ch : {&m_left, &m_right}) {
        ch->line.setSampleRate(rate);
        ch->line.setLength(int(float(rate) * 200.0f / 1000.0f));
        ch->line.setDelay(0.0f);
        ch->line.setModDepth(1);
        const struct {
            ZuFilterRC* filter;
            float cutoff;
        } filters[] = {{&ch->wet1, 6600.0f}, {&ch->wet2, 6600.0f}, {&ch->lowBand, 226.0f},
                       {&ch->dcBlocker, 160.0f}, {&ch->crossFeed, 550.0f}};
        for (const auto& f : filters) {
            f.filter->setSampleRate(rate);
            f.filter->setCutoff(f.cutoff);
        }
    }
}

void ZuChorus::setRate(float v)
{
    m_rate = (m_maxRate - m_minRate) * v * v + m_minRate;
    m_lfoLeft.setRate(m_rate, false);
    m_lfoRight.setRate(m_rate, false);
}

bool ZuChorus::isSilent() const
{
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const Channel* ch : {&m_left, &m_right}) {
        // A channel's feedback state may be -0: it feeds the line +0 all the
        // same, with +0 in.
        if (ch->state != 0.0f || !ch->line.isSilent())
            return false;
        // The filters may hold values so small that a step on zero input
        // leaves them where they are: at rest too, as long as what they give
        // is a zero.
        ZuFilterRCHP dcBlocker = ch->dcBlocker;
        ZuFilterRC wet1 = ch->wet1, wet2 = ch->wet2, lowBand = ch->lowBand, crossFeed = ch->crossFeed;
        const float u = float(wet2.process(wet1.process(dcBlocker.process(0.0))));
        lowBand.process(0.0);
        crossFeed.process(u);
        if (u != 0.0f || !same(dcBlocker.state(), ch->dcBlocker.state())
            || !same(wet1.state(), ch->wet1.state()) || !same(wet2.state(), ch->wet2.state())
            || !same(lowBand.state(), ch->lowBand.state())
            || !same(crossFeed.state(), ch->crossFeed.state()))
            return false;
    }
    return true;
}

__attribute__((always_inline)) inline bool ZuChorus::delays(float* leftDelay, float* rightDelay, int n)
{
    float depth[kBlock], left[kBlock], right[kBlock], base[2 * kBlock];
    m_depthRamp.tickRun(depth, n);
    ZuLFOscillator::tickRun(m_lfoLeft, m_lfoRight, left, right, n);
    // The base delay steps twice a frame, once for each channel.
    m_baseDelayRamp.tickRun(base, 2 * n);
    const float swing = float(m_depth);
    const float longest = float(m_left.line.length() - 3);
    // Each read follows its own step's write: two slots' room beyond the
    // run's writes for the cubic read's neighbours.
    const float room = float(n + 3);
    int tight = 0;
    for (int k = 0; k < n; ++k) {
        const float a = depth[k];
        const float leftModulation = left[k] * a;
        const float rightModulation = -(right[k] * a);
        float l = base[2 * k] + swing * leftModulation;
        l = l > 3.0f ? l : 3.0f;
        l = l < longest ? l : longest;
        float r = base[2 * k + 1] + swing * rightModulation;
        r = r > 3.0f ? r : 3.0f;
        r = r < longest ? r : longest;
        leftDelay[k] = l;
        rightDelay[k] = r;
        tight |= int(l < room) | int(r < room);
    }
    return tight == 0;
}

void ZuChorus::runBlock(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                        int n)
{
    if (m_wide)
        runBlockAvx2(leftIn, rightIn, leftOut, rightOut, n);
    else
        runBlockPlain(leftIn, rightIn, leftOut, rightOut, n);
}

void ZuChorus::runBlockPlain(const float* leftIn, const float* rightIn, float* leftOut,
                             float* rightOut, int n)
{
    runBlockWith(leftIn, rightIn, leftOut, rightOut, n);
}

__attribute__((target("avx2"))) void ZuChorus::runBlockAvx2(const float* leftIn, const float* rightIn,
                                                            float* leftOut, float* rightOut, int n)
{
    runBlockWith(leftIn, rightIn, leftOut, rightOut, n);
}

__attribute__((always_inline)) inline void ZuChorus::runBlockWith(const float* leftIn, const float* rightIn,
                                                                  float* leftOut, float* rightOut, int n)
{
    float leftDelay[kBlock], rightDelay[kBlock];
    if (delays(leftDelay, rightDelay, n)) {
        chain(leftIn, rightIn, leftDelay, rightDelay, leftOut, rightOut, n);
        return;
    }
    for (int k = 0; k < n; ++k)
        chain(leftIn + k, rightIn + k, leftDelay + k, rightDelay + k, leftOut + k, rightOut + k, 1);
}

__attribute__((always_inline)) inline void ZuChorus::chain(const float* leftIn, const float* rightIn,
                                                           const float* leftDelay,
                                                           const float* rightDelay, float* leftOut,
                                                           float* rightOut, int n)
{
    m_left.line.write(m_feedback * m_left.state + leftIn[0]);
    m_right.line.write(m_feedback * m_right.state + rightIn[0]);

    // The lines are read at the delay taken as their modulation (at a depth
    // of 1), each step after its own write.
    float leftRead[kBlock], rightRead[kBlock];
    m_left.line.readRun(leftRead, n, 0, leftDelay, 1.0f, nullptr, m_wide);
    m_right.line.readRun(rightRead, n, 0, rightDelay, 1.0f, nullptr, m_wide);

    // The filters frame by frame, what they give as left and right pairs:
    // per channel the DC blocker, the two wet low-passes in series, the low
    // band of the input and the cross-feed of the wet value.
    alignas(16) float wet[2 * kBlock], low[2 * kBlock], cross[2 * kBlock];
    Filters f = filters();
    const auto pairAt = [](const float* l, const float* r) {
        return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(l), _mm_load_ss(r)));
    };
#pragma GCC unroll 4
    for (int k = 0; k < n; ++k) {
        const __m128d e = ZuFilterRCHP::step(f.dcBlocker.y, f.dcBlocker.a, pairAt(leftRead + k, rightRead + k));
        const __m128 u = _mm_cvtpd_ps(step(f.wet2, step(f.wet1, e)));
        _mm_storel_pi(reinterpret_cast<__m64*>(wet + 2 * k), u);
        _mm_storel_pi(reinterpret_cast<__m64*>(low + 2 * k),
                      _mm_cvtpd_ps(step(f.lowBand, pairAt(leftIn + k, rightIn + k))));
        _mm_storel_pi(reinterpret_cast<__m64*>(cross + 2 * k), _mm_cvtpd_ps(step(f.crossFeed, _mm_cvtps_pd(u))));
    }
    setFilters(f);

    // The wet outputs are the channels' next feedback states.
    float leftWrite[kBlock], rightWrite[kBlock];
    for (int k = 1; k < n; ++k) {
        leftWrite[k] = m_feedback * wet[2 * k - 2] + leftIn[k];
        rightWrite[k] = m_feedback * wet[2 * k - 1] + rightIn[k];
    }
    m_left.line.writeRun(leftWrite + 1, n - 1);
    m_right.line.writeRun(rightWrite + 1, n - 1);
    m_left.state = wet[2 * n - 2];
    m_right.state = wet[2 * n - 1];

    // The mix: mode 1 adds each channel's low band and the other's
    // cross-feed.
    if (m_mode == 1) {
        for (int k = 0; k < n; ++k) {
            const float leftMix = 0.25f * low[2 * k] + 0.5f * wet[2 * k] + 0.5f * leftIn[k] + 2.0f * cross[2 * k + 1];
            const float rightMix = 0.25f * low[2 * k + 1] + 0.5f * wet[2 * k + 1] + 0.5f * rightIn[k]
                                   + 2.0f * cross[2 * k];
            leftOut[k] = 1.05f * leftMix;
            rightOut[k] = 1.05f * rightMix;
        }
    } else {
        for (int k = 0; k < n; ++k) {
            leftOut[k] = 1.05f * (0.5f * leftIn[k] + wet[2 * k]);
            rightOut[k] = 1.05f * (0.5f * rightIn[k] + wet[2 * k + 1]);
        }
    }
}
