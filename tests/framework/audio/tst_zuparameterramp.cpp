#include "KorvoTest.h"
#include "ZuEnvelopeBase.h"
#include "ZuParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

} // namespace

class TestZuParameterRamp : public QObject
{
    Q_OBJECT

private slots:
    void linearSteps()
    {
        ZuParameterRamp ramp;
        ramp.setSampleRate(4000); // 1 ms = 4 samples
        ramp.setTimeMs(1);
        ramp.setValue(1.0f);
        ramp.setTarget(0.0f);
        QCOMPARE(ramp.tick(), 0.75f);
        QCOMPARE(ramp.tick(), 0.5f);
        QCOMPARE(ramp.tick(), 0.25f);
        QCOMPARE(ramp.tick(), 0.0f);
        QCOMPARE(ramp.tick(), 0.0f);
        QVERIFY(!ramp.isRamping());
    }

    void landsExactlyOnTarget()
    {
        ZuParameterRamp ramp;
        ramp.setTimeMs(20);
        ramp.setValue(0.0f);
        ramp.setTarget(0.1f);
        float v = 0.0f;
        for (int i = 0; i < ramp.timeInSamples(); ++i)
            v = ramp.tick();
        QCOMPARE(v, 0.1f);
    }

    void timeRules()
    {
        ZuParameterRamp ramp;
        QCOMPARE(ramp.timeInSamples(), 1);
        ramp.setTimeMs(0);
        QCOMPARE(ramp.timeInSamples(), 44);
        ramp.setTimeMs(20);
        QCOMPARE(ramp.timeInSamples(), 882);
        ramp.setSampleRate(48000);
        QCOMPARE(ramp.timeInSamples(), 960);
    }

    void zeroSamplesJumps()
    {
        ZuParameterRamp ramp;
        ramp.setSampleRate(10); // 20 ms of 10 Hz is no whole sample
        ramp.setTimeMs(20);
        QCOMPARE(ramp.timeInSamples(), 0);
        ramp.setTarget(0.6f);
        QCOMPARE(ramp.value(), 0.6f);
        QCOMPARE(ramp.tick(), 0.6f);
    }

    void logarithmicReachesTarget()
    {
        ZuParameterRamp ramp;
        ramp.setSampleRate(1000);
        ramp.setTimeMs(10);
        ramp.setMode(ZuParameterRamp::Logarithmic);
        ramp.setValue(0.0f);
        ramp.setTarget(1.0f);
        float previous = -1.0f, v = 0.0f;
        for (int i = 0; i <= 10; ++i) {
            v = ramp.tick();
            QVERIFY(v >= previous);
            previous = v;
        }
        QVERIFY(qAbs(v - 1.0f) < 1e-5f);
    }

