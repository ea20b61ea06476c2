#pragma once

#include "ZuDelay.h"
#include "ZuEffect.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// Stereo chorus: per channel a short modulated delay with feedback and a
// band-limited wet signal; mode 1 also feeds each channel's wet low band into
// the other channel.
class ZuChorus final : public ZuEffect
{
public:
    ZuChorus();

    void setSampleRate(int rate) override;

    void setRate(float v);
    void setDepth(float v) { m_depthRamp.setTarget(0.99f * v * v + 0.01f); }
    void setFeedback(float v) { m_feedback = v; }
    void setMode(int m) { m_mode = m; }

    float rate() const { return m_rate; }
    float feedback() const { return m_feedback; }
    int mode() const { return m_mode; }

    // One frame: a run of one.
    void process(float leftIn, float rightIn, float* leftOut, float* rightOut)
    {
        Frames f;
        f.left = &leftIn;
        f.right = &rightIn;
        if (run(f, leftOut, rightOut, 1))
            *leftOut = *rightOut = 0.0f;
    }

    bool run(const Frames& in, float* leftOut, float* rightOut, int frames) override
    {
        return runFrames(*this, in, leftOut, rightOut, frames);
    }

private:
    friend class ZuEffect;

    // What runFrames() takes of the chorus: it rests on +0 in both
    // channels, once the lines have emptied.
    bool fedZero(const Frames& in, int k) const
    {
        return isPositiveZero(in.left[k]) && isPositiveZero(in.right[k]);
    }
    int framesToLook(const Frames& in, int n, bool& look)
    {
        return lookEvery(n, look, [this, &in](int j) { return fedZero(in, j); });
    }
    void chainRun(const Frames& in, float* leftOut, float* rightOut, int n)
    {
        runBlock(in.left, in.right, leftOut, rightOut, n);
    }
    bool holdsOnlyZeros() const { return isSilent(); }

    // Frames with +0 in while every line holds +0 and a zero step leaves
    // every filter where it is: the lines take more +0 and both outputs are
    // +0; the ramps and the LFOs move on as in runBlock().
    void rest(const Frames&, int frames) override
    {
        m_depthRamp.skip(frames);
        m_lfoLeft.skip(frames);
        m_lfoRight.skip(frames);
        m_baseDelayRamp.skip(2 * frames);
        m_left.line.skipSilentWrites(frames);
        m_right.line.skipSilentWrites(frames);
    }

    bool isSilent() const;

    struct Channel
    {
        ZuDelay line;
        ZuFilterRC wet1, wet2, lowBand, crossFeed;
        ZuFilterRCHP dcBlocker;
        float state = 0.0f;
    };

    // The most frames runBlock() takes.
    static constexpr int kBlock = kRunFrames;

    // n <= kBlock frames: the ramps and the LFOs step first for every
    // frame, then the chain runs over them, all at once where no read of
    // the run reaches a slot written in it, else in runs of one.
    void runBlock(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int n);
    // runBlock() itself, built once for the baseline and once for AVX2.
    void runBlockWith(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int n);
    void runBlockPlain(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int n);
    void runBlockAvx2(const float* leftIn, const float* rightIn, float* leftOut, float* rightOut, int n);
    // The ramps and the LFOs n steps on, the delays of the steps' reads into
    // the arrays; whether every read stays clear of the run's writes.
    bool delays(float* leftDelay, float* rightDelay, int n);
    // The one chain of the chorus, stage by stage over n frames whose
    // reads (at the delays) stay clear of the run's writes after the
    // first: the first frame's write (known from the frame before), every
    // read, the filters, the other frames' writes (each taking what the
    // frame before left as the feedback state), the mix. A run of one
    // reads after its own write, however short the delay.
    void chain(const float* leftIn, const float* rightIn, const float* leftDelay,
               const float* rightDelay, float* leftOut, float* rightOut, int n);

    // Both channels' filters side by side, as pairs of doubles: the states
    // and coefficients of the left and the right filter of each kind. A run
    // holds them here from frame to frame and gives them back at its end.
    struct Pair
    {
        __m128d y, a;
    };
    struct Filters
    {
        Pair dcBlocker, wet1, wet2, lowBand, crossFeed;
    };
    static Pair pairOf(const ZuFilterRC& left, const ZuFilterRC& right)
    {
        return {_mm_setr_pd(left.state(), right.state()),
                _mm_setr_pd(left.coefficient(), right.coefficient())};
    }
    Filters filters() const
    {
        return {pairOf(m_left.dcBlocker, m_right.dcBlocker), pairOf(m_left.wet1, m_right.wet1),
                pairOf(m_left.wet2, m_right.wet2), pairOf(m_left.lowBand, m_right.lowBand),
                pairOf(m_left.crossFeed, m_right.crossFeed)};
    }
    static void setPair(ZuFilterRC& left, ZuFilterRC& right, const Pair& p)
    {
        left.setState(_mm_cvtsd_f64(p.y));
        right.setState(_mm_cvtsd_f64(_mm_unpackhi_pd(p.y, p.y)));
    }
    void setFilters(const Filters& f)
    {
        setPair(m_left.dcBlocker, m_right.dcBlocker, f.dcBlocker);
        setPair(m_left.wet1, m_right.wet1, f.wet1);
        setPair(m_left.wet2, m_right.wet2, f.wet2);
        setPair(m_left.lowBand, m_right.lowBand, f.lowBand);
        setPair(m_left.crossFeed, m_right.crossFeed, f.crossFeed);
    }
    // ZuFilterRC::step() on a left and a right filter at once.
    static __m128d step(Pair& p, __m128d x)
    {
        p.y = ZuFilterRC::step(p.y, p.a, x);
        return p.y;
    }

    int32_t m_mode = 0;
    // How far the swing reaches, in samples.
    int32_t m_depth = 0;
    float m_minRate = 0.35f;
    float m_maxRate = 10.0f;
    float m_rate = 0.5f;
    float m_feedback = 0.5f;
    ZuParameterRamp m_baseDelayRamp;
    ZuParameterRamp m_depthRamp;
    ZuLFOscillator m_lfoLeft;
    ZuLFOscillator m_lfoRight;
    Channel m_left;
    Channel m_right;
};
