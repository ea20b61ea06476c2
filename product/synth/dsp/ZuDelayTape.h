#pragma once

#include "ZuDelay.h"
#include "ZuEffect.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"
#include "ZuSaturator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

// Stereo tape-style delay: a smoothed delay time (free, or synced to the
// tempo, optionally following the keyboard), wow and flutter, a right channel
// stretched by the spread, low-passed outputs and a saturated, DC-blocked
// feedback path with tape hiss. Up to ten seconds.
class ZuDelayTape final : public ZuEffect
{
public:
    ZuDelayTape();

    void setSampleRate(int rate) override;

    void setTime(float v);
    void setSync(bool on);
    void setTempo(float bpm);
    void setFeedback(float v);
    void setCutoff(float v);
    // The output low-passes' cutoff for a setting v: 300 Hz to 10.3 kHz.
    static float cutoffHz(float v) { return v * v * 10000.0f + 300.0f; }
    void setSpread(float v);
    void setFlutter(float v);
    void setKeyboardFollow(bool on) { m_keyboardFollow = on; }
    void setKeyFactor(float k) { m_keyFactor = k; }
    void setHiss(float v) { m_hiss = v; }
    void setTimeModulation(float v) { m_timeModulation = v; }

    float tempo() const { return m_tempo; }
    // The delay time the ramp is heading for, in seconds.
    float targetSeconds() const { return m_timeRamp.target(); }

    // One frame, with the hiss and the time modulation last set: a run of
    // one.
    void process(float in, float* left, float* right) { heardRun(&in, &m_hiss, &m_timeModulation, left, right, 1); }

    // Below this level a write holds nothing but hiss (0: the delay never
    // rests).
    void setRestFloor(float level) { m_restFloor = level; }
    // The delay rests with no input once its lines have held nothing
    // louder than the hiss for a whole line's length, heard or not: a
    // played patch falls silent when its echoes are gone, as a gated tape
    // echo does, instead of hissing for ever. Its lines then stand as they
    // are (hiss stands in for hiss); its wow and flutter and its ramps move
    // on.

    // process() over a run of frames, each with its own hiss, time
    // modulation and `heard` (the wet amount the output is heard at).
    bool run(const Frames& in, float* left, float* right, int frames) override
    {
        return runFrames(*this, in, left, right, frames);
    }

private:
    friend class ZuEffect;

    // What runFrames() takes of the tape delay. It looks whether it may
    // rest before each frame in which it might start to: +0 in, after a
    // line's length of quiet writes.
    bool fedZero(const Frames& in, int k) const { return isPositiveZero(in.left[k]); }
    void rest(const Frames& in, int frames) override
    {
        restState(frames, in.modulation[(frames - 1) * in.stride]);
    }
    // The smoother took no steps while resting: it starts where the
    // modulation stands.
    void wake(const Frames& in) { m_timeSmoother.setState(double(in.modulation[0])); }
    // The frames alike (framesAlike()); where the quiet count may reach
    // the line's length among them, one frame at a time, and a look first
    // where the delay may rest at the first.
    int framesToLook(const Frames& in, int n, bool& look)
    {
        n = framesAlike(in.heard, n);
        look = false;
        if (!m_restAllowed || m_quietWrites + n <= m_lineLeft.length())
            return n;
        bool mayRest = false;
        for (int k = 0; k < n && !mayRest; ++k)
            mayRest = fedZero(in, k);
        if (!mayRest)
            return n;
        look = holdsOnlyZeros() && fedZero(in, 0);
        return look ? 0 : 1;
    }
    // The lines have held nothing louder than the hiss for their length.
    bool holdsOnlyZeros() const { return m_quietWrites >= m_lineLeft.length(); }
    // Unheard without feedback, the lines are only written (writeOnly());
    // heard, the frames advance and run.
    void chainRun(const Frames& in, float* left, float* right, int n)
    {
        if (writesOnly(in.heard, n)) {
            writeOnly(in.left, in.hiss, in.modulation, left, right, n);
            return;
        }
        if (m_outputsSpared)
            startHeard(in.modulation[0]);
        heardRun(in.left, in.hiss, in.modulation, left, right, n);
    }

    // The most frames a run takes.
    static constexpr int kBlock = kRunFrames;

    // The ramps, the smoother and wow and flutter over n <= kBlock frames,
    // stage by stage: the delays and feedbacks into the arrays; whether
    // every delay leaves `room` slots. The modulation is folded into the
    // delay, so that the clamp holds the position actually read.
    bool advanceRun(const float* timeModulation, float* delayLeft, float* delayRight,
                    float* feedback, int n, float room);

