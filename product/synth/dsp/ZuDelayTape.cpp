/*
 * Stereo echo on two delay lines whose delay times drift with two slow and fast sine oscillators.
 * The setters mostly move ramp targets; heardRunWith() then turns ramps, oscillators and time
 * modulation into a delay per frame and channel, reads both lines, low-passes the reads into the
 * output, and writes them back scaled by the feedback, with hiss and input added. The whole run is
 * read before it is written when the delays are long enough, otherwise frame by frame. writeOnly()
 * keeps the lines filled when no echo is to be heard.
 */
#include "ZuDelayTape.h"

#include "ZuMusic.h"

#include <algorithm>

#include <emmintrin.h>

ZuDelayTape::ZuDelayTape()
{
    for (ZuParameterRamp* ramp : {&m_timeRamp, &m_spreadRamp, &m_flutterRamp, &m_feedbackRamp})
        ramp->setTimeMs(500);
    m_flutterRamp.setValue(1.0f);
    m_feedbackRamp.setValue(0.0f);
    m_wow.setWaveform(ZuLFOscillator::Sine);
    m_flutter.setWaveform(ZuLFOscillator::Sine);
    // Comes last: it hands the rate to the parts set up above and derives the first delay time.
    setSampleRate(m_sampleRate);
}

void ZuDelayTape::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    for (ZuParameterRamp* ramp : {&m_timeRamp, &m_spreadRamp, &m_flutterRamp, &m_feedbackRamp})
        ramp->setSampleRate(rate);
    for (ZuDelay* line : {&m_lineLeft, &m_lineRight}) {
        line->setSampleRate(rate);
        // Ten seconds for either line, 480000 slots at 48 kHz. This also puts both write positions
        // back to 0 together.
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
    // The modulation depth is counted in samples, so it has to follow the new rate.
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
        // Held to 0 .. 1, with NaN going to 0, so that the index into the divisions stays in 0 ..
        // 20.
        float v = m_timeValue > 0.0f ? m_timeValue : 0.0f;
        v = v < 1.0f ? v : 1.0f;
        // A division counts in bars of four beats: 0.25 at 120 bpm is 0.25 * 4 * 60 / 120 = 0.5
        // seconds.
        seconds = tempoDivision(int(20.0f * v)) * 4.0f * 60.0f / m_tempo;
    } else {
        // Squared for finer control of short times: 0.5 gives 0.25 s, and 0.01 is raised to the 1
        // ms minimum.
        seconds = std::max(0.001f, m_timeValue * m_timeValue);
    }
    // A tempo of 0 or below would give no finite time; the line clamps the
    // rest.
    seconds = seconds > 0.0f ? (seconds < 3600.0f ? seconds : 3600.0f) : 0.001f;
    m_timeRamp.setTarget(seconds);
    // A modulation of 1 moves the read by 200 ms, 9600 samples at 48 kHz.
    const int depth = int(200.0 * m_sampleRate / 1000.0);
    m_lineLeft.setModDepth(depth);
    m_lineRight.setModDepth(depth);
}

