#include "TestInstrumentVoice.h"

TestInstrumentVoice::TestInstrumentVoice(int index, QObject* parent)
    : ZuAudioInstrumentVoice(parent)
    , m_index(index)
{
}

bool TestInstrumentVoice::isActive(bool gateOnly) const
{
    return gateOnly ? m_gate : (m_gate || m_ringing);
}

void TestInstrumentVoice::setNote(bool gate, int note, int velocity, float glideStart, int heldNotes)
{
    ZuAudioInstrumentVoice::setNote(gate, note, velocity, glideStart, heldNotes);
    if (gate) {
        ++m_noteOns;
        m_ringing = false;
        m_lastVelocity = velocity;
        m_lastGlideStart = glideStart;
        m_lastHeldNotes = heldNotes;
    } else {
        m_ringing = true;
    }
    if (log)
        log->append(gate ? QStringLiteral("on %1 voice %2").arg(note).arg(m_index)
                         : QStringLiteral("off voice %1").arg(m_index));
}

void TestInstrumentVoice::setExpression(int kind, float value)
{
    ZuAudioInstrumentVoice::setExpression(kind, value);
    m_lastExpressionKind = kind;
    m_lastExpressionValue = value;
}
