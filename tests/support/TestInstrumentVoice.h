#pragma once

#include "ZuAudioInstrumentVoice.h"

#include <QStringList>

// A voice whose release rings until silence() is called, so tests can tell a
// releasing voice from a held and a silent one. Optionally writes what it is
// told into a shared log (GUI-thread tests only).
class TestInstrumentVoice : public ZuAudioInstrumentVoice
{
    Q_OBJECT

public:
    explicit TestInstrumentVoice(int index, QObject* parent = nullptr);

    bool isActive(bool gateOnly) const override;
    void setNote(bool gate, int note, int velocity, float glideStart, int heldNotes) override;
    void setExpression(int kind, float value) override;
    float tick() override { return isActive(false) ? 1.0f : 0.0f; }

    // Ends the release; from the instrument (All Sound Off) also the key.
    void silence() override
    {
        m_gate = false;
        m_ringing = false;
    }

    int index() const { return m_index; }
    int noteOns() const { return m_noteOns; }
    int lastVelocity() const { return m_lastVelocity; }
    float lastGlideStart() const { return m_lastGlideStart; }
    int lastHeldNotes() const { return m_lastHeldNotes; }
    int lastExpressionKind() const { return m_lastExpressionKind; }
    float lastExpressionValue() const { return m_lastExpressionValue; }

    QStringList* log = nullptr;

private:
    int m_index;
    bool m_ringing = false;
    int m_noteOns = 0;
    int m_lastVelocity = 0;
    float m_lastGlideStart = 0.0f;
    int m_lastHeldNotes = 0;
    int m_lastExpressionKind = -1;
    float m_lastExpressionValue = 0.0f;
};
