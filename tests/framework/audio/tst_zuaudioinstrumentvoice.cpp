/*
 * Drives a single synthesizer voice through notes, expression changes, portamento settings and
 * audio ticks, and checks the envelope calls, pitch, velocity, glide and samples that result. Most
 * tests use a subclass whose envelopes only count the calls they get, so what setNote() did can be
 * read back from counters. The _data slots fill tables whose rows run the matching test once per
 * row. Every test builds a fresh voice, so no gate, glide or counter carries over from one row to
 * the next.
 */
#include "KorvoTest.h"
#include "ZuAudioInstrumentVoice.h"
#include "ZuMusic.h"

#include <cmath>

namespace {

// Stands in for a real envelope: the overrides count and do nothing else, so a test can tell a
// fresh gate from a retrigger.
struct CountingEnvelope : ZuEnvelopeBase
{
    int gateOns = 0, gateOffs = 0, retriggers = 0;
    void gateOn() override { ++gateOns; }
    void gateOff() override { ++gateOffs; }
    void retrigger() override { ++retriggers; }
};

class Voice : public ZuAudioInstrumentVoice
{
public:
    Voice()
    {
        // Two separate objects, so that a call reaching just one envelope shows up as unequal
        // counters.
        setEnvelopes(new CountingEnvelope, new CountingEnvelope);
    }
    // The static_cast holds only while the envelopes installed by the constructor stay in place;
    // after another setEnvelopes() with a different type it would be undefined behaviour.
    CountingEnvelope* env1() const { return static_cast<CountingEnvelope*>(envelope1()); }
    CountingEnvelope* env2() const { return static_cast<CountingEnvelope*>(envelope2()); }
};

} // namespace

class TestZuAudioInstrumentVoice : public QObject
{
    Q_OBJECT

private slots:
    void noteStartsTheEnvelopes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("portamento");
        QTest::addColumn<bool>("legato");
        QTest::addColumn<int>("heldNotes");
        QTest::addColumn<int>("gateOns");
        QTest::addColumn<int>("retriggers");
        QTest::addColumn<bool>("glides");

