#include "ZuArpeggiator.h"
#include "ZuKeyboard.h"
#include "KorvoTest.h"
#include "SynthTestRig.h"

#include "FakeClock.h"
#include "KorvoSynthParameters.h"
#include "ZuMusic.h"
#include "ZuSaturator.h"

#include <QMetaEnum>

#include <algorithm>
#include <cmath>
#include <cstring>

using E = KorvoSynthEngine;

namespace {

// Records the engine's MIDI clock messages with the clock time of each.
class ClockCountingEngine : public KorvoSynthEngine
{
public:
    FakeClock* clock = nullptr;
    QVector<uint64_t> sent;

protected:
    void sendMidiClock() override { sent.append(clock ? clock->now() : 0); }
};

// What a parameter ended up setting, read from the voice or the engine.
int observed(const KorvoSynthEngine& engine, int id)
{
    const KorvoSynthEngineVoice* v = engine.synthVoice(0);
    switch (id) {
    case E::Osc1Octave: return v->oscillator1().octave();
    case E::Osc2Octave: return v->oscillator2().octave();
    case E::Osc1Waveform: return v->oscillator1().waveform();
    case E::SubWaveform: return v->subOscillator().waveform();
    case E::SubOctave: return v->subOffset();
    case E::PitchBendRange: return int(std::lround(v->bendRange() * 12.0f));
    case E::FilterMode: return v->filter().mode();
    case E::Mode: return engine.mode();
    case E::Lfo1Waveform: return engine.lfo1().waveform();
    case E::ChorusMode: return engine.chorus().mode();
    case E::Osc2Sync: return v->osc2Sync() ? 1 : 0;
    default: return -1000;
    }
}

} // namespace

class TestKorvoSynthEngine : public QObject
{
    Q_OBJECT

private slots:
    void parameterTable_data();
    void parameterTable();
    void parameterTableShape();
    void performanceParametersReachTheirTools();
    void discreteMaps_data();
    void discreteMaps();
    void valueStepNamesWhatIsPlayed_data();
    void valueStepNamesWhatIsPlayed();
    void continuousMaps_data();
    void continuousMaps();
    void outsideValuesAreCheckedOrLimited();
    void voiceParametersReachEveryVoice();
    void patchValuesSurviveTheSampleRate();
    void syncedLfoRateSurvivesTheSampleRate();
    void randomizeKeepsItsRanges();

    void pitchOfTheFirstVoice();
    void oscillator2Pitch_data();
    void oscillator2Pitch();
    void hardSyncFollowsOscillator1();
    void keyTrackingAndVelocity_data();
    void keyTrackingAndVelocity();

    void dryPathSaturatesPreGainTimesVoices();
    void unisonScalesTheSum();
    void unheardDelayKeepsItsEchoesAndRestsOnHiss();
    void heardDelayFallsSilentAndSleeps();
    void idleArpeggiatorSleepsInStep();
    void sleepingInBulkChangesNothing_data();
    void sleepingInBulkChangesNothing();
    void chorusMixesWithTheReverbOutput();
    void silentEffectsRestWithoutChangingTheOutput_data();
    void silentEffectsRestWithoutChangingTheOutput();

    void midiClockKeepsItsInterval();
    void midiClockStartsAfreshAndNeverBursts();
    void midiClockSilentWhenHosted();
    void tempoFollowsTheHostWithinOneSample();
    void tempoParameterSetsTheTransport();
    void patchTempoLeavesAnOutsideClockAlone();

    void everyParameterAtItsEndsStaysBounded();
    void randomPatchesStayBounded();
    void rampedJumpsDoNotClick_data();
    void rampedJumpsDoNotClick();
    void amountRaisedFromZeroSoundsAsHeld_data();
    void amountRaisedFromZeroSoundsAsHeld();
};

namespace {

// The first frame where two renders differ in any bit, or -1.
int firstDifference(const QVector<float>& a, const QVector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (int i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i / 2;
    return -1;
}

// Fails where the two rigs' next `frames` frames differ in any bit.
void renderSame(SynthRig& a, SynthRig& b, int frames)
{
    const int at = firstDifference(a.render(frames), b.render(frames));
    if (at >= 0)
        QFAIL(qPrintable(QStringLiteral("differs at frame %1 of %2").arg(at).arg(frames)));
}

} // namespace

// --- parameter table ----------------------------------------------------------

void TestKorvoSynthEngine::parameterTable_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("defaultValue");
    QTest::newRow("first") << 0 << "Osc 1 Waveform" << 0.0f;
    QTest::newRow("osc 2 octave") << 6 << "Osc 2 Octave" << 0.666667f;
    QTest::newRow("sub octave") << 12 << "Sub Octave" << 0.33f;
    QTest::newRow("filter q") << 30 << "Filter Q" << 0.0f;
    QTest::newRow("filter kbd") << 37 << "Filter Modulation Kdb" << 0.5f;
    QTest::newRow("eg2 decay") << 52 << "Eg2 Decay" << 0.23f;
    QTest::newRow("lfo 1 phase") << 61 << "Lfo 1 Phase" << 0.0f;
    QTest::newRow("chorus rate") << 83 << "Chorus Rate" << 0.38f;
    QTest::newRow("arp sync") << 92 << "Arp Sync" << 1.0f;
    QTest::newRow("touch vibrato") << 104 << "After Touch Vibrato Lfo 1" << 0.0f;
    QTest::newRow("volume") << 108 << "Volume" << 1.0f;
    QTest::newRow("pre gain") << 109 << "Pre Gain" << 0.8f;
    QTest::newRow("tempo") << 112 << "Tempo" << 120.0f;
    QTest::newRow("delay flutter") << 117 << "Delay Flutter" << 0.5f;
    QTest::newRow("last") << 120 << "Filter Modulation Noise" << 0.0f;
}

void TestKorvoSynthEngine::parameterTable()
{
    QFETCH(int, id);
    QFETCH(QString, name);
    QFETCH(float, defaultValue);
    KorvoSynthEngine engine;
    const auto table = engine.parameters();
    QVERIFY(table.contains(id));
    QCOMPARE(table.value(id).name, name);
    QCOMPARE(table.value(id).defaultValue, defaultValue);
}

void TestKorvoSynthEngine::performanceParametersReachTheirTools()
{
    SynthRig rig;
    ZuArpeggiator* arp = rig.engine->arpeggiator();
    rig.set(E::ArpeggiatorSteps, 1.0f);
    rig.set(E::ArpeggiatorHold, 1.0f);
    QCOMPARE(arp->hold(), true);
    QVERIFY(arp->octaves() > 0);
    rig.set(E::ArpeggiatorHold, 0.0f);
    QCOMPARE(arp->hold(), false);

    ZuKeyboard* keyboard = rig.engine->keyboard();
    rig.set(E::KeyboardScale, 2.0f / 22.0f);
    QCOMPARE(keyboard->currentScale(), 2);
    rig.set(E::KeyboardRootKey, 2.0f / 12.0f);
    QCOMPARE(keyboard->rootKey(), 2);
}

