#include "AudioMeasures.h"
#include "AudioThreadFloats.h"
#include "KorvoTest.h"
#include "ZuChorus.h"
#include "ZuNoise.h"
#include "ZuProcessor.h"

#include <cmath>

class TestZuChorus : public QObject
{
    Q_OBJECT

private slots:
    void rate_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("hz");
        QTest::newRow("default") << 0.38f << 1.74346f;
        QTest::newRow("0") << 0.0f << 0.35f;
        QTest::newRow("1") << 1.0f << 10.0f;
    }

    void rate()
    {
        QFETCH(float, value);
        QFETCH(float, hz);
        ZuChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setRate(value);
        QVERIFY2(std::fabs(chorus.rate() - hz) < 1e-5f, qPrintable(QString::number(double(chorus.rate()), 'g', 8)));
    }

    void feedbackResetsWithRate()
    {
        ZuChorus chorus;
        chorus.setFeedback(0.1f);
        chorus.setSampleRate(48000);
        QCOMPARE(chorus.feedback(), 0.5f);
    }

    void silenceGivesExactZeros()
    {
        ZuChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setDepth(1.0f);
        chorus.setFeedback(1.0f);
        chorus.setMode(1);
        for (int i = 0; i < 44100 * 2; ++i) {
            float l, r;
            chorus.process(0.0f, 0.0f, &l, &r);
            QCOMPARE(l, 0.0f);
            QCOMPARE(r, 0.0f);
        }
    }

    // Bursts of noise apart by silence long enough for the lines to empty:
    // the same samples as a chorus that keeps running on its zeros; -0 in
    // does not let it rest.
    void restsWithoutChangingTheSamples_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("feedback");
        QTest::newRow("44.1 kHz, plain") << 44100 << 0 << 0.0f;
        QTest::newRow("48 kHz, cross-fed, full feedback") << 48000 << 1 << 1.0f;
    }
    void restsWithoutChangingTheSamples()
    {
        QFETCH(int, rate);
        QFETCH(int, mode);
        QFETCH(float, feedback);
        const AudioThreadFloats floats;
        ZuChorus resting, running;
        running.setRestWhenSilent(false);
        for (ZuChorus* c : {&resting, &running}) {
            c->setSampleRate(rate);
            c->setMode(mode);
            c->setFeedback(feedback);
            c->setDepth(0.7f);
            c->setRate(0.6f);
        }
        ZuNoise noise;
        bool rested = false;
        const int period = 8 * rate;
        for (int i = 0; i < 3 * period; ++i) {
            const int t = i % period;
            const float in = t < rate / 10 ? noise.tick() : 0.0f;
            // -0 on one side only, near the end of each silence.
            const float right = t > period - rate / 10 ? -0.0f : 0.5f * in;
            float l1, r1, l2, r2;
            resting.process(in, right, &l1, &r1);
            running.process(in, right, &l2, &r2);
            rested = rested || resting.isResting();
            if (std::signbit(right))
                QVERIFY(!resting.isResting());
            const QString mismatch = stereoMismatch(i, l1, r1, l2, r2);
            if (!mismatch.isEmpty())
                QFAIL(qPrintable(mismatch));
        }
        QVERIFY(rested);
        QVERIFY(!running.isResting());
    }

    // The baseline instructions give the AVX2 runs' samples, bit for bit,
    // whether the reads go before the run's writes or after each (a full
    // depth swings them into the run).
    void baselineGivesTheAvx2Bits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("depth");
        QTest::addColumn<int>("run");
        QTest::newRow("plain, shallow, runs of 64") << 0 << 0.3f << 64;
        QTest::newRow("cross-fed, full depth, runs of 64") << 1 << 1.0f << 64;
        QTest::newRow("cross-fed, shallow, runs of 7") << 1 << 0.5f << 7;
    }

    void baselineGivesTheAvx2Bits()
    {
        if (!ZuProcessor::hasAvx2())
            QSKIP("no AVX2 here to compare with");
        QFETCH(int, mode);
        QFETCH(float, depth);
        QFETCH(int, run);
        const AudioThreadFloats floats;
        ZuChorus wide, plain;
        plain.setInstructions(ZuProcessor::Baseline);
        for (ZuChorus* c : {&wide, &plain}) {
            c->setSampleRate(48000);
            c->setMode(mode);
            c->setFeedback(0.6f);
            c->setDepth(depth);
            c->setRate(0.8f);
        }
        ZuNoise noise;
        float left[64], right[64], l1[64], r1[64], l2[64], r2[64];
        for (int i = 0; i < 48000; i += run) {
            for (int k = 0; k < run; ++k) {
                left[k] = noise.tick();
                right[k] = 0.5f * noise.tick();
            }
            ZuEffect::Frames in;
            in.left = left;
            in.right = right;
            const bool silent = wide.run(in, l1, r1, run);
            QCOMPARE(plain.run(in, l2, r2, run), silent);
            for (int k = 0; k < run && !silent; ++k) {
                const QString mismatch = stereoMismatch(i + k, l1[k], r1[k], l2[k], r2[k]);
                if (!mismatch.isEmpty())
                    QFAIL(qPrintable(mismatch));
            }
        }
    }

    // Only the cross-fed mode carries the left channel into the right.
    void crossFeed_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("plain") << int(0.99f);
        QTest::newRow("cross-fed") << 1;
    }

    void crossFeed()
    {
        QFETCH(int, mode);
        ZuChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setMode(mode);
        ZuNoise noise;
        double left = 0.0, right = 0.0;
        for (int i = 0; i < 44100; ++i) {
            float l, r;
            chorus.process(0.5f * noise.tick(), 0.0f, &l, &r);
            left += double(l) * l;
            right += double(r) * r;
        }
        QVERIFY(left > 0.0);
        if (mode == 1)
            QVERIFY(right > 0.01 * left);
        else
            QCOMPARE(right, 0.0);
    }

    // The dry half plus the wet signal delayed by about 5 ms.
    void wetIsDelayed()
    {
        ZuChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setFeedback(0.0f);
        chorus.setDepth(0.0f);
        float l, r;
        for (int i = 0; i < 44100; ++i)
            chorus.process(0.0f, 0.0f, &l, &r);
        int loudest = -1;
        float peak = 0.0f;
        for (int i = 0; i < 1000; ++i) {
            chorus.process(i == 0 ? 1.0f : 0.0f, 0.0f, &l, &r);
            if (i == 0)
                QVERIFY(std::fabs(l - 1.05f * 0.5f) < 1e-6f);
            else if (std::fabs(l) > peak) {
                peak = std::fabs(l);
                loudest = i;
            }
        }
        QVERIFY2(loudest > 200 && loudest < 240, qPrintable(QString::number(loudest)));
    }

    // At full depth the swing reaches the base delay; the read is held at
    // least 3 samples back, so it never picks up the oldest sample of the line.
    void fullDepthStaysClean()
    {
        ZuChorus chorus;
        chorus.setSampleRate(44100);
        chorus.setDepth(1.0f);
        chorus.setRate(1.0f);
        chorus.setFeedback(0.0f);
        float maxStep = 0.0f, last = 0.0f;
        for (int i = 0; i < 44100 * 2; ++i) {
            // A slow tone: a clean read changes little between samples, a
            // sample from 200 ms ago is a jump.
            const float x = 0.5f * std::sin(2.0f * float(M_PI) * 37.0f * float(i) / 44100.0f);
            float l, r;
            chorus.process(x, x, &l, &r);
            QVERIFY(std::isfinite(l) && std::isfinite(r));
            if (i > 4410)
                maxStep = std::max(maxStep, std::fabs(l - last));
            last = l;
        }
        QVERIFY2(maxStep < 0.005f, qPrintable(QString::number(double(maxStep))));
    }
};

KORVO_TEST_MAIN(TestZuChorus)
#include "tst_zuchorus.moc"
