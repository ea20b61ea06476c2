#pragma once

#include "ZuAudioGenerator.h"
#include "ZuProcessor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// What the engine's effects share: they take the frames a run at a time
// (at most kRunFrames, each run giving the samples the frames give one by
// one), and they rest, skipping their work, while what they hold and what
// comes in are +0. Resting moves on only what a listener would hear move
// later (ramps, LFOs, write positions); the outputs are +0.
class ZuEffect : public ZuAudioGenerator
{
public:
    // How many frames of +0 in a row pass between two looks at whether an
    // effect may rest (see lookEvery()).
    static constexpr int kRestCheckSamples = 4096;

    // The frames of a run as an effect takes them: its input (`left` and
    // `right`; a mono effect takes `left`) and, frame by frame, the controls
    // that move it even while it rests: `modulation` (what the effect's own
    // modulation input takes), `hiss` and `heard`, how loud the output is
    // heard where the effect does not set that itself (0: unheard). With a
    // stride of 0 every frame takes the first frame's controls.
    struct Frames
    {
        const float* left = nullptr;
        const float* right = nullptr;
        const float* modulation = nullptr;
        const float* hiss = nullptr;
        const float* heard = nullptr;
        int stride = 1;

        // The frames from k on.
        Frames from(int k) const
        {
            Frames f = *this;
            const auto on = [k](const float* p, int step) { return p ? p + k * step : p; };
            f.left = on(left, 1);
            f.right = on(right, 1);
            f.modulation = on(modulation, stride);
            f.hiss = on(hiss, stride);
            f.heard = on(heard, stride);
            return f;
        }
    };

    // n frames (1 .. kRunFrames), each giving the samples the frames give
    // one by one. True where what came in and both outputs were +0
    // throughout: the outputs are then left unwritten. Each effect runs
    // them through runFrames().
    virtual bool run(const Frames& in, float* left, float* right, int n) = 0;
    // While resting, n frames of +0 in (any number with a stride of 0):
    // rests through them, as run() would, and returns true; else false,
    // and nothing done.
    bool restIfResting(const Frames& in, int n)
    {
        if (!m_resting)
            return false;
        rest(in, n);
        return true;
    }

    // Off: the effect runs on however long it holds nothing but zeros (the
    // two give the same samples).
    void setRestWhenSilent(bool on)
    {
        m_restAllowed = on;
        m_resting = m_resting && on;
    }
    // Whether the effect is being skipped.
    bool isResting() const { return m_resting; }

    // The widest instructions the effect's stages and reads take (AVX2 at
    // most, as far as the processor goes; all give the same samples).
    void setInstructions(ZuProcessor::Instructions i) { m_wide = ZuProcessor::within(i) >= ZuProcessor::Avx2; }
    ZuProcessor::Instructions instructions() const { return m_wide ? ZuProcessor::Avx2 : ZuProcessor::Baseline; }

    // Whether v is +0: only +0 lets a silent effect rest, as -0 would reach
    // the outputs with its sign.
    static bool isPositiveZero(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits == 0;
    }

    // Whether every one of the frames is +0.
    static bool allPositiveZero(const float* x, int frames)
    {
        uint32_t any = 0;
        for (int k = 0; k < frames; ++k) {
            uint32_t bits;
            std::memcpy(&bits, &x[k], sizeof bits);
            any |= bits;
        }
        return any == 0;
    }

protected:
    // The run loop of every effect: rests while resting and fed nothing,
    // counts to the next look, runs the frames in between through the
    // effect's chain, and looks whether it may rest. What the effect E
    // (derived from ZuEffect) gives it:
    //   bool fedZero(const Frames& in, int k) const    frame k brings
    //       nothing: +0 in
    //   void rest(const Frames& in, int n)     n such frames while resting:
    //       what a listener would hear move later moves on (its controls)
    //   void wake(const Frames& in)      the first frame after a rest
    //       (optional)
    //   int framesToLook(const Frames& in, int n, bool& look)    how many
    //       of the next n frames run before the next look (0: it looks
    //       first); look: whether one falls after them (lookEvery() counts
    //       for an effect that looks after every kRestCheckSamples frames
    //       that bring nothing)
    //   void chainRun(const Frames& in, float* left, float* right, int n)
    //       n frames through the effect's chain: the controls of every
    //       frame first, then the chain over runs that no read of the run
    //       reaching a slot it writes cuts short
    //   bool holdsOnlyZeros() const      what the effect holds gives +0
    //       from here on while nothing comes in (the tape delay: nothing
    //       louder than its hiss, which it stands in for)
    template <class E>
    bool runFrames(E& e, const Frames& in, float* left, float* right, int frames)
    {
        int k = 0;
        while (k < frames) {
            if (m_resting) {
                int end = k;
                while (end < frames && e.fedZero(in, end))
                    ++end;
                const bool whole = k == 0 && end == frames;
                if (end > k) {
                    e.rest(in.from(k), end - k);
                    if (!whole) {
                        std::fill(left + k, left + end, 0.0f);
                        std::fill(right + k, right + end, 0.0f);
                    }
                }
                if (end == frames)
                    return whole;
                m_resting = false;
                e.wake(in.from(end));
                k = end;
            }
            bool look;
            const Frames from = in.from(k);
            const int n = e.framesToLook(from, frames - k < kRunFrames ? frames - k : kRunFrames, look);
            if (n > 0)
                e.chainRun(from, left + k, right + k, n);
            k += n;
            if (look)
                m_resting = m_restAllowed && e.holdsOnlyZeros();
        }
        return false;
    }

    // Nothing to do on waking (an effect that has something hides this).
    void wake(const Frames&) {}
    virtual void rest(const Frames& in, int n) = 0;

    // framesToLook() for an effect that looks whether it may rest after
    // every kRestCheckSamples frames in a row that bring nothing (zeroAt(k):
    // frame k brings nothing): the frames up to and including the next
    // look. Where no look falls within the n frames, only those at their
    // end count.
    template <class ZeroAt>
    int lookEvery(int n, bool& look, ZeroAt zeroAt)
    {
        look = false;
        if (m_zeroRun + n < kRestCheckSamples) {
            int zeros = 0;
            while (zeros < n && zeroAt(n - 1 - zeros))
                ++zeros;
            m_zeroRun = zeros == n ? m_zeroRun + n : zeros;
            return n;
        }
        int k = 0;
        while (k < n && !look) {
            if (!zeroAt(k))
                m_zeroRun = 0;
            else
                look = ++m_zeroRun >= kRestCheckSamples;
            ++k;
        }
        if (look)
            m_zeroRun = 0;
        return k;
    }

    // Whether every one of the frames is unheard.
    static bool allUnheard(const float* heard, int frames)
    {
        for (int k = 0; k < frames; ++k)
            if (heard[k] != 0.0f)
                return false;
        return true;
    }

    // Whether the stages and reads take AVX2.
    bool m_wide = ZuProcessor::widest() >= ZuProcessor::Avx2;
    bool m_restAllowed = true;
    bool m_resting = false;
    int m_zeroRun = 0;
};