void TestKorvoSynthEngine::parameterTableShape()
{
    KorvoSynthEngine engine;
    const auto table = engine.parameters();
    QCOMPARE(table.size(), 119);
    QVERIFY(!table.contains(E::ReverbPreDelay));
    QVERIFY(!table.contains(E::KeyboardRootKey));
    QCOMPARE(table.firstKey(), 0);
    QCOMPARE(table.lastKey(), 120);

    // QML reads the ids by their enumerator names.
    const QMetaEnum ids = QMetaEnum::fromType<KorvoSynthEngine::Parameters>();
    QCOMPARE(ids.keyCount(), E::NumParameters);
    for (int i = 0; i < ids.keyCount(); ++i)
        QCOMPARE(ids.value(i), i);
    QCOMPARE(QByteArray(ids.valueToKey(81)), QByteArray("ReverbPreDelay"));
    QCOMPARE(QByteArray(ids.valueToKey(116)), QByteArray("KeyboardRootKey"));

    // The default patch built from the table leaves both out.
    SynthRig rig;
    QCOMPARE(rig.patch->parameterIds().size(), 119);
    QCOMPARE(rig.engine->getParameter(81).toFloat(), 0.0f);
    QCOMPARE(rig.engine->getParameter(116).toFloat(), 0.0f);
}

void TestKorvoSynthEngine::discreteMaps_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("numerator");
    QTest::addColumn<int>("denominator");
    QTest::addColumn<int>("expected");

    for (int k = 0; k <= 6; ++k) {
        QTest::addRow("osc 1 octave %d/6", k) << int(E::Osc1Octave) << k << 6 << k - 3;
        QTest::addRow("osc 2 octave %d/6", k) << int(E::Osc2Octave) << k << 6 << k - 3;
    }
    const int semitones[7] = {0, 2, 3, 5, 7, 12, 24};
    for (int k = 0; k <= 6; ++k)
        QTest::addRow("bend range %d/6", k) << int(E::PitchBendRange) << k << 6 << semitones[k];
    QTest::newRow("bend range default 0.33") << int(E::PitchBendRange) << 33 << 100 << 2;
    QTest::newRow("bend range 0.5") << int(E::PitchBendRange) << 1 << 2 << 5;
    QTest::newRow("sub octave 0") << int(E::SubOctave) << 0 << 1 << 3;
    QTest::newRow("sub octave 0.5") << int(E::SubOctave) << 1 << 2 << 2;
    QTest::newRow("sub octave 0.51") << int(E::SubOctave) << 51 << 100 << 1;
    QTest::newRow("sub octave 1") << int(E::SubOctave) << 1 << 1 << 1;
    for (int k = 0; k <= 2; ++k)
        QTest::addRow("mode %d/2", k) << int(E::Mode) << k << 2 << k;
    QTest::newRow("mode 0.99 is mono") << int(E::Mode) << 99 << 100 << 1;
    for (int k = 0; k <= 4; ++k)
        QTest::addRow("filter mode %d/4", k) << int(E::FilterMode) << k << 4 << k;
    QTest::newRow("filter mode 0.99") << int(E::FilterMode) << 99 << 100 << 3;
    for (int k = 0; k <= 3; ++k) {
        QTest::addRow("osc 1 waveform %d/3", k) << int(E::Osc1Waveform) << k << 3 << k;
        QTest::addRow("sub waveform %d/3", k) << int(E::SubWaveform) << k << 3 << k;
    }
    QTest::newRow("waveform 0.67 triangle") << int(E::Osc1Waveform) << 67 << 100 << 2;
    QTest::newRow("waveform 0.99 triangle") << int(E::Osc1Waveform) << 99 << 100 << 2;
    for (int k = 0; k <= 5; ++k)
        QTest::addRow("lfo waveform %d/5", k) << int(E::Lfo1Waveform) << k << 5 << k;
    QTest::newRow("lfo waveform 0.8 sample and hold") << int(E::Lfo1Waveform) << 8 << 10 << 4;
    QTest::newRow("chorus mode 0.99") << int(E::ChorusMode) << 99 << 100 << 0;
    QTest::newRow("chorus mode 1") << int(E::ChorusMode) << 1 << 1 << 1;
    QTest::newRow("sync 0.99") << int(E::Osc2Sync) << 99 << 100 << 0;
    QTest::newRow("sync 1") << int(E::Osc2Sync) << 1 << 1 << 1;
}

void TestKorvoSynthEngine::discreteMaps()
{
    QFETCH(int, id);
    QFETCH(int, numerator);
    QFETCH(int, denominator);
    QFETCH(int, expected);

    SynthRig rig;
    // A screen sends k'/k as a single-precision number.
    const float v = float(numerator) / float(denominator);
    rig.set(id, v);
    rig.render(1);
    QCOMPARE(observed(*rig.engine, id), expected);
    if (id == E::SubOctave || id == E::Osc1Octave) {
        const KorvoSynthEngineVoice* voice = rig.voice(0);
        QCOMPARE(voice->subOscillator().octave(),
                 voice->oscillator1().octave() - voice->subOffset());
    }
}

// The step the panels label a control with is the one the engine plays, for
// in-between values from a patch and for k/n values in single precision.
void TestKorvoSynthEngine::valueStepNamesWhatIsPlayed_data()
{
    QTest::addColumn<int>("id");
    for (int id : {E::Osc1Waveform, E::SubWaveform, E::Osc1Octave, E::Osc2Octave, E::SubOctave,
                   E::FilterMode, E::Mode, E::Lfo1Waveform, E::ChorusMode, E::Osc2Sync,
                   E::PitchBendRange, E::ArpeggiatorMode, E::ArpeggiatorSteps, E::Lfo1Rate,
                   E::DelayTime})
        QTest::newRow(QMetaEnum::fromType<E::Parameters>().valueToKey(id)) << id;
}

void TestKorvoSynthEngine::valueStepNamesWhatIsPlayed()
{
    QFETCH(int, id);

    QVector<float> values;
    for (int n : {2, 3, 4, 5, 6, 12, 20})
        for (int k = 0; k <= n; ++k)
            values << float(k) / float(n);
    for (float v : {0.01f, 0.33f, 0.4f, 0.45f, 0.55f, 0.6f, 0.66f, 0.67f, 0.99f, 0.9999f})
        values << v;

    SynthRig rig;
    if (id == E::Lfo1Rate)
        rig.set(E::Lfo1Sync, 1.0f);
    if (id == E::DelayTime)
        rig.set(E::DelayTimeSync, 1.0f);
    rig.render(1);
    const double tempo = rig.engine->tempo();
    static const int kBendSemitones[7] = {0, 2, 3, 5, 7, 12, 24};
    for (float v : values) {
        rig.set(id, v);
        rig.render(1);
        const int step = rig.engine->valueStep(id, v);
        int played = 0;
        int named = step;
        switch (id) {
        case E::PitchBendRange:
            played = observed(*rig.engine, id);
            named = kBendSemitones[step];
            break;
        case E::ArpeggiatorMode: played = rig.engine->arpeggiator()->mode(); break;
        case E::ArpeggiatorSteps: played = rig.engine->arpeggiator()->octaves(); break;
        case E::Lfo1Rate: {
            // The synced rate is one cycle per division.
            const double seconds = tempoDivision(step) * 4.0 * 60.0 / tempo;
            QVERIFY2(std::fabs(rig.engine->lfo1().rate() * seconds - 1.0) < 1e-4, qPrintable(QString::number(v)));
            continue;
        }
        case E::DelayTime: {
            const double seconds = tempoDivision(step) * 4.0 * 60.0 / tempo;
            QVERIFY2(std::fabs(rig.engine->tapeDelay().targetSeconds() - seconds) < 1e-4,
                     qPrintable(QString::number(v)));
            continue;
        }
        default: played = observed(*rig.engine, id); break;
        }
        QVERIFY2(named == played, qPrintable(QStringLiteral("v = %1: step %2, plays %3")
                                                  .arg(double(v), 0, 'g', 9).arg(named).arg(played)));
    }
}

