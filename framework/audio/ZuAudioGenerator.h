#pragma once

#include <cstdint>

// Per-sample generator: every DSP block, the noise source and each voice is
// ticked once per sample by its owner on the audio thread.
class ZuAudioGenerator
{
public:
    // The most frames the render takes as one run: the engine collects the
    // effects' frames this many at a time (runs end where the count of
    // frames rendered wraps at it), and the voice lanes and the effects
    // size their run buffers by it.
    static constexpr int kRunFrames = 64;

    ZuAudioGenerator() = default;
    virtual ~ZuAudioGenerator() = default;

    virtual void setSampleRate(int rate) { m_sampleRate = rate; }
    virtual void tickStereo(float* left, float* right)
    {
        *left = 0.0f;
        *right = 0.0f;
    }
    virtual float tick() { return 0.0f; }

    int sampleRate() const { return m_sampleRate; }

    // Milliseconds to whole samples at the current rate, truncated.
    int msToSamples(int milliseconds) const
    {
        return static_cast<int>((int64_t(m_sampleRate) * milliseconds) / 1000);
    }

protected:
    int m_sampleRate = 44100;
};
