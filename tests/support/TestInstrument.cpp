#include "TestInstrument.h"

TestInstrument::TestInstrument(QObject* parent)
    : ZuAudioInstrument(parent)
{
    for (int i = 0; i < kMaxVoices; ++i)
        setVoice(i, new TestInstrumentVoice(i));
    createParameters();
}

void TestInstrument::createParameters()
{
    addParameter(0, QStringLiteral("Volume"), 0.8f);
    addParameter(5, QStringLiteral("Cutoff"), 0.25f);
    addParameter(6, QStringLiteral("Resonance"), 0.1f);
    addParameter(kTempo, QStringLiteral("Tempo"), 120.0f, 20.0f, 999.0f);
}

void TestInstrument::applyParameter(int id, float value)
{
    applied.append({id, value});
    if (m_logging)
        m_log.append(QStringLiteral("apply %1 %2").arg(id).arg(double(value)));
}

void TestInstrument::setResources(const QJsonObject&)
{
    if (m_logging)
        m_log.append(QStringLiteral("resources"));
}

TestInstrumentVoice* TestInstrument::testVoice(int index) const
{
    return static_cast<TestInstrumentVoice*>(voice(index));
}

void TestInstrument::startLog()
{
    m_logging = true;
    for (int i = 0; i < kMaxVoices; ++i)
        testVoice(i)->log = &m_log;
}

bool TestInstrument::noteLockIsFree()
{
    if (!noteMutex().try_lock())
        return false;
    noteMutex().unlock();
    return true;
}