void TestKorvoSynthEngine::continuousMaps_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<float>("v");
    QTest::addColumn<double>("expected");
    QTest::newRow("lfo 1 rate default") << int(E::Lfo1Rate) << 0.35f << 4.909;
    QTest::newRow("lfo 1 rate 0") << int(E::Lfo1Rate) << 0.0f << 0.01;
    QTest::newRow("lfo 2 rate 1") << int(E::Lfo2Rate) << 1.0f << 40.0;
    QTest::newRow("chorus rate default") << int(E::ChorusRate) << 0.38f << 1.7435;
    QTest::newRow("chorus rate 1") << int(E::ChorusRate) << 1.0f << 10.0;
    QTest::newRow("noise cutoff 0.5") << int(E::NoiseBandwidth) << 0.5f << 5000.0;
    QTest::newRow("filter cutoff 0.5") << int(E::FilterCutoff) << 0.5f << 0.25;
    QTest::newRow("resonance 0.3") << int(E::FilterResonance) << 0.3f << 0.3;
    QTest::newRow("master 0.5") << int(E::MasterVolume) << 0.5f << 0.25;
    QTest::newRow("pre gain default") << int(E::PreGain) << 0.8f << 0.64;
    QTest::newRow("delay time 0.5") << int(E::DelayTime) << 0.5f << 0.25;
    QTest::newRow("delay time 0") << int(E::DelayTime) << 0.0f << 0.001;
    QTest::newRow("delay time lfo 1") << int(E::DelayTimeLfoAmount) << 1.0f << 0.5;
    QTest::newRow("reverb decay 0.5") << int(E::ReverbDecay) << 0.5f << 0.55;
    QTest::newRow("wheel lfo 2 depth 1") << int(E::ModWheelLfo2Frequency) << 1.0f << 2.0;
}

void TestKorvoSynthEngine::continuousMaps()
{
    QFETCH(int, id);
    QFETCH(float, v);
    QFETCH(double, expected);

    SynthRig rig;
    rig.engine->setModWheel(0.5f);
    rig.set(id, v);
    rig.render(1);
    const KorvoSynthEngine& e = *rig.engine;
    double actual = 0.0;
    switch (id) {
    case E::Lfo1Rate: actual = e.lfo1().rate(); break;
    case E::Lfo2Rate: actual = e.lfo2().rate(); break;
    case E::ChorusRate: actual = e.chorus().rate(); break;
    case E::NoiseBandwidth: actual = e.noiseFilter().cutoff(); break;
    case E::FilterCutoff: actual = e.cutoffRamp().target(); break;
    case E::FilterResonance: actual = e.resonanceRamp().target(); break;
    case E::MasterVolume: actual = e.masterRamp().target(); break;
    case E::PreGain: actual = e.preGainRamp().target(); break;
    case E::DelayTime: actual = e.tapeDelay().targetSeconds(); break;
    case E::DelayTimeLfoAmount: actual = e.delayTimeLfoRamp().target(); break;
    case E::ReverbDecay: actual = e.reverb().decay(); break;
    case E::ModWheelLfo2Frequency:
        // The depth times the wheel.
        actual = e.wheelTerm() / e.modWheel();
        break;
    }
    QVERIFY2(std::fabs(actual - expected) <= 1e-3 * std::max(1.0, std::fabs(expected)),
             qPrintable(QString("got %1").arg(actual)));
}

void TestKorvoSynthEngine::outsideValuesAreCheckedOrLimited()
{
    SynthRig rig;
    KorvoSynthEngine& e = *rig.engine;
    e.applyParameter(E::Osc1Octave, 1.0f);
    e.applyParameter(E::Osc1Octave, std::nanf(""));
    e.applyParameter(E::Osc1Octave, INFINITY);
    rig.render(1);
    QCOMPARE(rig.voice(0)->oscillator1().octave(), 3);

    // Out of range values are limited, not stretched past the table.
    e.applyParameter(E::PitchBendRange, 40.0f);
    e.applyParameter(E::FilterMode, -3.0f);
    e.applyParameter(E::Osc2Octave, 1e30f);
    rig.render(1);
    QCOMPARE(rig.voice(0)->bendRange(), 2.0f);
    QCOMPARE(rig.voice(0)->filter().mode(), 0);
    QCOMPARE(rig.voice(0)->oscillator2().octave(), 3);

    // Tempo is in beats per minute and has its own limits.
    e.applyParameter(E::Tempo, 5.0f);
    rig.render(1);
    QCOMPARE(e.tempo(), 20.0);
    QCOMPARE(e.clockInterval(), uint64_t(125000000));
    e.applyParameter(E::Tempo, 5000.0f);
    rig.render(1);
    QCOMPARE(e.tempo(), 999.0);
    e.applyParameter(E::Tempo, std::nanf(""));
    rig.render(1);
    QCOMPARE(e.tempo(), 999.0);

    // Ids outside the table change nothing and crash nothing.
    e.applyParameter(-5, 1.0f);
    e.applyParameter(121, 1.0f);
    e.applyParameter(100000, 1.0f);
    e.setPitchBend(std::nanf(""));
    e.setModWheel(INFINITY);
    e.setPolyphonicAfterTouch(300, 1.0f);
    e.noteOnAt(60, 100, 0, false);
    QVERIFY(allFinite(rig.render(512)));
}

void TestKorvoSynthEngine::voiceParametersReachEveryVoice()
{
    SynthRig rig;
    rig.engine->setVoices(2);
    rig.set(E::Osc1Octave, 1.0f);
    rig.set(E::GlobalTranspose, 1.0f);
    rig.render(1);
    rig.engine->setVoices(8);
    for (int i = 0; i < 8; ++i) {
        QCOMPARE(rig.voice(i)->oscillator1().octave(), 3);
        QCOMPARE(rig.voice(i)->transpose(), 2.0f);
        QCOMPARE(rig.voice(i)->drift(), KorvoSynthEngine::kDrift[i]);
    }
}

void TestKorvoSynthEngine::patchValuesSurviveTheSampleRate()
{
    // The patch is applied before the engine is attached; attaching sets the
    // rate, which must not put the blocks back on their own settings.
    KorvoSynthEngine engine;
    ZuPatch patch;
    for (auto it = engine.parameters().constBegin(); it != engine.parameters().constEnd(); ++it)
        patch.setParameter(it.key(), it.value().defaultValue, false);
    patch.setParameter(E::Lfo1Delay, 0.5f, false);
    patch.setParameter(E::ChorusFeedback, 0.2f, false);
    engine.setPatch(&patch);
    engine.setSampleRate(48000);
    QCOMPARE(engine.chorus().feedback(), 0.2f);
    QCOMPARE(engine.lfo1().fadeLength(), 72000); // 1.5 s at 48 kHz
}

