#pragma once

// Per-sample note generator, stepped by the synthesizer on the audio thread.
class ZuMidiGenerator
{
public:
    virtual void setSampleRate(unsigned rate) { m_sampleRate = rate; }
    virtual void process() = 0;

protected:
    ~ZuMidiGenerator() = default;
    unsigned m_sampleRate = 44100;
};
