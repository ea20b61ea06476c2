#include "ZuDelayTape.h"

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
    m_lowPassLeft.setCutoff(cutoffHz(v));
    m_lowPassRight.setCutoff(cutoffHz(v));
}

void ZuDelayTape::setSpread(float v)
{
    m_spreadRamp.setTarget(v);
}

void ZuDelayTape::setFlutter(float v)
{
    m_flutterRamp.setTarget(v);
}

bool ZuDelayTape::runBlock(const float* in, const float* hiss, const float* timeModulation,
                           const float* wet, float* left, float* right, int n)
{
    if (n <= 0)
        return true;
    // The quiet count may reach the line's length inside the run: then the
    // frames go one by one, to rest where process() would.
    if (m_restAllowed && m_quietWrites + n > m_lineLeft.length()) {
        for (int k = 0; k < n; ++k)
            if (wet[k] == 0.0f && isPositiveZero(in[k]))
                return false;
    }

    if (writesOnly(wet, n)) {
        writeOnly(in, hiss, timeModulation, left, right, n);
        return true;
    }
    if (m_outputsSpared)
        startHeard(timeModulation[0]);
    Frame f[kBlock];
    bool together = true;
    for (int k = 0; k < n; ++k) {
        m_timeModulation = timeModulation[k];
        f[k] = advance();
        // Two slots' room for the cubic read's neighbours.
        together = together && f[k].delayLeft >= float(n + 3) && f[k].delayRight >= float(n + 3);
    }
    if (together) {
        run(f, in, hiss, left, right, n);
    } else {
        for (int k = 0; k < n; ++k)
            run(f + k, in + k, hiss + k, left + k, right + k, 1);
    }
    return true;
}

void ZuDelayTape::run(const Frame* f, const float* in, const float* hiss, float* left,
                      float* right, int n)
{
    float delayLeft[kBlock], delayRight[kBlock], outLeft[kBlock], outRight[kBlock];
    for (int k = 0; k < n; ++k) {
        delayLeft[k] = f[k].delayLeft;
        delayRight[k] = f[k].delayRight;
    }
    m_lineLeft.setModulation(0.0f);
    m_lineRight.setModulation(0.0f);
    m_lineLeft.readRun(outLeft, n, 0, nullptr, 1.0f, delayLeft);
    m_lineRight.readRun(outRight, n, 0, nullptr, 1.0f, delayRight);
    m_lineLeft.setDelay(delayLeft[n - 1]);
    m_lineRight.setDelay(delayRight[n - 1]);
    // Both channels' low-passes and DC blockers side by side, in one pass:
    // four chains of one step per frame, each waiting only on itself.
    typedef double D2 __attribute__((vector_size(16)));
    D2 lowPass = {m_lowPassLeft.state(), m_lowPassRight.state()};
    const D2 lowPassA = {m_lowPassLeft.coefficient(), m_lowPassRight.coefficient()};
    D2 dc = {m_dcLeft.state(), m_dcRight.state()};
    const D2 dcA = {m_dcLeft.coefficient(), m_dcRight.coefficient()};
    float writeLeft[kBlock], writeRight[kBlock];
    for (int k = 0; k < n; ++k) {
        lowPass = ZuFilterRC::step(lowPass, lowPassA, D2{outLeft[k], outRight[k]});
        outLeft[k] = float(lowPass[0]);
        outRight[k] = float(lowPass[1]);
        const float fb = f[k].feedback;
        const D2 x = {outLeft[k] * fb + hiss[k] + in[k], outRight[k] * fb + hiss[k] + in[k]};
        const D2 high = ZuFilterRCHP::step(dc, dcA, x);
        writeLeft[k] = float(high[0]);
        writeRight[k] = float(high[1]);
    }
    m_lowPassLeft.setState(lowPass[0]);
    m_lowPassRight.setState(lowPass[1]);
    m_dcLeft.setState(dc[0]);
    m_dcRight.setState(dc[1]);
    for (int k = 0; k < n; ++k) {
        writeLeft[k] = saturate(writeLeft[k]);
        writeRight[k] = saturate(writeRight[k]);
        m_lineLeft.write(writeLeft[k]);
        m_lineRight.write(writeRight[k]);
        countQuiet(writeLeft[k], writeRight[k]);
    }
    m_hiss = hiss[n - 1];
    std::copy_n(outLeft, n, left);
    std::copy_n(outRight, n, right);
}

void ZuDelayTape::writeOnly(const float* in, const float* hiss, const float* timeModulation,
                            float* left, float* right, int n)
{
    restState(n, timeModulation[n - 1]);
    m_outputsSpared = true;
    typedef double D2 __attribute__((vector_size(16)));
    D2 dc = {m_dcLeft.state(), m_dcRight.state()};
    const D2 dcA = {m_dcLeft.coefficient(), m_dcRight.coefficient()};
    for (int k = 0; k < n; ++k) {
        // A read times a feedback of 0 is a zero: +0 stands in for it.
        const float x = (0.0f + hiss[k]) + in[k];
        const D2 high = ZuFilterRCHP::step(dc, dcA, D2{x, x});
        const float writeLeft = saturate(float(high[0]));
        const float writeRight = saturate(float(high[1]));
        m_lineLeft.write(writeLeft);
        m_lineRight.write(writeRight);
        countQuiet(writeLeft, writeRight);
    }
    m_dcLeft.setState(dc[0]);
    m_dcRight.setState(dc[1]);
    m_hiss = hiss[n - 1];
    std::fill_n(left, n, 0.0f);
    std::fill_n(right, n, 0.0f);
}