void TestKorvoSynthEngine::syncedLfoRateSurvivesTheSampleRate()
{
    // The program's own order: default patch, attach, then the rate.
    SynthRig rig;
    rig.audio.manager->setSampleRate(44100);
    rig.set(E::Lfo1Sync, 1.0f);
    rig.set(E::Lfo2Sync, 1.0f);
    rig.render(1);
    // Rate 0.35 synced at 120 BPM: a quarter note, 2 Hz.
    QCOMPARE(rig.engine->lfo1().rate(), 2.0f);
    QCOMPARE(rig.engine->lfo2().rate(), 2.0f);

    rig.audio.manager->setSampleRate(48000);
    rig.render(1);
    QCOMPARE(rig.engine->lfo1().rate(), 2.0f);
    QCOMPARE(rig.engine->lfo2().rate(), 2.0f);

    // Switched off again: the free rate of 0.35, 4.909 Hz.
    rig.set(E::Lfo1Sync, 0.0f);
    rig.render(1);
    QVERIFY(std::fabs(rig.engine->lfo1().rate() - 4.908775f) < 1e-4f);
}

void TestKorvoSynthEngine::randomizeKeepsItsRanges()
{
    SynthRig rig;
    const QList<int> kept = {E::PitchBendRange, E::ArpeggiatorEnabled, E::ArpeggiatorHold,
                             E::ModWheelFilterCutoff, E::AfterTouchPitchModulation,
                             E::MasterVolume, E::PreGain, E::Tempo, E::GlobalTranspose,
                             E::KeyboardScale, E::KeyboardRootKey, E::LegatoSwitch, E::FilterModulationNoise};
    for (int id : kept)
        rig.set(id, id == E::Tempo ? 133.0f : 0.123f);
    const auto before = [&](int id) { return rig.patch->getParameter(id).toFloat(); };
    QMap<int, float> keptValues;
    for (int id : kept)
        keptValues[id] = before(id);
    rig.patch->setModified(false);

    for (int run = 0; run < 5; ++run) {
        rig.engine->randomize();
        for (int id : kept)
            QCOMPARE(before(id), keptValues[id]);
        for (int id = 0; id <= 118; ++id) {
            const float v = before(id);
            QVERIFY2((v >= 0.0f && v < 1.0f) || keptValues.contains(id),
                     qPrintable(QString::number(id)));
        }
        QVERIFY(before(E::Eg1Sustain) <= 0.5f);
        QVERIFY(before(E::Eg2Sustain) <= 0.5f);
        QVERIFY(before(E::DelayFeedback) <= 0.4f);
        QVERIFY(before(E::ReverbDecay) <= 0.4f);
        QVERIFY(before(E::ReverbDecayLfo2) <= 0.4f);
    }
    QVERIFY(rig.patch->modified());
}

// --- what the voice plays ------------------------------------------------------

void TestKorvoSynthEngine::pitchOfTheFirstVoice()
{
    SynthRig rig;
    rig.set(E::Mode, 0.5f); // mono plays the first voice
    rig.render(256);
    rig.engine->noteOnAt(69, 100, 0, false);
    // After the decay has settled.
    const QVector<float> out = leftChannel(rig.render(44100 * 3), 22050);
    // 440 Hz, the first voice's drift (+0.000375) and oscillator 1's fine
    // offset at its default (+0.02 semitones); within the 12-bit exponent
    // table's precision (0.2 cent).
    QVERIFY2(std::fabs(zeroCrossingPitch(out, 44100) - 440.674) < 0.05,
             qPrintable(QString::number(zeroCrossingPitch(out, 44100), 'f', 4)));
}

void TestKorvoSynthEngine::oscillator2Pitch_data()
{
    QTest::addColumn<float>("octave");
    QTest::addColumn<float>("coarse");
    QTest::addColumn<double>("octaves");
    QTest::newRow("default +1") << 0.666667f << 0.0f << 1.0;
    QTest::newRow("-1") << float(2.0f / 6.0f) << 0.0f << -1.0;
    QTest::newRow("coarse half") << 0.5f << 0.5f << 0.5;
    QTest::newRow("coarse full") << 0.5f << 1.0f << 1.0;
}

void TestKorvoSynthEngine::oscillator2Pitch()
{
    QFETCH(float, octave);
    QFETCH(float, coarse);
    QFETCH(double, octaves);
    SynthRig rig;
    rig.set(E::Mode, 0.5f);
    rig.set(E::Osc1Volume, 0.0f);
    rig.set(E::Osc2Volume, 1.0f);
    rig.set(E::Osc2Waveform, 1.0f); // sine: one crossing per cycle
    rig.set(E::Osc2Octave, octave);
    rig.set(E::Osc2Coarse, coarse);
    rig.render(256);
    rig.engine->noteOnAt(57, 100, 0, false);
    const QVector<float> out = leftChannel(rig.render(44100 * 2), 22050);
    const double expected = 220.0 * (1.0 + 0.000375) * std::pow(2.0, octaves + 0.02 / 12.0);
    const double pitch = zeroCrossingPitch(out, 44100);
    QVERIFY2(std::fabs(pitch / expected - 1.0) < 3e-4, qPrintable(QString::number(pitch)));
}

void TestKorvoSynthEngine::hardSyncFollowsOscillator1()
{
    for (bool sync : {false, true}) {
        SynthRig rig;
        rig.set(E::Mode, 0.5f);
        rig.set(E::Osc1Volume, 0.0f);
        rig.set(E::Osc2Volume, 1.0f);
        rig.set(E::Osc2Octave, 0.5f);
        rig.set(E::Osc2Coarse, 0.5f); // 2^0.5 times oscillator 1
        rig.set(E::Osc2Sync, sync ? 1.0f : 0.0f);
        rig.render(256);
        rig.engine->noteOnAt(57, 100, 0, false); // about 220 Hz: 200 samples a cycle
        const QVector<float> out = leftChannel(rig.render(22050), 4410);
        const int lag = bestLag(out.mid(0, 8000), 60, 260);
        // With sync the wave repeats with oscillator 1's cycle; without it,
        // with its own (141 samples).
        if (sync)
            QVERIFY2(std::abs(lag - 200) <= 1, qPrintable(QString::number(lag)));
        else
            QVERIFY2(std::abs(lag - 141) <= 1, qPrintable(QString::number(lag)));
    }
}

void TestKorvoSynthEngine::keyTrackingAndVelocity_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<float>("v");
    QTest::addColumn<int>("note");
    QTest::addColumn<int>("velocity");
    QTest::addColumn<double>("filterFactor");
    QTest::addColumn<double>("ampFactor");
    QTest::addColumn<double>("velocityFactor");
    QTest::newRow("filter key 1, note 72") << int(E::FilterModulationKbd) << 1.0f << 72 << 100 << 2.0 << 1.0 << 0.5;
    QTest::newRow("filter key 1, note 48") << int(E::FilterModulationKbd) << 1.0f << 48 << 100 << 0.5 << 1.0 << 0.5;
    QTest::newRow("filter key default") << int(E::FilterModulationKbd) << 0.5f << 84 << 100 << 1.0 << 1.0 << 0.5;
    QTest::newRow("amp key 1, note 108") << int(E::AmpModulationKbd) << 1.0f << 108 << 100 << 1.0 << 12.0 << 0.5;
    QTest::newRow("amp key 0, note 108") << int(E::AmpModulationKbd) << 0.0f << 108 << 100 << 1.0 << 1.0 / 12.0 << 0.5;
    QTest::newRow("velocity 0.75, 127") << int(E::AmpModulationVel) << 0.75f << 60 << 127 << 1.0 << 1.0 << 0.75;
    QTest::newRow("velocity 1, 0 offset") << int(E::AmpModulationVel) << 1.0f << 60 << 127 << 1.0 << 1.0 << 1.0;
}

