#pragma once

#include <cstdint>

class ZuAudioHost;

// Block-processing link of the audio chain. The back end calls the head of the
// chain once per block; an object that does not override a process operation
// forwards it unchanged to the next one. Links, host and rate are written on
// the GUI thread while the stream is stopped and read by the audio thread.
class ZuAudioObject
{
public:
    ZuAudioObject() = default;
    virtual ~ZuAudioObject() = default;

    ZuAudioObject(const ZuAudioObject&) = delete;
    ZuAudioObject& operator=(const ZuAudioObject&) = delete;

    virtual void setSampleRate(uint32_t rate) { m_sampleRate = rate; }
    virtual void setNext(ZuAudioObject* next) { m_next = next; }
    virtual void setPrevious(ZuAudioObject* previous) { m_previous = previous; }
    virtual void setHost(ZuAudioHost* host) { m_host = host; }

    // Interleaved stereo: frames counts left/right pairs, not floats.
    virtual void processInterleaved(float* output, const float* input, int frames);
    virtual void processPlanar(float* leftOut, float* rightOut, const float* leftIn,
                               const float* rightIn, int frames);

    ZuAudioObject* next() const { return m_next; }
    ZuAudioObject* previous() const { return m_previous; }
    ZuAudioHost* host() const { return m_host; }
    uint32_t sampleRate() const { return m_sampleRate; }

protected:
    uint32_t m_sampleRate = 44100;
    ZuAudioObject* m_next = nullptr;
    ZuAudioObject* m_previous = nullptr;
    ZuAudioHost* m_host = nullptr;
};
