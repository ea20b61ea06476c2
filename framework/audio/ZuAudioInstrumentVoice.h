#pragma once

#include "ZuAudioGenerator.h"
#include "ZuEnvelopeBase.h"
#include "ZuExp2Table.h"
#include "ZuParameterRamp.h"

#include <QObject>

#include <atomic>
#include <memory>

// One voice of an instrument. The instrument starts, releases and re-targets
// it through setNote() and setExpression() with its note lock held (on the
// audio thread, or on the thread that plays the note); the setters below write
// single values and may run on the GUI thread. Voices render inline on the
// audio thread through tick().
class ZuAudioInstrumentVoice : public QObject, public ZuAudioGenerator
{
    Q_OBJECT

public:
    // Expression kinds sent by the MPE member channels.
    enum Expression { PitchExpression = 0, PressureExpression = 1, TimbreExpression = 2 };

    explicit ZuAudioInstrumentVoice(QObject* parent = nullptr);
    ~ZuAudioInstrumentVoice() override;

    // gateOnly: is the key held; otherwise: does the voice still sound.
    virtual bool isActive(bool gateOnly) const;
    virtual void setNote(bool gate, int note, int velocity, float glideStart, int heldNotes);
    virtual void setExpression(int kind, float value);
    // Releases the key and fades the voice out at once (All Sound Off).
    virtual void silence();

    void setSampleRate(int rate) override;
    float tick() override;

    void setDrift(float drift) { m_drift.store(drift, std::memory_order_relaxed); }
    void setLegato(bool on) { m_legato.store(on, std::memory_order_relaxed); }
    void setPortamento(bool on) { m_portamento.store(on, std::memory_order_relaxed); }
    void setPortamentoTime(float v);
    void setVoiceMode(int mode) { m_voiceMode.store(mode, std::memory_order_relaxed); }

    bool gate() const { return m_gate; }
    int note() const { return m_note; }
    float frequency() const { return m_frequency; }
    float velocity() const { return m_velocity; }
    float velocityOffset() const { return m_velocityOffset; }
    float keyTracking() const { return m_keyTracking; }
    float drift() const { return m_drift.load(std::memory_order_relaxed); }
    bool portamento() const { return m_portamento.load(std::memory_order_relaxed); }
    bool legato() const { return m_legato.load(std::memory_order_relaxed); }
    int voiceMode() const { return m_voiceMode.load(std::memory_order_relaxed); }
    ZuEnvelopeBase* envelope1() const { return m_envelope1.get(); }
    ZuEnvelopeBase* envelope2() const { return m_envelope2.get(); }
    const ZuParameterRamp& glide() const { return m_glide; }

protected:
    // A product voice brings its own envelopes; the voice owns them.
    void setEnvelopes(ZuEnvelopeBase* envelope1, ZuEnvelopeBase* envelope2);

    bool m_gate = false;
    int m_note = 0;
    int m_referenceNote = 60;
    float m_frequency = 0.0f;
    float m_keyTracking = 0.0f;
    float m_velocity = 0.0f;
    float m_velocityOffset = 0.0f;
    ZuExp2Table m_exp2{12};
    std::unique_ptr<ZuEnvelopeBase> m_envelope1;
    std::unique_ptr<ZuEnvelopeBase> m_envelope2;
    ZuParameterRamp m_glide;

private:
    void applyGlideTime();

    std::atomic<bool> m_portamento{false};
    std::atomic<bool> m_legato{false};
    std::atomic<int> m_voiceMode{0};
    std::atomic<float> m_drift{0.0f};
    // Written by the GUI thread; the ramp takes it when the next note starts.
    std::atomic<int> m_glideTimeMs{20};
    double m_phase = 0.0;
};