void TestKorvoSynthEngine::keyTrackingAndVelocity()
{
    QFETCH(int, id);
    QFETCH(float, v);
    QFETCH(int, note);
    QFETCH(int, velocity);
    QFETCH(double, filterFactor);
    QFETCH(double, ampFactor);
    QFETCH(double, velocityFactor);
    SynthRig rig;
    rig.set(E::Mode, 0.5f);
    rig.set(id, v);
    rig.render(1);
    rig.engine->noteOnAt(note, velocity, 0, false);
    rig.render(1);
    const KorvoSynthEngineVoice* voice = rig.voice(0);
    QVERIFY(std::fabs(voice->filterKeyFactor() / filterFactor - 1.0) < 1e-3);
    QVERIFY(std::fabs(voice->ampKeyFactor() / ampFactor - 1.0) < 1e-3);
    QVERIFY(std::fabs(voice->velocityFactor() - velocityFactor) < 1e-6);
}

// --- engine mix ------------------------------------------------------------------

namespace {

// Two rigs playing the same note; the first nearly linear (tiny pre-gain),
// so its output over that gain is the dry sum of the second.
struct MixPair
{
    SynthRig linear;
    SynthRig loud;

    void setBoth(int id, float v)
    {
        linear.set(id, v);
        loud.set(id, v);
    }
    void play(int note)
    {
        linear.render(2048);
        loud.render(2048);
        linear.engine->noteOnAt(note, 127, 0, false);
        loud.engine->noteOnAt(note, 127, 0, false);
    }
};

constexpr float kTinyGainV = 0.01f; // pre-gain 1e-4

} // namespace

void TestKorvoSynthEngine::dryPathSaturatesPreGainTimesVoices()
{
    MixPair pair;
    pair.setBoth(E::Mode, 0.5f);
    pair.setBoth(E::AmpModulationVel, 1.0f); // full level at velocity 127
    pair.setBoth(E::Eg1Sustain, 1.0f);
    pair.linear.set(E::PreGain, kTinyGainV);
    pair.loud.set(E::PreGain, 1.0f);
    pair.setBoth(E::MasterVolume, std::sqrt(0.5f));
    pair.play(45);
    const QVector<float> a = pair.linear.render(8192);
    const QVector<float> b = pair.loud.render(8192);
    // The DC blocker after the saturation, undone on the nearly linear rig
    // to find the voices' sum and done again on the saturated sum: its step
    // y' = y + (x - y) c gives x - y' = (1 - c) (x - y).
    const double c = pair.loud.engine->dcBlocker().coefficient();
    QVERIFY(c > 0.0 && c < 1e-3);
    double undo = 0.0, redo = 0.0;
    double worst = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < a.size(); i += 2) {
        const double heard = a[i] / 0.5 / (kTinyGainV * kTinyGainV);
        const double dry = heard / (1.0 - c) + undo;
        undo += (dry - undo) * c;
        const double saturated = saturate(float(dry));
        redo += (saturated - redo) * c;
        if (i < 2 * 2048)
            continue;
        peak = std::max(peak, float(std::fabs(dry)));
        worst = std::max(worst, std::fabs(b[i] - 0.5 * (saturated - redo)));
    }
    QVERIFY(peak > 0.5f); // far enough into the curve to tell
    QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
    // Chorus off, no delay, no reverb: both channels carry the same signal.
    for (int i = 0; i < b.size(); i += 2)
        QCOMPARE(b[i], b[i + 1]);
}

void TestKorvoSynthEngine::unisonScalesTheSum()
{
    MixPair pair;
    pair.setBoth(E::PreGain, kTinyGainV);
    pair.linear.set(E::Mode, 0.5f);
    pair.loud.set(E::Mode, 1.0f);
    pair.loud.engine->setVoices(4);
    // Equal voices: the same detune everywhere.
    for (SynthRig* rig : {&pair.linear, &pair.loud})
        for (int i = 0; i < 8; ++i)
            rig->voice(i)->setDrift(0.0f);
    pair.play(57);
    // Each sounding voice steps the cutoff ramp, which glides for 500 ms
    // after the first patch: compare once it has arrived in both.
    pair.linear.render(24000);
    pair.loud.render(24000);
    const QVector<float> mono = pair.linear.render(4096);
    const QVector<float> unison = pair.loud.render(4096);
    double worst = 0.0;
    for (int i = 0; i < mono.size(); ++i)
        worst = std::max(worst, double(std::fabs(unison[i] - 3.1f * mono[i])));
    QVERIFY(peak(mono) > 1e-5f);
    QVERIFY2(worst < 1e-3 * peak(unison), qPrintable(QString::number(worst)));
}

// A note, silence until the effects rest, another note: the same samples,
// bit for bit, as an engine whose effects run on zeros.
void TestKorvoSynthEngine::silentEffectsRestWithoutChangingTheOutput_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("block");
    QTest::addColumn<float>("modulation");
    QTest::addColumn<float>("decayLfo2");
    QTest::addColumn<bool>("chorus");
    QTest::newRow("44.1 kHz, still") << 44100 << 256 << 0.0f << 0.0f << false;
    QTest::newRow("48 kHz, modulated, small blocks") << 48000 << 32 << 0.6f << 0.4f << false;
    QTest::newRow("48 kHz, chorus after it") << 48000 << 128 << 0.3f << 0.0f << true;
}

void TestKorvoSynthEngine::silentEffectsRestWithoutChangingTheOutput()
{
    QFETCH(int, rate);
    QFETCH(int, block);
    QFETCH(float, modulation);
    QFETCH(float, decayLfo2);
    QFETCH(bool, chorus);
    SynthRig resting(rate, block), running(rate, block);
    running.switchOff(&KorvoSynthEngine::RenderPaths::restWhenSilent);
    for (SynthRig* rig : {&resting, &running}) {
        rig->set(E::ReverbAmount, 0.6f);
        rig->set(E::ReverbDecay, 0.5f);
        rig->set(E::ReverbModulation, modulation);
        rig->set(E::ReverbDecayLfo2, decayLfo2);
        rig->set(E::ChorusEnabled, chorus ? 1.0f : 0.0f);
        rig->engine->noteOnAt(60, 100, 0, false);
    }
    const auto compare = [&](int frames) { renderSame(resting, running, frames); };
    compare(rate / 2);
    for (SynthRig* rig : {&resting, &running})
        rig->engine->noteOffAt(0, 60, 0, false);
    // The tail ends within seconds; from then on the reverb (and the
    // chorus after it) rest.
    const auto rests = [chorus](const SynthRig& rig) {
        return rig.engine->reverb().isResting() && (!chorus || rig.engine->chorus().isResting());
    };
    bool rested = false;
    for (int second = 0; second < 60 && !rested; ++second) {
        compare(rate);
        QVERIFY(!running.engine->reverb().isResting() && !running.engine->chorus().isResting());
        rested = rests(resting);
    }
    QVERIFY(rested);
    compare(rate / 4);
    QVERIFY(rests(resting));
    for (SynthRig* rig : {&resting, &running})
        rig->engine->noteOnAt(64, 90, 17, false);
    compare(rate / 2);
    QVERIFY(!resting.engine->reverb().isResting() && !resting.engine->chorus().isResting());
}

