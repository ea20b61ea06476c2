#include "KorvoTest.h"
#include "SynthTestRig.h"

using E = KorvoSynthEngine;
using V = KorvoSynthEngineVoice;

class TestKorvoSynthEngineVoice : public QObject
{
    Q_OBJECT

private slots:
    void wheelAtDefaultDepthsOnlyAddsVibrato();
    void matrixOutputs_data();
    void matrixOutputs();
    void pitchExpressionGlidesThenRestoresPortamento();
    void pressureAndTimbreExpressions();
    void soundingFollowsTheEnvelopes();
};

void TestKorvoSynthEngineVoice::wheelAtDefaultDepthsOnlyAddsVibrato()
{
    SynthRig rig;
    rig.engine->setModWheel(1.0f);
    rig.render(1);
    const V* voice = rig.voice(0);
    for (int j = 0; j < V::DestinationCount; ++j) {
        const float expected = j == V::VibratoDestination ? 0.05f : 0.0f;
        QCOMPARE(voice->modulationSum(j), expected);
    }
}

void TestKorvoSynthEngineVoice::matrixOutputs_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<float>("v");
    QTest::addColumn<bool>("wheel");
    QTest::addColumn<int>("destination");
    QTest::addColumn<float>("expected");
    // Wheel and aftertouch at 0.5.
    QTest::newRow("wheel cutoff") << int(E::ModWheelFilterCutoff) << 1.0f << true << int(V::CutoffDestination) << 0.5f;
    QTest::newRow("wheel osc modulation") << int(E::ModWheelOscModulation) << 1.0f << true << int(V::OscModulationDestination) << 2.0f;
    QTest::newRow("touch filter modulation") << int(E::AfterTouchFilterModulation) << 0.0f << false << int(V::FilterModulationDestination) << -2.0f;
    QTest::newRow("touch vibrato") << int(E::AfterTouchVibratoLfo1) << 1.0f << false << int(V::VibratoDestination) << 0.05f;
    // 2^(depth * bend range) - 1 times the wheel: range 24 semitones, depth 1.
    QTest::newRow("wheel pitch") << int(E::ModWheelPitchModulation) << 1.0f << true << int(V::PitchDestination) << 1.5f;
}

void TestKorvoSynthEngineVoice::matrixOutputs()
{
    QFETCH(int, id);
    QFETCH(float, v);
    QFETCH(bool, wheel);
    QFETCH(int, destination);
    QFETCH(float, expected);
    SynthRig rig;
    rig.set(E::ModWheelVibratoLfo1, 0.0f);
    rig.set(E::PitchBendRange, 1.0f);
    rig.set(id, v);
    if (wheel)
        rig.engine->setModWheel(0.5f);
    else
        rig.engine->setAfterTouch(0.5f);
    rig.render(1);
    QVERIFY(std::fabs(rig.voice(3)->modulationSum(destination) - expected) < 2e-3f);
}

void TestKorvoSynthEngineVoice::pitchExpressionGlidesThenRestoresPortamento()
{
    SynthRig rig;
    rig.set(E::PortamentoSwitch, 0.0f);
    rig.set(E::Portamento, 0.5f); // 1000 ms
    rig.set(E::Mode, 0.5f);
    rig.render(1);
    rig.engine->noteOnAt(60, 100, 0, false);
    rig.render(16);
    V* voice = rig.voice(0);
    voice->setExpression(V::PitchExpression, 300.0f);
    // The bend itself glides over 1 ms ...
    QCOMPARE(voice->glide().remaining(), 44);
    QCOMPARE(voice->glide().target(), 300.0f);
    // ... and the portamento time is back for what follows.
    QCOMPARE(voice->glide().timeInSamples(), 44100);
}

void TestKorvoSynthEngineVoice::pressureAndTimbreExpressions()
{
    SynthRig rig;
    rig.render(1);
    V* voice = rig.voice(0);
    voice->setExpression(V::PressureExpression, 0.5f);
    QCOMPARE(voice->eg1().sustainLevel(), 0.25f);
    voice->setExpression(V::TimbreExpression, 1.0f);
    QCOMPARE(voice->modulationSum(V::VibratoDestination), 0.05f);
}

void TestKorvoSynthEngineVoice::soundingFollowsTheEnvelopes()
{
    SynthRig rig;
    rig.set(E::Mode, 0.5f);
    rig.set(E::Eg1Release, 0.0f);
    rig.set(E::Eg2Release, 0.0f);
    rig.render(1);
    V* voice = rig.voice(0);
    QVERIFY(!voice->isActive(false));
    rig.engine->noteOnAt(60, 100, 0, false);
    QVERIFY(voice->isActive(true));
    rig.render(256);
    rig.engine->noteOffAt(-1, 60, 0, false);
    QVERIFY(!voice->isActive(true));
    QVERIFY(voice->isActive(false)); // still releasing
    rig.render(4410);
    QVERIFY(!voice->isActive(false));
}

KORVO_TEST_MAIN(TestKorvoSynthEngineVoice)
#include "tst_korvosynthenginevoice.moc"