    // A run of ticks gives what the ticks give one by one, bit for bit,
    // wherever it starts and ends within a ramp.
    void runGivesTheTicks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("from");
        QTest::addColumn<float>("to");
        QTest::newRow("rising") << int(ZuParameterRamp::Linear) << 0.1f << 0.7f;
        QTest::newRow("falling") << int(ZuParameterRamp::Linear) << 0.9f << -0.3f;
        QTest::newRow("standing") << int(ZuParameterRamp::Linear) << 0.4f << 0.4f;
        QTest::newRow("a step below a float's spacing") << int(ZuParameterRamp::Linear) << 1000.0f << 1000.0001f;
        QTest::newRow("from below every number")
            << int(ZuParameterRamp::Linear) << -std::numeric_limits<float>::infinity() << 0.5f;
        QTest::newRow("logarithmic") << int(ZuParameterRamp::Logarithmic) << 0.0f << 1.0f;
    }

    void runGivesTheTicks()
    {
        QFETCH(int, mode);
        QFETCH(float, from);
        QFETCH(float, to);
        ZuParameterRamp ticked;
        ticked.setSampleRate(1000);
        ticked.setTimeMs(50);
        ticked.setMode(mode);
        ticked.setValue(from);
        ticked.setTarget(to);
        ZuParameterRamp ran = ticked;
        // Runs ending inside the ramp, across its end and past it.
        for (int n : {1, 7, 30, 64, 64}) {
            float run[64];
            ran.tickRun(run, n);
            for (int k = 0; k < n; ++k)
                QCOMPARE(bits(run[k]), bits(ticked.tick()));
            QCOMPARE(ran.isRamping(), ticked.isRamping());
            QCOMPARE(bits(ran.value()), bits(ticked.value()));
        }
    }

    // A ramp that follows a target moving every tick gives what a new
    // target and a tick give each time, run or not: through a sweep, a
    // target held long enough to settle, and a jump.
    void followGivesTheRetargetedTicks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("timeMs");
        QTest::newRow("linear") << int(ZuParameterRamp::Linear) << 100;
        QTest::newRow("linear, one tick") << int(ZuParameterRamp::Linear) << 1;
        QTest::newRow("logarithmic") << int(ZuParameterRamp::Logarithmic) << 100;
    }

    void followGivesTheRetargetedTicks()
    {
        QFETCH(int, mode);
        QFETCH(int, timeMs);
        ZuParameterRamp retargeted;
        retargeted.setSampleRate(1000);
        retargeted.setTimeMs(timeMs);
        retargeted.setMode(mode);
        retargeted.setValue(0.2f);
        ZuParameterRamp followed = retargeted, ran = retargeted;
        float targets[2000];
        for (int k = 0; k < 2000; ++k)
            targets[k] = k < 200 ? 0.5f + 0.4f * std::sin(0.05f * float(k)) : (k < 450 ? 0.75f : 0.9f);
        for (int at = 0, n = 1; at < 2000; at += n, n = std::min(2 * n + 1, 2000 - at)) {
            float run[2000];
            ran.followRun(targets + at, run, n);
            for (int k = at; k < at + n; ++k) {
                retargeted.setTarget(targets[k]);
                const float v = retargeted.tick();
                QCOMPARE(bits(followed.follow(targets[k])), bits(v));
                QCOMPARE(bits(run[k - at]), bits(v));
            }
        }
        // Settled on the held target, the ramp stands, run or not.
        QVERIFY(followed.settledOn(0.9f));
        QVERIFY(ran.settledOn(0.9f));
        QVERIFY(!followed.settledOn(0.75f));
    }

    // A new target and a step in one leave the state a new target and then
    // a step leave, to the bit, from any value towards any target: at a
    // float's spacing, across zero, to and from the infinities and NaN,
    // with steps that vanish.
    void retargetAndStepIsRetargetThenStep_data()
    {
        QTest::addColumn<int>("time");
        QTest::newRow("one step") << 1;
        QTest::newRow("two steps") << 2;
        QTest::newRow("20 ms at 48 kHz") << 960;
    }

    void retargetAndStepIsRetargetThenStep()
    {
        QFETCH(int, time);
        using L = ZuScalarLane;
        const float inf = std::numeric_limits<float>::infinity();
        const float values[] = {0.0f, -0.0f, 0.5f, -0.3f, 1000.0f, 1000.0001f, 1e-38f, -1e-45f,
                                3e38f, -3e38f, inf, -inf, std::numeric_limits<float>::quiet_NaN()};
        const auto sameBits = [](const ZuParameterRamp::State<L>& a, const ZuParameterRamp::State<L>& b) {
            bool same = true;
            ZuParameterRamp::forEachField(a, b, [&same](const auto& x, const auto& y) {
                same = same && std::memcmp(&x, &y, sizeof x) == 0;
            });
            return same;
        };
        for (float from : values) {
            for (float to : values) {
                for (bool on : {true, false}) {
                    // What an earlier target left, which a lane that is not on keeps.
                    const ZuParameterRamp::State<L> before{from, 0.25f, -0.125f, 0.75f, 2.0f, 3, time, 5};
                    ZuParameterRamp::State<L> apart = before, together = before;
                    ZuParameterRamp::retarget<L>(apart, to, on);
                    ZuParameterRamp::linearStep<L>(apart, on);
                    ZuParameterRamp::retargetAndStep<L>(together, to, on);
                    if (!sameBits(apart, together))
                        QFAIL(qPrintable(QStringLiteral("from %1 to %2, %3: %4 against %5")
                                             .arg(double(from))
                                             .arg(double(to))
                                             .arg(on ? "on" : "off")
                                             .arg(double(together.current), 0, 'g', 9)
                                             .arg(double(apart.current), 0, 'g', 9)));
                }
            }
        }
    }

    void envelopeVelocityMaps()
    {
        ZuEnvelopeBase env;
        env.setAttackVelocity(0.5f);
        QCOMPARE(env.attackVelocity(), 0.0f);
        env.setAttackVelocity(1.0f);
        QCOMPARE(env.attackVelocity(), 0.25f);
        env.setReleaseVelocity(0.0f);
        QCOMPARE(env.releaseVelocity(), -1.0f);
    }
};

KORVO_TEST_MAIN(TestZuParameterRamp)
#include "tst_zuparameterramp.moc"