// With its amount at 0 the delay still takes what is played (raising the
// amount brings the echoes back, as they would be); once its lines have
// held nothing but hiss for their length it rests, heard or not, and gives
// +0 until something is played again: then its echoes and its hiss.
void TestKorvoSynthEngine::unheardDelayKeepsItsEchoesAndRestsOnHiss()
{
    SynthRig resting(48000, 128), running(48000, 128);
    running.switchOff(&KorvoSynthEngine::RenderPaths::restWhenSilent);
    for (SynthRig* rig : {&resting, &running}) {
        rig->set(E::DelayFeedback, 0.2f);
        rig->engine->noteOnAt(60, 100, 0, false);
    }
    const auto same = [&](int frames) { renderSame(resting, running, frames); };
    same(4800);
    for (SynthRig* rig : {&resting, &running})
        rig->engine->noteOffAt(0, 60, 0, false);
    same(48000 * 3);
    QVERIFY(!resting.engine->tapeDelay().isResting());
    for (SynthRig* rig : {&resting, &running})
        rig->set(E::DelayAmount, 0.6f);
    same(48000);
    for (SynthRig* rig : {&resting, &running})
        rig->set(E::DelayAmount, 0.0f);
    same(48000 * 11);
    QVERIFY(resting.engine->tapeDelay().isResting());
    QVERIFY(!running.engine->tapeDelay().isResting());
    for (SynthRig* rig : {&resting, &running})
        rig->set(E::DelayAmount, 0.6f);
    const QVector<float> still = resting.render(48000);
    const float hiss = peak(running.render(48000));
    QVERIFY(resting.engine->tapeDelay().isResting());
    QCOMPARE(peak(still), 0.0f);
    QVERIFY2(hiss > 1e-5f && hiss < 3e-3f, qPrintable(QString::number(double(hiss))));
    for (SynthRig* rig : {&resting, &running})
        rig->engine->noteOnAt(60, 100, 0, false);
    const QVector<float> woken = resting.render(48000);
    const QVector<float> ran = running.render(48000);
    QVERIFY(!resting.engine->tapeDelay().isResting());
    // The same note and echoes; the hiss apart (the noise stood still while
    // the engine slept), the one's echoes and the other's.
    QVERIFY(peak(woken) > 100.0f * hiss);
    float apart = 0.0f;
    for (int i = 0; i < woken.size(); ++i)
        apart = std::max(apart, std::fabs(woken[i] - ran[i]));
    QVERIFY2(apart < 4.0f * hiss, qPrintable(QString::number(double(apart))));
}

// A note through a heard delay with feedback: once its echoes are gone the
// engine falls silent, to the bit, and sleeps.
void TestKorvoSynthEngine::heardDelayFallsSilentAndSleeps()
{
    SynthRig rig(48000, 256);
    rig.set(E::DelayAmount, 0.7f);
    rig.set(E::DelayFeedback, 0.35f); // echoes at 0.7 of the last: they fade
    rig.set(E::ReverbAmount, 0.4f);
    rig.engine->noteOnAt(48, 110, 0, false);
    rig.render(4800);
    rig.engine->noteOffAt(0, 48, 0, false);
    QVERIFY(peak(rig.render(48000)) > 1e-3f);
    int seconds = 1;
    for (; seconds < 30 && !rig.engine->isAsleep(); ++seconds)
        rig.render(48000);
    // The echoes fade within seconds; then the lines' length of hiss.
    QVERIFY2(rig.engine->isAsleep(), "still awake after 30 s");
    QCOMPARE(peak(rig.render(48000)), 0.0f);
}

// With the arpeggiator on and nothing to play the engine sleeps: a key
// pressed later plays the same samples, bit for bit, as in an engine that
// never sleeps.
void TestKorvoSynthEngine::idleArpeggiatorSleepsInStep()
{
    SynthRig sleeping(48000, 128), awake(48000, 128);
    awake.switchOff(&KorvoSynthEngine::RenderPaths::restWhenSilent);
    for (SynthRig* rig : {&sleeping, &awake}) {
        rig->set(E::ArpeggiatorEnabled, 1.0f);
        rig->set(E::ArpeggiatorRate, 0.55f);
        rig->set(E::ReverbAmount, 0.3f);
        rig->engine->noteOnAt(60, 100, 0, false);
        rig->engine->noteOnAt(64, 100, 0, false);
    }
    const auto same = [&](int frames) { renderSame(sleeping, awake, frames); };
    same(24000);
    for (SynthRig* rig : {&sleeping, &awake}) {
        rig->engine->noteOffAt(0, 60, 0, false);
        rig->engine->noteOffAt(0, 64, 0, false);
    }
    for (int second = 0; second < 20 && !sleeping.engine->isAsleep(); ++second)
        same(48000);
    QVERIFY(sleeping.engine->isAsleep());
    QVERIFY(!awake.engine->isAsleep());
    same(48000 + 77);
    QVERIFY(sleeping.engine->isAsleep());
    for (SynthRig* rig : {&sleeping, &awake})
        rig->engine->noteOnAt(67, 90, 13, true);
    const QVector<float> woken = sleeping.render(48000);
    QCOMPARE(firstDifference(woken, awake.render(48000)), -1);
    QVERIFY(peak(woken) > 1e-2f);
    QVERIFY(!sleeping.engine->isAsleep());
}

// Asleep, the engine takes whole blocks at once where nothing can change
// from frame to frame: the same samples as frame by frame, and whatever
// comes while it sleeps wakes it at the same frame, leaving the LFOs, the
// noise and the effects as frame by frame would.
void TestKorvoSynthEngine::sleepingInBulkChangesNothing_data()
{
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("wake");
    QTest::newRow("note late in the block") << 300 << "note";
    QTest::newRow("note past the block's end") << 256 << "late note";
    QTest::newRow("note, small blocks") << 17 << "note";
    QTest::newRow("host tempo") << 256 << "tempo";
    QTest::newRow("parameter") << 100 << "parameter";
}

void TestKorvoSynthEngine::sleepingInBulkChangesNothing()
{
    QFETCH(int, block);
    QFETCH(QString, wake);
    SynthRig bulk(48000, block), frameByFrame(48000, block);
    frameByFrame.switchOff(&KorvoSynthEngine::RenderPaths::sleepInBulk);
    for (SynthRig* rig : {&bulk, &frameByFrame}) {
        // The LFOs (LFO 1 on the tempo) and the noise heard, the reverb and
        // the chorus resting under the next note.
        rig->set(E::Lfo1Sync, 1.0f);
        rig->set(E::AmpModulationLfo1, 0.9f);
        rig->set(E::FilterModulationLfo2, 0.8f);
        rig->set(E::NoiseVolume, 0.3f);
        rig->set(E::ReverbAmount, 0.5f);
        rig->set(E::ChorusEnabled, 1.0f);
        rig->engine->noteOnAt(60, 100, 0, false);
    }
    const auto same = [&](int frames) { renderSame(bulk, frameByFrame, frames); };
    same(4800);
    for (SynthRig* rig : {&bulk, &frameByFrame})
        rig->engine->noteOffAt(0, 60, 0, false);
    // The unheard delay rests after ten seconds of hiss; then the engine
    // sleeps.
    same(48000 * 12 + 7);
    QVERIFY(bulk.engine->isAsleep() && frameByFrame.engine->isAsleep());
    for (SynthRig* rig : {&bulk, &frameByFrame}) {
        if (wake == "note")
            rig->engine->noteOnAt(64, 90, block - 3, true);
        else if (wake == "late note")
            rig->engine->noteOnAt(64, 90, block + 40, true);
        else if (wake == "tempo")
            rig->host()->setTempo(90.0);
        else
            rig->set(E::FilterCutoff, 0.3f);
    }
    same(block);
    QVERIFY(!bulk.engine->isAsleep() || wake == "tempo" || wake == "parameter");
    if (wake == "tempo")
        QCOMPARE(bulk.engine->tempo(), 90.0);
    for (SynthRig* rig : {&bulk, &frameByFrame})
        rig->engine->noteOnAt(67, 80, 11, true);
    same(24000);
}

