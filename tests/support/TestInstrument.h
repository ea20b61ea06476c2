#pragma once

#include "TestInstrumentVoice.h"
#include "ZuAudioInstrument.h"

#include <QStringList>

#include <atomic>

// A small instrument over eight TestInstrumentVoices with a handful of
// parameters (5 and 6 plain, 112 a tempo in 20..999). Records what the kernel
// applies and what the controller inputs receive.
class TestInstrument : public ZuAudioInstrument
{
    Q_OBJECT

public:
    static constexpr int kTempo = 112;

    explicit TestInstrument(QObject* parent = nullptr);

    void createParameters() override;
    void applyParameter(int id, float value) override;
    void setResources(const QJsonObject& resources) override;
    void setPitchBend(float value) override { m_pitchBend.store(value); }
    void setModWheel(float value) override { m_modWheel.store(value); }

    TestInstrumentVoice* testVoice(int index) const;
    // Every voice logs into log() from now on.
    void startLog();
    QStringList& log() { return m_log; }

    // False while the note lock is held (by this thread or another).
    bool noteLockIsFree();

    QList<QPair<int, float>> applied;
    float pitchBend() const { return m_pitchBend.load(); }
    float modWheel() const { return m_modWheel.load(); }

private:
    QStringList m_log;
    bool m_logging = false;
    std::atomic<float> m_pitchBend{0.0f};
    std::atomic<float> m_modWheel{0.0f};
};
