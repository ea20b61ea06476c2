#include "ZuChorus.h"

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

    for (Channel* ch : {&m_left, &m_right}) {
        ch->line.setSampleRate(rate);
        ch->line.setLength(int(float(rate) * 200.0f / 1000.0f));
        ch->line.setModDepth(int(baseDelay));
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

float ZuChorus::clampDelay(float samples) const
{
    // At full depth the swing reaches the base delay itself; the cubic read
    // needs the sample before and two after its position.
    const float longest = float(m_left.line.length() - 3);
    samples = samples > 3.0f ? samples : 3.0f; // NaN -> shortest
    return samples < longest ? samples : longest;
}

float ZuChorus::processChannel(Channel& ch, float in, float modulation, float* lowBand, float* crossFeed)
{
    // The modulation is folded into the delay, so that the clamp holds the
    // position actually read.
    const float base = m_baseDelayRamp.tick();
    ch.line.setModulation(0.0f);
    ch.line.setDelay(clampDelay(base + float(ch.line.modDepth()) * modulation));
    const float d = ch.line.process(m_feedback * ch.state + in);
    const double e = ch.dcBlocker.process(d);
    const float u = float(ch.wet2.process(ch.wet1.process(e)));
    ch.state = u;
    *lowBand = float(ch.lowBand.process(in));
    *crossFeed = float(ch.crossFeed.process(u));
    return u;
}

void ZuChorus::process(float leftIn, float rightIn, float* leftOut, float* rightOut)
{
    const float a = m_depthRamp.tick();
    float leftLow, leftCross, rightLow, rightCross;
    // The right channel swings against the left.
    const float leftWet = processChannel(m_left, leftIn, m_lfoLeft.tick() * a, &leftLow, &leftCross);
    const float rightWet = processChannel(m_right, rightIn, -(m_lfoRight.tick() * a), &rightLow, &rightCross);

    float leftMix, rightMix;
    if (m_mode == 1) {
        rightMix = 0.25f * rightLow + 0.5f * rightWet + 0.5f * rightIn + 2.0f * leftCross;
        leftMix = 0.25f * leftLow + 0.5f * leftWet + 0.5f * leftIn + 2.0f * rightCross;
    } else {
        rightMix = 0.5f * rightIn + rightWet;
        leftMix = 0.5f * leftIn + leftWet;
    }
    *leftOut = 1.05f * leftMix;
    *rightOut = 1.05f * rightMix;
}
