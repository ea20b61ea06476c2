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
