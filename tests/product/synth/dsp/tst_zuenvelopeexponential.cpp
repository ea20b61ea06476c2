#include "KorvoTest.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuSaturator.h"

#include <cmath>
#include <limits>

// The envelope, the one-pole filters it is made of, and the saturation curve.
class TestZuEnvelopeExponential : public QObject
{
    Q_OBJECT

private slots:
    void attackReachesThresholdOnTime_data()
    {
        QTest::addColumn<float>("attack");
        QTest::addColumn<int>("sample");
        QTest::newRow("shortest: 250 Hz") << 0.0f << 85;
        // t = 0.01: cutoff 2.5 Hz, ln 20 / -ln(1 - a) samples.
        const double a = 1.0 - std::exp(-2.0 * M_PI * 2.5 / 44100.0);
        QTest::newRow("0.1") << 0.1f << int(std::ceil(std::log(0.05) / std::log(1.0 - a)));
    }

    void attackReachesThresholdOnTime()
    {
        QFETCH(float, attack);
        QFETCH(int, sample);
        ZuEnvelopeExponential env;
        env.setSampleRate(44100);
        env.setAttack(attack);
        env.setDecay(0.5f);
        env.setSustain(0.5f);
        env.gateOn();
        int n = 0;
        while (env.state() == ZuEnvelopeExponential::Attack && n < 1000000) {
            env.tick();
            ++n;
        }
        QVERIFY2(std::abs(n - sample) <= (sample < 100 ? 0 : 1), qPrintable(QString::number(n)));
        QVERIFY(env.output() >= 0.95f);
        QCOMPARE(env.state(), int(ZuEnvelopeExponential::Decay));
    }

    void decayAndSustain()
    {
        ZuEnvelopeExponential env;
        env.setSampleRate(44100);
        env.setAttack(0.0f);
        env.setDecay(0.3f);
        env.setSustain(0.8f);
        QCOMPARE(env.sustainLevel(), 0.64f);
        QVERIFY(std::fabs(env.decayCutoff() - 1.0f / (5.0f * 0.09f)) < 1e-5f);
        env.gateOn();
        for (int i = 0; i < 44100 * 5; ++i)
            env.tick();
        QVERIFY(std::fabs(env.output() - 0.64f) < 1e-4f);
        // A new sustain applies while the key is held.
        env.setSustain(0.5f);
        for (int i = 0; i < 44100 * 5; ++i)
            env.tick();
        QVERIFY(std::fabs(env.output() - 0.25f) < 1e-4f);
    }

    void releaseTime_data()
    {
        QTest::addColumn<float>("release");
        QTest::addColumn<float>("cutoff");
        QTest::newRow("0.3") << 0.3f << 1.0f / 0.9f;
        QTest::newRow("0") << 0.0f << 1000.0f;
        QTest::newRow("1") << 1.0f << 0.1f;
    }

    // From full level the release falls below 1e-6 after ln(1e6) time constants.
    void releaseTime()
    {
        QFETCH(float, release);
        QFETCH(float, cutoff);
        ZuEnvelopeExponential env;
        env.setSampleRate(44100);
        env.setAttack(0.0f);
        env.setSustain(1.0f);
        env.setDecay(0.0f);
        env.setRelease(release);
        env.gateOn();
        for (int i = 0; i < 4410; ++i)
            env.tick();
        env.gateOff();
        QVERIFY(std::fabs(env.cutoff() - cutoff) < cutoff * 1e-5f);
        const double a = 1.0 - std::exp(-2.0 * M_PI * cutoff / 44100.0);
        const double expected = std::log(1e-6 / env.output()) / std::log(1.0 - a);
        int n = 0;
        while (env.isActive() && n < 44100 * 100) {
            env.tick();
            ++n;
        }
        QVERIFY2(std::fabs(n - expected) <= 1.5, qPrintable(QString("%1 vs %2").arg(n).arg(expected)));
        QCOMPARE(env.state(), int(ZuEnvelopeExponential::Idle));
        const float last = env.output();
        QCOMPARE(env.tick(), last);
    }

    void retriggerFadesThenRestarts()
    {
        ZuEnvelopeExponential env;
        env.setSampleRate(44100);
        env.setAttack(0.0f);
        env.setDecay(0.0f);
        env.setSustain(1.0f);
        env.gateOn();
        for (int i = 0; i < 44100; ++i)
            env.tick();
        QVERIFY(env.output() > 0.999f);
        env.retrigger();
        int n = 0;
        while (env.state() == ZuEnvelopeExponential::QuickFade) {
            env.tick();
            ++n;
        }
        QCOMPARE(n, 97);
        QCOMPARE(env.state(), int(ZuEnvelopeExponential::Attack));
        const float before = env.output();
        QVERIFY(env.tick() > before);
    }