        // Poly ignores the held count: with three keys down the voice still gets a full gate-on.
        QTest::newRow("poly") << 0 << false << false << 3 << 1 << 0 << false;
        QTest::newRow("poly, portamento") << 0 << true << false << 3 << 1 << 0 << true;
        // In mono a second held key with legato neither gates nor retriggers, it only moves the
        // pitch. With a single key the same settings gate normally and jump straight to the note,
        // because there is nothing to glide from.
        QTest::newRow("mono, porta, legato, overlapping") << 1 << true << true << 2 << 0 << 0 << true;
        QTest::newRow("mono, porta, legato, single key") << 1 << true << true << 1 << 1 << 0 << false;
        // Without legato the overlapping key retriggers the running envelopes instead of gating
        // them on again.
        QTest::newRow("mono, porta, no legato") << 1 << true << false << 2 << 0 << 1 << true;
        QTest::newRow("mono, legato, single key") << 1 << false << true << 1 << 1 << 0 << false;
        QTest::newRow("mono, legato, second key") << 1 << false << true << 2 << 0 << 0 << false;
        QTest::newRow("mono, no legato") << 1 << false << false << 2 << 0 << 1 << false;
        QTest::newRow("unison, legato, second key") << 2 << false << true << 2 << 0 << 0 << false;
    }

    void noteStartsTheEnvelopes()
    {
        QFETCH(int, mode);
        QFETCH(bool, portamento);
        QFETCH(bool, legato);
        QFETCH(int, heldNotes);
        QFETCH(int, gateOns);
        QFETCH(int, retriggers);
        QFETCH(bool, glides);

        Voice voice;
        voice.setVoiceMode(mode);
        voice.setPortamento(portamento);
        voice.setLegato(legato);
        voice.setPortamentoTime(0.1f);
        // Note 69 is 440 Hz, and the glide start of 220 Hz lies an octave below, so a glide and a
        // jump can't be confused.
        voice.setNote(true, 69, 127, 220.0f, heldNotes);

        QCOMPARE(voice.env1()->gateOns, gateOns);
        QCOMPARE(voice.env2()->gateOns, gateOns);
        QCOMPARE(voice.env1()->retriggers, retriggers);
        QCOMPARE(voice.env2()->retriggers, retriggers);
        QCOMPARE(voice.glide().isRamping(), glides);
        if (!glides)
            QCOMPARE(voice.glide().value(), 440.0f);
        else
            QCOMPARE(voice.glide().target(), 440.0f);
        // Checked for poly only: the value must already sit at the start frequency before the
        // first tick moves it.
        if (glides && mode == 0)
            QCOMPARE(voice.glide().value(), 220.0f); // jumped to the glide start first
    }

    void noteValues()
    {
        Voice voice;
        voice.setDrift(0.001f);
        voice.setNote(true, 72, 127, 0.0f, 1);
        QCOMPARE(voice.note(), 72);
        // Drift scales the frequency: 0.001 turns about 523.25 Hz into about 523.77 Hz.
        QVERIFY(qAbs(voice.frequency() - 1.001f * noteToFrequency(72)) < 1e-3f);
        // Key tracking is 1 at note 60 and doubles per octave, so note 72 gives 2. Drift stays out
        // of it: 2.002 would miss the tolerance.
        QVERIFY(qAbs(voice.keyTracking() - 2.0f) < 1e-3f);
        QCOMPARE(voice.velocity(), 1.0f);
        QCOMPARE(voice.velocityOffset(), 0.5f);
        QCOMPARE(voice.envelope1()->velocity(), 1.0f);
        QCOMPARE(voice.envelope2()->velocity(), 1.0f);

        // Note -1 and velocity 0 on release must not overwrite the stored note and velocity, which
        // the sounding tail still uses.
        voice.setNote(false, -1, 0, 0.0f, 1);
        QVERIFY(!voice.gate());
        QCOMPARE(voice.env1()->gateOffs, 1);
        QCOMPARE(voice.note(), 72);
        QCOMPARE(voice.velocity(), 1.0f);
    }

    void expression()
    {
        Voice voice;
        voice.setNote(true, 60, 64, 0.0f, 1);
        voice.setExpression(ZuAudioInstrumentVoice::PitchExpression, 880.0f);
        QCOMPARE(voice.frequency(), 880.0f);
        // 880 Hz is note 81, 21 semitones above note 60, so tracking follows the expressed pitch
        // and not the key that was struck.
        QVERIFY(qAbs(voice.keyTracking() - std::exp2(21.0f / 12.0f)) < 1e-2f);
        voice.setExpression(ZuAudioInstrumentVoice::PressureExpression, 0.25f);
        QCOMPARE(voice.velocity(), 0.25f);
        // Timbre leaves the velocity set by pressure alone.
        voice.setExpression(ZuAudioInstrumentVoice::TimbreExpression, 0.9f);
        QCOMPARE(voice.velocity(), 0.25f);
        // A frequency of 0 has no note number; nothing may turn non-finite.
        voice.setExpression(ZuAudioInstrumentVoice::PitchExpression, 0.0f);
        QVERIFY(std::isfinite(voice.keyTracking()));
    }

    void portamentoTime_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("samples");
        QTest::newRow("half") << 0.5f << 44100;
        // The setting spans two seconds: 1.0 gives 2 * 44100 = 88200 samples at the default rate.
        QTest::newRow("full") << 1.0f << 88200;
        QTest::newRow("above one is capped") << 3.0f << 88200;
        // One millisecond is 44.1 samples, cut to 44. NaN ends at this same minimum.
        QTest::newRow("zero is one millisecond") << 0.0f << 44;
        QTest::newRow("not a number") << std::nanf("") << 44;
    }

    void portamentoTime()
    {
        QFETCH(float, value);
        QFETCH(int, samples);
        Voice voice;
        voice.setPortamento(true);
        voice.setPortamentoTime(value);
        voice.setNote(true, 60, 100, 100.0f, 1);
        QCOMPARE(voice.glide().timeInSamples(), samples);
    }

    void tickPlaysTheNote()
    {
        Voice voice;
        // 48000 ticks at this rate are one second, so the number of upward zero crossings equals
        // the frequency in hertz. One crossing more or less is allowed for the phase at the ends.
        voice.setSampleRate(48000);
        voice.setNote(true, 69, 127, 0.0f, 1);
        int upCrossings = 0;
        float previous = 0.0f, peak = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            const float x = voice.tick();
            if (previous < 0.0f && x >= 0.0f)
                ++upCrossings;
            previous = x;
            peak = std::max(peak, std::fabs(x));
        }
        QVERIFY(qAbs(upCrossings - 440) <= 1);
        QVERIFY(peak > 0.99f && peak <= 1.0f);
    }

    void baseIsActiveFollowsTheGate()
    {
        // The plain base class, with no envelopes installed here: activity comes from the gate
        // alone.
        ZuAudioInstrumentVoice voice;
        QVERIFY(!voice.isActive(false));
        voice.setNote(true, 60, 100, 0.0f, 1);
        QVERIFY(voice.isActive(true) && voice.isActive(false));
        voice.setNote(false, -1, 0, 0.0f, 1);
        QVERIFY(!voice.isActive(false));
    }
};

KORVO_TEST_MAIN(TestZuAudioInstrumentVoice)
#include "tst_zuaudioinstrumentvoice.moc"
