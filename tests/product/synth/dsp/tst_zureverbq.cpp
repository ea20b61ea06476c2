#include "AudioMeasures.h"
#include "AudioThreadFloats.h"
#include "KorvoTest.h"
#include "ZuNoise.h"
#include "ZuReverbQ.h"

#include <cmath>
#include <cstring>

namespace {

void settle(ZuReverbQ& reverb, int samples)
{
    float l, r;
    for (int i = 0; i < samples; ++i)
        reverb.process(0.0f, &l, &r);
}

} // namespace

class TestZuReverbQ : public QObject
{
    Q_OBJECT

private slots:
    // The lines read up front, four at a time, give the samples the chain
    // of the loop gives, bit for bit.
    void readAheadSameAsTheChain_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<float>("modulation");
        QTest::addColumn<float>("decayLfo");
        QTest::newRow("44.1 kHz, still") << 44100 << 0.0f << 0.0f;
        QTest::newRow("48 kHz, modulated") << 48000 << 0.7f << 0.5f;
        QTest::newRow("96 kHz, full modulation") << 96000 << 1.0f << 1.0f;
        QTest::newRow("8 kHz, modulated") << 8000 << 0.5f << 0.3f;
    }
    void readAheadSameAsTheChain()
    {
        QFETCH(int, rate);
        QFETCH(float, modulation);
        QFETCH(float, decayLfo);
        ZuReverbQ ahead, chain;
        chain.setReadAhead(false);
        for (ZuReverbQ* r : {&ahead, &chain}) {
            r->setSampleRate(rate);
            r->setDecay(0.85f);
            r->setDampingCutoff(0.6f);
            r->setModulation(modulation);
            r->setDecayLfoDepth(decayLfo);
            r->setWet(0.7f);
        }
        QVERIFY(ahead.readsAhead());
        QVERIFY(!chain.readsAhead());
        ZuNoise noise;
        for (int i = 0; i < rate; ++i) {
            const float in = i < rate / 10 ? noise.tick() : 0.0f;
            const float lfo = std::sin(0.001f * float(i));
            float l1, r1, l2, r2;
            ahead.setDecayModulation(lfo);
            chain.setDecayModulation(lfo);
            ahead.process(in, &l1, &r1);
            chain.process(in, &l2, &r2);
            const QString mismatch = stereoMismatch(i, l1, r1, l2, r2);
            if (!mismatch.isEmpty())
                QFAIL(qPrintable(mismatch));
        }
    }

    // Bursts of noise apart by silence long enough for the loop to rest: the
    // same samples as a loop that keeps running on its zeros; -0 in does not
    // let it rest.
    void restsWithoutChangingTheSamples_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<float>("modulation");
        QTest::addColumn<float>("decayLfo");
        QTest::newRow("44.1 kHz, still") << 44100 << 0.0f << 0.0f;
        QTest::newRow("48 kHz, modulated") << 48000 << 0.7f << 0.5f;
        QTest::newRow("8 kHz, modulated") << 8000 << 0.5f << 0.3f;
    }
    void restsWithoutChangingTheSamples()
    {
        QFETCH(int, rate);
        QFETCH(float, modulation);
        QFETCH(float, decayLfo);
        const AudioThreadFloats floats;
        ZuReverbQ resting, running;
        running.setRestWhenSilent(false);
        for (ZuReverbQ* r : {&resting, &running}) {
            r->setSampleRate(rate);
            r->setDecay(0.4f);
            r->setDampingCutoff(0.6f);
            r->setModulation(modulation);
            r->setDecayLfoDepth(decayLfo);
            r->setWet(0.7f);
        }
        ZuNoise noise;
        bool rested = false;
        const int period = 16 * rate;
        for (int i = 0; i < 3 * period; ++i) {
            const int t = i % period;
            float in = t < rate / 10 ? noise.tick() : 0.0f;
            if (t > period - rate / 10)
                in = -0.0f;
            const float lfo = std::sin(0.001f * float(i));
            float l1, r1, l2, r2;
            resting.setDecayModulation(lfo);
            running.setDecayModulation(lfo);
            resting.process(in, &l1, &r1);
            running.process(in, &l2, &r2);
            rested = rested || resting.isResting();
            if (std::signbit(in))
                QVERIFY(!resting.isResting());
            const QString mismatch = stereoMismatch(i, l1, r1, l2, r2);
            if (!mismatch.isEmpty())
                QFAIL(qPrintable(mismatch));
        }
        QVERIFY(rested);
        QVERIFY(!running.isResting());
    }

    void dryPassesExactlyAtWetZero()
    {
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(0.8f);
        reverb.setModulation(0.5f);
        reverb.setWet(0.0f);
        ZuNoise noise;
        for (int i = 0; i < 44100; ++i) {
            const float x = noise.tick();
            float l, r;
            reverb.process(x, &l, &r);
            QCOMPARE(l, x);
            QCOMPARE(r, x);
        }
    }

    // With wet 1, an impulse is heard first at the first tapped delay (17 ms).
    void firstTapAfter17ms()
    {
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(0.5f);
        reverb.setWet(1.0f);
        settle(reverb, 44100);
        int first = -1;
        for (int i = 0; i < 2000 && first < 0; ++i) {
            float l, r;
            reverb.process(i == 0 ? 1.0f : 0.0f, &l, &r);
            if (l != 0.0f || r != 0.0f)
                first = i;
        }
        QCOMPARE(first, 749 - 1); // the 749-sample tap of a write-then-read line
    }

    void decayTarget_data()
    {
        QTest::addColumn<float>("decay");
        QTest::addColumn<float>("depth");
        QTest::addColumn<float>("lfo");
        QTest::addColumn<float>("target");
        QTest::newRow("plain") << 0.5f << 0.0f << 0.0f << 0.55f;
        QTest::newRow("limited to 1.1") << 0.909f << 0.4f << 1.0f << 1.1f;
        QTest::newRow("modulated down") << 0.5f << 0.4f << -1.0f << 0.33f;
        QTest::newRow("not below 0") << 0.5f << 1.0f << -2.0f << 0.0f;
    }

    void decayTarget()
    {
        QFETCH(float, decay);
        QFETCH(float, depth);
        QFETCH(float, lfo);
        QFETCH(float, target);
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(decay);
        reverb.setDecayLfoDepth(depth);
        reverb.setDecayModulation(lfo);
        float l, r;
        reverb.process(0.0f, &l, &r);
        QVERIFY(std::fabs(reverb.decayTarget() - target) < 1e-6f);
    }

    // Lower decays ring out; the tail level after the burst falls faster.
    void decayShapesTheTail()
    {
        auto tailLevel = [](float decay) {
            ZuReverbQ reverb;
            reverb.setSampleRate(44100);
            reverb.setDecay(decay);
            reverb.setWet(1.0f);
            settle(reverb, 44100);
            ZuNoise noise;
            double energy = 0.0;
            for (int i = 0; i < 44100 * 3; ++i) {
                float l, r;
                reverb.process(i < 4410 ? noise.tick() : 0.0f, &l, &r);
                if (i > 44100 * 2)
                    energy += double(l) * l + double(r) * r;
            }
            return energy;
        };
        const double low = tailLevel(0.3f), high = tailLevel(0.85f);
        QVERIFY(high > 100.0 * low);
        QVERIFY(high > 0.0);
    }

    // Above a decay of about 0.909 the loop would gain on every pass; it is
    // held below 1, so two minutes at full decay and modulation stay bounded.
    void fullDecayStaysFinite_data()
    {
        QTest::addColumn<float>("lfoDepth");
        QTest::newRow("steady") << 0.0f;
        QTest::newRow("decay LFO full") << 1.0f;
    }

    void fullDecayStaysFinite()
    {
        QFETCH(float, lfoDepth);
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(1.0f);
        reverb.setDecayLfoDepth(lfoDepth);
        reverb.setModulation(1.0f);
        reverb.setWet(1.0f);
        reverb.setDampingCutoff(1.0f);
        ZuNoise noise;
        float peak = 0.0f, latePeak = 0.0f;
        for (int i = 0; i < 44100 * 120; ++i) {
            reverb.setDecayModulation(std::sin(float(i) * 1e-4f));
            float l, r;
            reverb.process(i < 44100 ? noise.tick() : 0.0f, &l, &r);
            QVERIFY(std::isfinite(l) && std::isfinite(r));
            const float m = std::max(std::fabs(l), std::fabs(r));
            peak = std::max(peak, m);
            if (i > 44100 * 110)
                latePeak = std::max(latePeak, m);
        }
        QVERIFY2(peak < 20.0f, qPrintable(QString::number(double(peak))));
        QVERIFY2(latePeak < peak, qPrintable(QString::number(double(latePeak))));
    }

    // After a burst, two minutes of silence end in exact zeros rather than in
    // denormal numbers (which would cost the audio thread dearly where
    // flush-to-zero is off).
    void silenceAfterBurstIsDenormalFree()
    {
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(0.85f);
        reverb.setModulation(0.7f);
        reverb.setWet(1.0f);
        ZuNoise noise;
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 44100 * 120; ++i) {
            reverb.process(i < 4410 ? noise.tick() : 0.0f, &l, &r);
            QVERIFY(std::fpclassify(l) != FP_SUBNORMAL && std::fpclassify(r) != FP_SUBNORMAL);
        }
        QCOMPARE(l, 0.0f);
        QCOMPARE(r, 0.0f);
    }

    void nonFiniteInputIsCleared()
    {
        ZuReverbQ reverb;
        reverb.setSampleRate(44100);
        reverb.setDecay(0.8f);
        reverb.setWet(1.0f);
        float l, r;
        reverb.process(INFINITY, &l, &r);
        settle(reverb, 44100);
        reverb.process(0.0f, &l, &r);
        QCOMPARE(l, 0.0f);
        QCOMPARE(r, 0.0f);
    }
};

KORVO_TEST_MAIN(TestZuReverbQ)
#include "tst_zureverbq.moc"
