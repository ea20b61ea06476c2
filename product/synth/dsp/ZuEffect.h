#pragma once

#include "ZuAudioGenerator.h"
#include "ZuProcessor.h"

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
    // effect may rest.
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
    // throughout: the outputs are then left unwritten.
    virtual bool run(const Frames& in, float* left, float* right, int n) = 0;
    // While resting, n frames of +0 in (any number with a stride of 0):
    // rests through them, as run() would, and returns true; else false,
    // and nothing done.
    virtual bool restIfResting(const Frames& in, int n) = 0;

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
    // For an effect that counts frames of +0 in (zeroAt(k): frame k is +0)
    // and looks whether it may rest after every kRestCheckSamples of them
    // in a row: how many of the next n frames run up to and including the
    // next look; look tells whether the last of them looks.
    template <class ZeroAt>
    int framesToLook(int n, bool& look, ZeroAt zeroAt)
    {
        int k = 0;
        look = false;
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

    // One frame's count towards the next look; true where it looks.
    bool countZero(bool zeroIn)
    {
        bool look;
        framesToLook(1, look, [zeroIn](int) { return zeroIn; });
        return look;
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