    void velocityShortensAttack()
    {
        ZuEnvelopeExponential slow, fast;
        for (ZuEnvelopeExponential* e : {&slow, &fast}) {
            e->setSampleRate(44100);
            e->setAttack(0.5f);
            e->setAttackVelocity(0.0f); // -0.25 per unit velocity
        }
        slow.setVelocity(0.0f);
        fast.setVelocity(1.0f);
        slow.gateOn();
        fast.gateOn();
        QVERIFY(std::fabs(slow.cutoff() - 1.0f / (40.0f * 0.25f)) < 1e-4f);
        QVERIFY(std::fabs(fast.cutoff() - 250.0f) < 1e-2f); // t below 0 -> 0.0001
    }

    void onePoles()
    {
        ZuFilterRC lp;
        lp.setSampleRate(44100);
        lp.setCutoff(0.0f);
        QCOMPARE(lp.coefficient(), 0.0);
        lp.setState(0.3);
        QCOMPARE(lp.process(1.0), 0.3);

        lp.setCutoff(1000.0f);
        const double a = 1.0 - std::exp(-2.0 * M_PI * 1000.0 / 44100.0);
        QCOMPARE(lp.coefficient(), a);
        lp.clear();
        double y = 0.0;
        for (int i = 0; i < 10; ++i) {
            y = y - y * a + 1.0 * a;
            QCOMPARE(lp.process(1.0), y);
        }
        lp.setSampleRate(22050); // the cutoff is kept, the coefficient follows
        QCOMPARE(lp.coefficient(), 1.0 - std::exp(-2.0 * M_PI * 1000.0 / 22050.0));

        ZuFilterRCHP hp;
        hp.setSampleRate(44100);
        hp.setCutoff(100.0f);
        double out = 1.0;
        for (int i = 0; i < 44100; ++i)
            out = hp.process(1.0);
        QVERIFY(std::fabs(out) < 1e-9); // DC is blocked
        hp.clear();
        QVERIFY(hp.process(1.0) > 0.98); // a step passes at first

        lp.setCutoff(-50.0f);
        QCOMPARE(lp.coefficient(), 0.0);
        lp.setCutoff(std::nanf(""));
        QCOMPARE(lp.coefficient(), 0.0);
    }

    void saturateValues_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("y");
        QTest::newRow("0") << 0.0f << 0.0f;
        QTest::newRow("1") << 1.0f << 28.0f / 36.0f;
        QTest::newRow("-1") << -1.0f << -28.0f / 36.0f;
        QTest::newRow("3") << 3.0f << 1.0f;
        QTest::newRow("-3") << -3.0f << -1.0f;
        QTest::newRow("900") << 900.0f << 900.0f * (810000.0f + 27.0f) / (9.0f * 810000.0f + 27.0f);
    }

    void saturateValues()
    {
        QFETCH(float, x);
        QFETCH(float, y);
        QCOMPARE(saturate(x), y);
        QVERIFY(std::fabs(saturate(double(x)) - double(y)) <= 1e-6 * std::max(1.0, std::fabs(double(y))));
    }

    void saturateIsMonotonicAndFinite()
    {
        float last = saturate(-1e6f);
        for (float x = -1e6f; x <= 1e6f; x = x + (std::fabs(x) < 10.0f ? 0.001f : std::fabs(x) * 0.01f)) {
            const float y = saturate(x);
            // Flat at +-3: allow float rounding there, nothing more.
            QVERIFY2(y >= last - 2e-7f, qPrintable(QString::number(double(x))));
            last = y;
        }
        for (float x : {3e19f, -3e19f, 3.4e38f, -3.4e38f}) {
            QVERIFY(std::isfinite(saturate(x)));
            QVERIFY(std::isfinite(saturate(double(x))));
        }
        QCOMPARE(saturate(1e5f) > 0.0f, true);
    }

    void saturateSilencesNonFiniteInput()
    {
        // A non-finite sample becomes silence, not a full-scale offset that
        // the effects after the curve would carry on.
        for (float x : {std::nanf(""), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
            QCOMPARE(saturate(x), 0.0f);
            QCOMPARE(saturate(double(x)), 0.0);
        }
    }
};

KORVO_TEST_MAIN(TestZuEnvelopeExponential)
#include "tst_zuenvelopeexponential.moc"