    // The lines read, filtered, fed back and written, stage by stage over
    // n <= kBlock frames whose ramps have stepped (their delays and
    // feedbacks). The caller makes sure no read reaches a slot the run
    // writes (one frame reads before its own write, so a run of one always
    // may).
    void runWith(const float* delayLeft, const float* delayRight, const float* feedback,
                 const float* in, const float* hiss, float* left, float* right, int n);
    // The write stage of the chain: what goes back into the lines, as a
    // left and a right pair, DC-blocked frame by frame (blockDc()), then
    // saturated and written (writeLines(), x the blocked pairs
    // interleaved; the blockers take their states back from dc).
    struct Pair
    {
        __m128d y, a;
    };
    Pair dcBlockers() const
    {
        return {_mm_setr_pd(m_dcLeft.state(), m_dcRight.state()),
                _mm_setr_pd(m_dcLeft.coefficient(), m_dcRight.coefficient())};
    }
    static __m128 blockDc(Pair& dc, __m128 x)
    {
        return _mm_cvtpd_ps(ZuFilterRCHP::step(dc.y, dc.a, _mm_cvtps_pd(x)));
    }
    void writeLines(const Pair& dc, float* x, int n);

    // The heard frames of runBlock(), advanced and run; built once for the
    // baseline and once for AVX2.
    void heardRun(const float* in, const float* hiss, const float* timeModulation, float* left,
                  float* right, int n)
    {
        if (m_wide)
            heardRunAvx2(in, hiss, timeModulation, left, right, n);
        else
            heardRunPlain(in, hiss, timeModulation, left, right, n);
    }
    void heardRunWith(const float* in, const float* hiss, const float* timeModulation, float* left,
                      float* right, int n);
    void heardRunPlain(const float* in, const float* hiss, const float* timeModulation, float* left,
                       float* right, int n);
    void heardRunAvx2(const float* in, const float* hiss, const float* timeModulation, float* left,
                      float* right, int n);

    // countQuiet() over n frames' writes.
    void countQuietRun(const float* writeLeft, const float* writeRight, int n)
    {
        int k = n;
        while (k > 0 && std::fabs(writeLeft[k - 1]) < m_restFloor
               && std::fabs(writeRight[k - 1]) < m_restFloor)
            --k;
        m_quietWrites = k == 0 ? m_quietWrites + n : n - k;
    }

    void recomputeTime();

    // Whether none of the n frames is heard and nothing of what the lines
    // give goes back into them: then the lines are written as ever, but
    // nothing is read (see writeOnly()).
    bool writesOnly(const float* heard, int n) const
    {
        return !m_feedbackRamp.isRamping() && m_feedbackRamp.value() == 0.0f && allUnheard(heard, n);
    }

    // How many of the n frames from here on writesOnly() alike, frame by
    // frame (the feedback ramp steps once a frame).
    int framesAlike(const float* heard, int n) const
    {
        if (m_feedbackRamp.isRamping())
            return n < m_feedbackRamp.remaining() ? n : m_feedbackRamp.remaining();
        if (m_feedbackRamp.value() != 0.0f)
            return n;
        int m = 1;
        while (m < n && (heard[m] == 0.0f) == (heard[0] == 0.0f))
            ++m;
        return m;
    }

    // n frames that writesOnly(): the lines take what they would take (the
    // input and the hiss, DC-blocked and saturated: what a feedback of 0
    // leaves of the chain), so that once heard the delay gives what it
    // would have held; the reads, the output filters and the time's
    // modulation are spared, the ramps and the LFOs move on, both outputs
    // are +0.
    void writeOnly(const float* in, const float* hiss, const float* timeModulation, float* left,
                   float* right, int n);

    // The first frame heard after writeOnly(): the output filters start
    // from silence, the smoother where the modulation stands.
    void startHeard(float timeModulation)
    {
        m_outputsSpared = false;
        m_lowPassLeft.clear();
        m_lowPassRight.clear();
        m_timeSmoother.setState(double(timeModulation));
    }

    void restState(int frames, float lastTimeModulation)
    {
        for (ZuParameterRamp* ramp : {&m_timeRamp, &m_feedbackRamp, &m_spreadRamp, &m_flutterRamp})
            ramp->skip(frames);
        ZuLFOscillator::skip(m_wow, m_flutter, frames);
        m_timeModulation = lastTimeModulation;
    }

    float m_hiss = 0.0f;
    float m_timeModulation = 0.0f;
    float m_restFloor = 0.0f;
    int64_t m_quietWrites = 0;
    // Whether writeOnly() spared the output filters and the smoother.
    bool m_outputsSpared = false;
    bool m_synced = false;
    bool m_keyboardFollow = false;
    float m_keyFactor = 1.0f;
    float m_tempo = 120.0f;
    float m_timeValue = 0.0f;
    ZuParameterRamp m_timeRamp;
    ZuParameterRamp m_spreadRamp;
    ZuParameterRamp m_flutterRamp;
    ZuParameterRamp m_feedbackRamp;
    ZuFilterRC m_timeSmoother;
    ZuFilterRC m_lowPassLeft;
    ZuFilterRC m_lowPassRight;
    ZuFilterRCHP m_dcLeft;
    ZuFilterRCHP m_dcRight;
    ZuLFOscillator m_wow;
    ZuLFOscillator m_flutter;
    ZuDelay m_lineLeft;
    ZuDelay m_lineRight;
};