void TestKorvoSynthEngine::chorusMixesWithTheReverbOutput()
{
    SynthRig plain;
    SynthRig chorused;
    chorused.set(E::ChorusEnabled, 1.0f);
    for (SynthRig* rig : {&plain, &chorused}) {
        rig->set(E::ReverbAmount, 0.4f);
        rig->set(E::ChorusFeedback, 0.3f);
        rig->render(1);
        rig->engine->noteOnAt(60, 100, 0, false);
    }
    // A chorus of its own, set as the engine sets its one, fed the plain
    // engine's output (master 1: the reverb's output).
    ZuChorus reference;
    reference.setRate(0.38f);
    reference.setDepth(0.3f);
    reference.setSampleRate(44100);
    reference.setFeedback(0.3f);
    reference.setMode(0);
    const QVector<float> in = plain.render(8192);
    const QVector<float> out = chorused.render(8192);
    double worst = 0.0;
    // The master ramp rises over the first 20 ms in both.
    ZuParameterRamp master;
    master.setValue(0.0f);
    master.setTimeMs(20);
    master.setTarget(1.0f);
    for (int i = 0; i < 8192; ++i) {
        const float m = master.tick();
        const float l = m > 0.0f ? in[2 * i] / m : 0.0f;
        const float r = m > 0.0f ? in[2 * i + 1] / m : 0.0f;
        float cl = 0.0f, cr = 0.0f;
        reference.process(l, r, &cl, &cr);
        if (i < 1000)
            continue;
        worst = std::max(worst, double(std::fabs(out[2 * i] - (cl + l) * 0.8f * m)));
        worst = std::max(worst, double(std::fabs(out[2 * i + 1] - (cr + r) * 0.8f * m)));
    }
    QVERIFY2(worst < 1e-3, qPrintable(QString::number(worst)));
}

// --- tempo and MIDI clock -----------------------------------------------------------

void TestKorvoSynthEngine::midiClockKeepsItsInterval()
{
    OfflineAudio audio(44100, 256);
    FakeClock clock;
    audio.host()->setClock(&clock);
    ClockCountingEngine engine;
    engine.clock = &clock;
    engine.setTempo(120.0);
    audio.manager->setNext(&engine);
    QCOMPARE(engine.clockInterval(), uint64_t(20833334));

    engine.setMidiClockOut(true);
    // One frame per block, the clock stepping with the frames.
    for (int i = 0; i < 44100 * 2; ++i) {
        audio.render(1, 1);
        clock.advanceFrames(1, 44100);
    }
    audio.manager->setNext(nullptr);
    QVERIFY2(std::abs(engine.sent.size() - 96) <= 1, qPrintable(QString::number(engine.sent.size())));
    const uint64_t sampleNs = 1000000000ull / 44100 + 1;
    for (int i = 1; i < engine.sent.size(); ++i) {
        const uint64_t gap = engine.sent[i] - engine.sent[i - 1];
        QVERIFY(gap >= 20833334 - sampleNs && gap <= 20833334 + 2 * sampleNs);
    }
}

void TestKorvoSynthEngine::midiClockStartsAfreshAndNeverBursts()
{
    OfflineAudio audio(44100, 256);
    FakeClock clock;
    audio.host()->setClock(&clock);
    ClockCountingEngine engine;
    engine.clock = &clock;
    engine.setTempo(120.0);
    audio.manager->setNext(&engine);
    engine.setMidiClockOut(true);
    audio.render(1, 1);
    engine.setMidiClockOut(false);
    // Off for ten seconds, then on again: nothing is owed.
    clock.advance(10ull * 1000000000ull);
    audio.render(256, 256);
    engine.setMidiClockOut(true);
    for (int i = 0; i < 400; ++i) {
        audio.render(1, 1);
        clock.advanceFrames(1, 44100);
    }
    QCOMPARE(engine.sent.size(), 0);

    // A stalled stream: one late block owes at most one more message.
    engine.sent.clear();
    clock.advance(2ull * 1000000000ull);
    for (int i = 0; i < 100; ++i) {
        audio.render(1, 1);
        clock.advanceFrames(1, 44100);
    }
    audio.manager->setNext(nullptr);
    QVERIFY2(engine.sent.size() <= 2, qPrintable(QString::number(engine.sent.size())));
}

void TestKorvoSynthEngine::midiClockSilentWhenHosted()
{
    OfflineAudio audio(44100, 256);
    FakeClock clock;
    audio.host()->setClock(&clock);
    audio.host()->setType(ZuAudioHost::Hosted);
    ClockCountingEngine engine;
    engine.clock = &clock;
    audio.manager->setNext(&engine);
    engine.setMidiClockOut(true);
    for (int i = 0; i < 100; ++i) {
        audio.render(441, 441);
        clock.advanceFrames(441, 44100);
    }
    audio.manager->setNext(nullptr);
    QCOMPARE(engine.sent.size(), 0);
}

void TestKorvoSynthEngine::tempoFollowsTheHostWithinOneSample()
{
    SynthRig rig;
    rig.set(E::Lfo1Sync, 1.0f);
    rig.set(E::DelayTimeSync, 1.0f);
    rig.render(256);
    QCOMPARE(rig.engine->tempo(), 120.0);
    const uint64_t interval120 = rig.engine->clockInterval();
    const float lfoRate120 = rig.engine->lfo1().rate();

    QSignalSpy changes(rig.engine.get(), &ZuAudioKernel::tempoChanged);
    rig.render(1024);
    QCOMPARE(changes.count(), 0); // a steady tempo is not set again

    rig.host()->setTempo(90.0);
    rig.render(1);
    QCOMPARE(rig.engine->tempo(), 90.0);
    QCOMPARE(rig.engine->lfo1().tempo(), 90.0f);
    QCOMPARE(rig.engine->tapeDelay().tempo(), 90.0f);
    QVERIFY(std::fabs(rig.engine->lfo1().rate() - lfoRate120 * 0.75f) < 1e-4f);
    QVERIFY(rig.engine->clockInterval() > interval120);
    QCOMPARE(changes.count(), 1);
}

void TestKorvoSynthEngine::tempoParameterSetsTheTransport()
{
    SynthRig rig;
    rig.set(E::Tempo, 140.0f);
    rig.render(512);
    QCOMPARE(rig.host()->tempo(), 140.0);
    QCOMPARE(rig.engine->tempo(), 140.0);

    // Hosted: the host's transport decides.
    rig.host()->setType(ZuAudioHost::Hosted);
    rig.set(E::Tempo, 100.0f);
    rig.render(512);
    QCOMPARE(rig.engine->tempo(), 140.0);
}

