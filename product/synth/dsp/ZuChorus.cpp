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
    const ZuDelay* const lines[4] = {&m_left.line, &m_right.line, &m_left.line, &m_right.line};
    m_readLanes = ZuDelay::lanes(lines, 0);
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

void ZuChorus::runBlock(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut,
                        int n)
{
    float leftDelay[kBlock], rightDelay[kBlock];
    bool together = true;
    for (int k = 0; k < n; ++k) {
        const float a = m_depthRamp.tick();
        const float leftModulation = m_lfoLeft.tick() * a;
        const float rightModulation = -(m_lfoRight.tick() * a);
        leftDelay[k] = clampDelay(m_baseDelayRamp.tick() + float(m_depth) * leftModulation);
        rightDelay[k] = clampDelay(m_baseDelayRamp.tick() + float(m_depth) * rightModulation);
        // Each read follows its own step's write: two slots' room beyond the
        // run's writes for the cubic read's neighbours.
        together = together && leftDelay[k] >= float(n + 3) && rightDelay[k] >= float(n + 3);
    }

    // The lines are read at the delay taken as their modulation (at a depth
    // of 1), as after their step's write.
    float leftRead[kBlock], rightRead[kBlock];
    if (together) {
        m_left.line.readRun(leftRead, n, 1, leftDelay, 1.0f);
        m_right.line.readRun(rightRead, n, 1, rightDelay, 1.0f);
    }
    Filters f = filters();
    for (int k = 0; k < n; ++k) {
        writeLines(leftIn[k], rightIn[k]);
        if (!together)
            readLines(leftDelay[k], rightDelay[k], &leftRead[k], &rightRead[k]);
        const Wet w = filterChannels(f, leftRead[k], rightRead[k], leftIn[k], rightIn[k]);
        m_left.state = w.left;
        m_right.state = w.right;
        mix(w, leftIn[k], rightIn[k], &leftOut[k], &rightOut[k]);
    }
    setFilters(f);
}
