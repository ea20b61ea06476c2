#include "ZuMetronome.h"

#include "ZuAudioHost.h"

#include <cmath>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr double kTwoPi = 6.283185307179586;
}

ZuMetronome::ZuMetronome(QObject* parent)
    : QObject(parent)
{
}

void ZuMetronome::setEnabled(bool enabled)
{
    // Counter and beat first, the flag last: switching on never clicks at
    // once, the first click comes with the next beat change.
    if (!enabled)
        m_enabled.store(false, std::memory_order_release);
    m_samplesLeft.store(0, relaxed);
    m_lastBeat.store(m_host ? m_host->currentBeat() : -1, relaxed);
    if (enabled)
        m_enabled.store(true, std::memory_order_release);
    emit enabledChanged();
}

int ZuMetronome::beginBlock(int frames)
{
    if (!m_host || m_sampleRate == 0)
        return 0;
    const int beat = m_host->currentBeat();
    int left = m_samplesLeft.load(relaxed);
    if (beat != m_lastBeat.load(relaxed)) {
        m_lastBeat.store(beat, relaxed);
        left = int(m_sampleRate * kClickSeconds);
    }
    m_frequency = beat == 0 ? kHighFrequency : kLowFrequency;
    const int now = left < frames ? left : frames;
    m_samplesLeft.store(left - now, relaxed);
    return now > 0 ? now : 0;
}

float ZuMetronome::nextSample()
{
    m_phase += double(m_frequency) * kTwoPi / double(m_sampleRate);
    return float(std::sin(m_phase)) * m_amplitude;
}

void ZuMetronome::processInterleaved(float* output, const float*, int frames)
{
    const int count = beginBlock(frames);
    for (int i = 0; i < count; ++i) {
        const float s = nextSample();
        output[2 * i] += s;
        output[2 * i + 1] += s;
    }
}

void ZuMetronome::processPlanar(float* leftOut, float* rightOut, const float*, const float*,
                                int frames)
{
    const int count = beginBlock(frames);
    for (int i = 0; i < count; ++i) {
        const float s = nextSample();
        leftOut[i] += s;
        rightOut[i] += s;
    }
}
