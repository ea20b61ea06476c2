#pragma once

#include "ZuAudioObject.h"

#include <QObject>

#include <atomic>

// The click: a 50 ms sine burst added to the block whenever the transport's
// beat changes, high on the first beat of the bar, low on the others. The
// renderer calls it after each block while it is enabled.
class ZuMetronome : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    static constexpr float kHighFrequency = 1600.0f;
    static constexpr float kLowFrequency = 600.0f;
    static constexpr double kClickSeconds = 0.05;

    explicit ZuMetronome(QObject* parent = nullptr);

    bool enabled() const { return m_enabled.load(std::memory_order_acquire); }
    void setEnabled(bool enabled);

    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

signals:
    void enabledChanged();

private:
    // Starts a click when the beat changed; returns the frames to add now.
    int beginBlock(int frames);
    float nextSample();

    std::atomic<bool> m_enabled{false};
    std::atomic<int> m_samplesLeft{0};
    std::atomic<int> m_lastBeat{-1};
    float m_frequency = kHighFrequency;
    float m_amplitude = 0.5f;
    double m_phase = 0.0;
};
