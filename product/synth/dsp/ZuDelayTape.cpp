#include "ZuDelayTape.h"

#include "KorvoSynthParameters.h"
#include "ZuMusic.h"

#include <algorithm>

ZuDelayTape::ZuDelayTape()
{
    for (ZuParameterRamp* ramp : {&m_timeRamp, &m_spreadRamp, &m_flutterRamp, &m_feedbackRamp})
        ramp->setTimeMs(500);
    m_flutterRamp.setValue(1.0f);
    m_feedbackRamp.setValue(0.0f);
    m_wow.setWaveform(ZuLFOscillator::Sine);
    m_flutter.setWaveform(ZuLFOscillator::Sine);
    setSampleRate(m_sampleRate);
}

void ZuDelayTape::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    for (ZuParameterRamp* ramp : {&m_timeRamp, &m_spreadRamp, &m_flutterRamp, &m_feedbackRamp})
        ramp->setSampleRate(rate);
    for (ZuDelay* line : {&m_lineLeft, &m_lineRight}) {
        line->setSampleRate(rate);
        line->setLength(10 * rate);
    }
    m_wow.setSampleRate(rate);
    m_wow.setRate(0.48f, false);
    m_flutter.setSampleRate(rate);
    m_flutter.setRate(19.47f, false);
    m_timeSmoother.setSampleRate(rate);
    m_timeSmoother.setCutoff(200.0f);
    for (ZuFilterRC* lowPass : {&m_lowPassLeft, &m_lowPassRight}) {
        lowPass->setSampleRate(rate);
        lowPass->setCutoff(3000.0f);
    }
    for (ZuFilterRCHP* blocker : {&m_dcLeft, &m_dcRight}) {
        blocker->setSampleRate(rate);
        blocker->setCutoff(100.0f);
    }
    recomputeTime();
}

void ZuDelayTape::setTime(float v)
{
    m_timeValue = v;
    recomputeTime();
}

void ZuDelayTape::setSync(bool on)
{
    m_synced = on;
    recomputeTime();
}

void ZuDelayTape::setTempo(float bpm)
{
    m_tempo = bpm;
    recomputeTime();
}

void ZuDelayTape::recomputeTime()
{
    float seconds;
    if (m_synced) {
        float v = m_timeValue > 0.0f ? m_timeValue : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        seconds = tempoDivision(int(20.0f * v)) * 4.0f * 60.0f / m_tempo;
    } else {
        seconds = std::max(0.001f, m_timeValue * m_timeValue);
    }
    // A tempo of 0 or below would give no finite time; the line clamps the
    // rest.
    seconds = seconds > 0.0f ? (seconds < 3600.0f ? seconds : 3600.0f) : 0.001f;
    m_timeRamp.setTarget(seconds);
    const int depth = int(200.0 * m_sampleRate / 1000.0);
    m_lineLeft.setModDepth(depth);
    m_lineRight.setModDepth(depth);
}

void ZuDelayTape::setFeedback(float v)
{
    m_feedbackRamp.setTarget(2.0f * v);
}

void ZuDelayTape::setCutoff(float v)
{
    m_lowPassLeft.setCutoff(KorvoSynthParameters::delayCutoffHz(v));
    m_lowPassRight.setCutoff(KorvoSynthParameters::delayCutoffHz(v));
}

void ZuDelayTape::setSpread(float v)
{
    m_spreadRamp.setTarget(v);
}

void ZuDelayTape::setFlutter(float v)
{
    m_flutterRamp.setTarget(v);
}