void TestKorvoSynthEngine::patchTempoLeavesAnOutsideClockAlone()
{
    SynthRig rig;
    rig.host()->setClockSource(ZuAudioHost::MidiClock);
    rig.host()->midiTempoChanged(100.0);
    rig.render(256);
    QCOMPARE(rig.engine->tempo(), 100.0);

    // A patch loaded under MIDI clock keeps the clocked tempo.
    rig.set(E::Tempo, 140.0f);
    rig.render(256);
    QCOMPARE(rig.host()->tempo(), 100.0);
    QCOMPARE(rig.engine->tempo(), 100.0);
    QCOMPARE(rig.engine->lfo1().tempo(), 100.0f);

    // Back on the internal clock the patch's tempo is the transport's again.
    rig.host()->setClockSource(ZuAudioHost::Internal);
    rig.set(E::Tempo, 130.0f);
    rig.render(256);
    QCOMPARE(rig.host()->tempo(), 130.0);
    QCOMPARE(rig.engine->tempo(), 130.0);
}

// --- robustness ---------------------------------------------------------------------

void TestKorvoSynthEngine::everyParameterAtItsEndsStaysBounded()
{
    SynthRig rig;
    for (int k = 0; k < 8; ++k)
        rig.engine->noteOnAt(48 + (7 * k) % 36, 100, 0, false);
    rig.render(2048);
    const auto table = rig.engine->parameters();
    for (int id = 0; id < E::NumParameters; ++id) {
        for (float v : {0.0f, 1.0f}) {
            rig.engine->applyParameter(id, id == E::Tempo ? (v == 0.0f ? 20.0f : 999.0f) : v);
            const QVector<float> out = rig.render(1024);
            QVERIFY2(allFinite(out), qPrintable(QString("id %1 at %2").arg(id).arg(v)));
            QVERIFY2(peak(out) < 20.0f,
                     qPrintable(QString("id %1 at %2: %3").arg(id).arg(v).arg(peak(out))));
        }
        rig.engine->applyParameter(id, table.value(id).defaultValue);
    }
}

void TestKorvoSynthEngine::randomPatchesStayBounded()
{
    SynthRig rig;
    for (int k = 0; k < 8; ++k)
        rig.engine->noteOnAt(48 + (7 * k) % 36, 100, 0, false);
    for (int run = 0; run < 100; ++run) {
        rig.engine->randomize();
        const QVector<float> out = rig.render(1024);
        QVERIFY2(allFinite(out), qPrintable(QString::number(run)));
        QVERIFY2(peak(out) < 20.0f, qPrintable(QString::number(peak(out))));
    }
}

void TestKorvoSynthEngine::rampedJumpsDoNotClick_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<float>("from");
    QTest::addColumn<float>("to");
    QTest::newRow("master") << int(E::MasterVolume) << 1.0f << 0.0f;
    QTest::newRow("pre gain") << int(E::PreGain) << 0.0f << 1.0f;
    QTest::newRow("osc 1 volume") << int(E::Osc1Volume) << 1.0f << 0.0f;
    QTest::newRow("cutoff") << int(E::FilterCutoff) << 0.05f << 1.0f;
    QTest::newRow("delay amount") << int(E::DelayAmount) << 0.0f << 1.0f;
    QTest::newRow("reverb amount") << int(E::ReverbAmount) << 0.0f << 1.0f;
}

void TestKorvoSynthEngine::rampedJumpsDoNotClick()
{
    QFETCH(int, id);
    QFETCH(float, from);
    QFETCH(float, to);
    SynthRig rig;
    rig.set(E::Osc1Waveform, 1.0f); // a sine: small steps of its own
    rig.set(E::Eg1Sustain, 1.0f);
    rig.set(E::DelayFeedback, 0.0f);
    rig.set(id, from);
    rig.render(4096);
    rig.engine->noteOnAt(45, 100, 0, false); // 110 Hz
    const QVector<float> steady = leftChannel(rig.render(44100));
    rig.set(id, to);
    const QVector<float> change = leftChannel(rig.render(4410));
    const float level = std::max(peak(steady), peak(change));
    // A sine of this level and pitch moves at most level * 2 pi f / rate per
    // sample; a jump would move by the whole level.
    const float sineStep = level * float(2.0 * M_PI * 110.0 / 44100.0);
    QVERIFY(level > 0.01f);
    QVERIFY2(largestStep(change) < 2.0f * sineStep + 0.02f * level,
             qPrintable(QString("%1 vs %2").arg(largestStep(change)).arg(sineStep)));
}

// An effect whose amount rises from 0 against the same effect heard at that
// amount all along: the tape delay gives the echo of a note played while it
// was unheard (its lines held it), the reverb, starting from silence, builds
// its tail on the notes still sounding up to the level it has all along
// (that it comes in without a click, rampedJumpsDoNotClick shows).
void TestKorvoSynthEngine::amountRaisedFromZeroSoundsAsHeld_data()
{
    QTest::addColumn<int>("amount");
    QTest::addColumn<float>("to");
    QTest::addColumn<int>("releaseAt"); // frames; 0: held throughout
    QTest::addColumn<int>("raiseAt");
    QTest::addColumn<int>("from"); // the window compared
    QTest::addColumn<int>("to2");
    QTest::addColumn<double>("withinDb");
    // The delay's 0.25 s echo of a note released before the rise.
    QTest::newRow("tape delay: the echo of a note it did not let be heard")
        << int(E::DelayAmount) << 1.0f << 4410 << 6615 << 11500 << 15000 << 0.5;
    QTest::newRow("reverb: the tail of held notes")
        << int(E::ReverbAmount) << 1.0f << 0 << 44100 << 88200 << 110250 << 1.0;
}

void TestKorvoSynthEngine::amountRaisedFromZeroSoundsAsHeld()
{
    QFETCH(int, amount);
    QFETCH(float, to);
    QFETCH(int, releaseAt);
    QFETCH(int, raiseAt);
    QFETCH(int, from);
    QFETCH(int, to2);
    QFETCH(double, withinDb);
    const auto play = [&](bool raised) {
        SynthRig rig(44100, 64);
        rig.set(E::Osc1Waveform, 1.0f); // sines: small steps of their own
        rig.set(E::Eg1Sustain, 1.0f);
        rig.set(E::ReverbDecay, 0.7f);
        rig.set(amount, raised ? 0.0f : to);
        rig.render(32768); // past the patch's own ramps
        for (int k = 0; k < 3; ++k)
            rig.engine->noteOnAt(57 + 4 * k, 100, 0, false);
        QVector<float> out;
        for (int at = 0; at < to2; at += 64) {
            const auto now = [at](int frame) { return at <= frame && frame < at + 64; };
            if (releaseAt > 0 && now(releaseAt))
                for (int k = 0; k < 3; ++k)
                    rig.engine->noteOffAt(0, 57 + 4 * k, 0, false);
            if (raised && now(raiseAt))
                rig.set(amount, to);
            out += leftChannel(rig.render(64));
        }
        return out;
    };
    const QVector<float> raised = play(true), heard = play(false);
    const QVector<float> a = raised.mid(from, to2 - from), b = heard.mid(from, to2 - from);
    QVERIFY2(rms(b) > 1e-3, "the effect is heard in the window");
    const double db = 20.0 * std::log10(rms(a) / rms(b));
    QVERIFY2(std::fabs(db) < withinDb, qPrintable(QString("%1 dB against heard all along").arg(db)));
}

KORVO_TEST_MAIN(TestKorvoSynthEngine)
#include "tst_korvosynthengine.moc"