void ZuDelayTape::setFeedback(float v)
{
    // The factor reaches 1 at v = 0.5; above that the loop writes back more than it read, before
    // the DC blocker and saturateRun().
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

void ZuDelayTape::heardRunPlain(const float* in, const float* hiss, const float* timeModulation,
                                float* left, float* right, int n)
{
    heardRunWith(in, hiss, timeModulation, left, right, n);
}

// The same body as heardRunPlain(), inlined here so that it is built for AVX2: call it only on a
// processor that has it.
__attribute__((target("avx2"))) void ZuDelayTape::heardRunAvx2(const float* in, const float* hiss,
                                                               const float* timeModulation,
                                                               float* left, float* right, int n)
{
    heardRunWith(in, hiss, timeModulation, left, right, n);
}

__attribute__((always_inline)) inline void ZuDelayTape::heardRunWith(const float* in, const float* hiss,
                                                                     const float* timeModulation,
                                                                     float* left, float* right, int n)
{
    // The block arrays bound n to kBlock, and the last-frame reads further down need n to be at
    // least 1.
    float delayLeft[kBlock], delayRight[kBlock], feedback[kBlock];
    // Two slots' room for the cubic read's neighbours.
    if (advanceRun(timeModulation, delayLeft, delayRight, feedback, n, float(n + 3))) {
        runWith(delayLeft, delayRight, feedback, in, hiss, left, right, n);
    } else {
        // advanceRun() has already moved the ramps and oscillators on by n frames, so the short
        // runs reuse its arrays and must not call it again. Every frame is written before the next
        // one is read, which lets a delay be shorter than the run.
        for (int k = 0; k < n; ++k)
            runWith(delayLeft + k, delayRight + k, feedback + k, in + k, hiss + k, left + k, right + k, 1);
    }
}

__attribute__((always_inline)) inline bool ZuDelayTape::advanceRun(const float* timeModulation,
                                                                   float* delayLeft, float* delayRight,
                                                                   float* feedback, int n, float room)
{
    float time[kBlock], spread[kBlock], flutter[kBlock], wow[kBlock], fast[kBlock], g[kBlock];
    m_timeRamp.tickRun(time, n);
    m_feedbackRamp.tickRun(feedback, n);
    m_spreadRamp.tickRun(spread, n);
    m_flutterRamp.tickRun(flutter, n);
    ZuLFOscillator::tickRun(m_wow, m_flutter, wow, fast, n);
    // The smoother runs on a local copy of its state, which must be put back after the loop for
    // the next run to carry on from.
    double y = m_timeSmoother.state();
    const double c = m_timeSmoother.coefficient();
#pragma GCC unroll 4
    for (int k = 0; k < n; ++k) {
        y = ZuFilterRC::step(y, c, double(timeModulation[k]));
        g[k] = float(y);
    }
    m_timeSmoother.setState(y);
    m_timeModulation = timeModulation[n - 1];

    // Frame by frame the delay times. Key follow, spread, long synced bars
    // and the modulation can reach past either end of the line; the cubic
    // read needs a neighbour on each side.
    const float rate = float(m_sampleRate);
    // A factor of 1 leaves every delay as it is.
    const float key = m_keyboardFollow ? m_keyFactor : 1.0f;
    // Longer time settings drift further: the factor goes from 1 at a time value of 0 to 3 at 1.
    const float stretch = 2.0f * m_timeValue + 1.0f;
    const float depth = float(m_lineLeft.modDepth());
    const float longest = float(m_lineLeft.length() - 3);
    int tight = 0;
    for (int k = 0; k < n; ++k) {
        const float a = rate * time[k] * key;
        const float o = wow[k] * 0.002f + fast[k] * 0.00015f;
        const float u = flutter[k] * o * stretch + g[k];
        // With wow at 1, flutter and stretch at 1 and no other modulation, a depth of 9600 gives
        // 9600 * 0.002 = 19.2 samples.
        const float offset = depth * u;
        float l = a + offset;
        // At exactly 2 the fourth neighbour is the slot about to be written, but with a fraction
        // of 0 it has no weight.
        l = l > 2.0f ? l : 2.0f; // NaN -> shortest
        l = l < longest ? l : longest;
        // Spread lengthens the right delay alone: 12000 samples with a spread of 0.5 become 18000.
        // The offset is shared, so both channels drift together.
        float r = (1.0f + spread[k]) * a + offset;
        r = r > 2.0f ? r : 2.0f;
        r = r < longest ? r : longest;
        delayLeft[k] = l;
        delayRight[k] = r;
        // Tested after the clamps, when no NaN is left. In a run of 64 frames room is 67, and a
        // single shorter delay sends the whole run frame by frame.
        tight |= int(l < room) | int(r < room);
    }
    return tight == 0;
}

__attribute__((always_inline)) inline void ZuDelayTape::runWith(const float* delayLeft,
                                                                const float* delayRight,
                                                                const float* feedback, const float* in,
                                                                const float* hiss, float* left,
                                                                float* right, int n)
{
    float outLeft[kBlock], outRight[kBlock];
    // The delays already include the modulation, and readRun() without mods would add the line's
    // own on top.
    m_lineLeft.setModulation(0.0f);
    m_lineRight.setModulation(0.0f);
    m_lineLeft.readRun(outLeft, n, 0, nullptr, 1.0f, delayLeft, m_wide);
    m_lineRight.readRun(outRight, n, 0, nullptr, 1.0f, delayRight, m_wide);
    // Leaves the lines at the delay of the last frame, as frame by frame processing would.
    m_lineLeft.setDelay(delayLeft[n - 1]);
    m_lineRight.setDelay(delayRight[n - 1]);
    // Both channels' low-passes and DC blockers side by side, in one pass:
    // four chains of one step per frame, each waiting only on itself. The
    // channels' values go as left and right pairs.
    __m128d lowPass = _mm_setr_pd(m_lowPassLeft.state(), m_lowPassRight.state());
    const __m128d lowPassA = _mm_setr_pd(m_lowPassLeft.coefficient(), m_lowPassRight.coefficient());
    Pair dc = dcBlockers();
    alignas(16) float out[2 * kBlock], write[2 * kBlock];
#pragma GCC unroll 4
    for (int k = 0; k < n; ++k) {
        const __m128 read = _mm_unpacklo_ps(_mm_load_ss(outLeft + k), _mm_load_ss(outRight + k));
        lowPass = ZuFilterRC::step(lowPass, lowPassA, _mm_cvtps_pd(read));
        const __m128 o = _mm_cvtpd_ps(lowPass);
        _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * k), o);
        // The output is taken before this sum, so hiss and input are heard only once they come
        // back from the line.
        const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(o, _mm_set1_ps(feedback[k])), _mm_set1_ps(hiss[k])),
                                    _mm_set1_ps(in[k]));
        _mm_storel_pi(reinterpret_cast<__m64*>(write + 2 * k), blockDc(dc, x));
    }
    m_lowPassLeft.setState(_mm_cvtsd_f64(lowPass));
    m_lowPassRight.setState(_mm_cvtsd_f64(_mm_unpackhi_pd(lowPass, lowPass)));
    // Must follow both readRun() calls, which count on the write positions and slots from before
    // this run.
    writeLines(dc, write, n);
    m_hiss = hiss[n - 1];
    for (int k = 0; k < n; ++k) {
        left[k] = out[2 * k];
        right[k] = out[2 * k + 1];
    }
}

