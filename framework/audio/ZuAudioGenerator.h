#pragma once

#include <cstdint>

// What the audio thread's blocks share: a sample rate and the run length.
// Their owners drive them a sample or a run of frames at a time.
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