// Takes interleaved left and right pairs, 2 * n floats, and changes them in place. The quiet count
// sees the values exactly as they went into the lines.
__attribute__((always_inline)) inline void ZuDelayTape::writeLines(const Pair& dc, float* x, int n)
{
    m_dcLeft.setState(_mm_cvtsd_f64(dc.y));
    m_dcRight.setState(_mm_cvtsd_f64(_mm_unpackhi_pd(dc.y, dc.y)));
    saturateRun(x, 2 * n);
    float writeLeft[kBlock], writeRight[kBlock];
    for (int k = 0; k < n; ++k) {
        writeLeft[k] = x[2 * k];
        writeRight[k] = x[2 * k + 1];
    }
    m_lineLeft.writeRun(writeLeft, n);
    m_lineRight.writeRun(writeRight, n);
    countQuietRun(writeLeft, writeRight, n);
}

// Stands in for a heard run only while the feedback is 0, since the lines are not read and nothing
// of them is written back.
void ZuDelayTape::writeOnly(const float* in, const float* hiss, const float* timeModulation,
                            float* left, float* right, int n)
{
    restState(n, timeModulation[n - 1]);
    m_outputsSpared = true;
    // A read times a feedback of 0 is a zero: +0 stands in for it.
    Pair dc = dcBlockers();
    alignas(16) float write[2 * kBlock];
    // Sums in the same order as runWith(), so the rounding matches. Both channels get the same
    // value but keep their own DC blocker state.
    for (int k = 0; k < n; ++k)
        _mm_storel_pi(reinterpret_cast<__m64*>(write + 2 * k), blockDc(dc, _mm_set1_ps((0.0f + hiss[k]) + in[k])));
    writeLines(dc, write, n);
    m_hiss = hiss[n - 1];
    std::fill_n(left, n, 0.0f);
    std::fill_n(right, n, 0.0f);
}
