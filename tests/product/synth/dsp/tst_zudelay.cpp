#include "KorvoTest.h"
#include "ZuDelay.h"
#include "ZuDelayTape.h"
#include "ZuFilterAllPass.h"
#include "ZuNoise.h"
#include "ZuProcessor.h"
#include "ZuSaturator.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>
#include <limits>

namespace {

// Index of the loudest sample of a render.
template <typename F>
int loudest(int samples, F&& f)
{
    int at = -1;
    float peak = 0.0f;
    for (int i = 0; i < samples; ++i) {
        const float y = std::fabs(f(i));
        if (y > peak) {
            peak = y;
            at = i;
        }
    }
    return at;
}

uint32_t bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

ZuDelayTape* settledTape(ZuDelayTape& tape)
{
    tape.setSampleRate(44100);
    tape.setFlutter(0.0f);
    float l, r;
    for (int i = 0; i < 44100; ++i) // let the 500 ms ramps arrive
        tape.process(0.0f, &l, &r);
    return &tape;
}

} // namespace

// The delay line, the all-pass built on it and the tape delay.
class TestZuDelay : public QObject
{
    Q_OBJECT

private slots:
    void integerDelayIsExact_data()
    {
        QTest::addColumn<int>("delay");
        for (int d : {1, 2, 3, 50, 97, 98, 99})
            QTest::addRow("%d", d) << d;
    }

    // process() writes, then reads d writes back: the input d - 1 samples ago.
    void integerDelayIsExact()
    {
        QFETCH(int, delay);
        ZuDelay line;
        line.setLength(100);
        line.setDelay(float(delay));
        ZuNoise noise;
        float history[1000];
        for (int i = 0; i < 1000; ++i) {
            history[i] = noise.tick();
            const float y = line.process(history[i]);
            if (i >= delay - 1)
                QCOMPARE(y, history[i - (delay - 1)]);
        }
    }

    // A ramp is reproduced at fractional positions, also where the four
    // neighbours straddle the end of the buffer.
    void cubicReadsARamp_data()
    {
        QTest::addColumn<float>("delay");
        for (float d : {2.25f, 2.5f, 10.75f, 30.125f, 60.5f})
            QTest::addRow("%g", double(d)) << d;
    }

    void cubicReadsARamp()
    {
        QFETCH(float, delay);
        ZuDelay line;
        line.setLength(64);
        line.setDelay(delay);
        for (int i = 0; i < 300; ++i) {
            line.write(float(i));
            if (i > 70) {
                const float expected = float(i) + 1.0f - delay;
                QVERIFY2(std::fabs(line.read() - expected) < 1e-3f,
                         qPrintable(QString("%1 vs %2").arg(double(line.read())).arg(double(expected))));
            }
        }
    }

    void modulationMovesTheRead()
    {
        ZuDelay line;
        line.setLength(64);
        line.setDelay(10.0f);
        line.setModDepth(4);
        for (int i = 0; i < 100; ++i)
            line.write(float(i));
        line.setModulation(0.5f);
        QVERIFY(std::fabs(line.read() - (100.0f - 12.0f)) < 1e-3f);
        line.setModulation(-1.0f);
        QVERIFY(std::fabs(line.read() - (100.0f - 6.0f)) < 1e-3f);
        // Far outside the line, or not a number: still a sample of the line.
        for (float m : {1e6f, -1e6f, std::nanf(""), INFINITY}) {
            line.setModulation(m);
            const float y = line.read();
            QVERIFY(std::isfinite(y) && y >= 0.0f && y < 100.0f);
        }
    }

    // A run of reads gives, bit for bit, what read() gives step by step
    // (groups of eight steps side by side with AVX2, then four, then one by
    // one), with each step's modulation turned either way: near the ends of
    // short lines, modulated, read as after the next write, and far outside
    // the line or at a position that is not a number. Both runs: a line's
    // (at its own delay or at one of each step's), and an all-pass's
    // modulated one, which reads steps that fall slot after slot as rows.
    void readRunMatchesRead_data()
    {
        QTest::addColumn<float>("modulation");
        QTest::addColumn<bool>("ahead");
        QTest::addColumn<bool>("allPass");
        QTest::addColumn<bool>("stepDelays");
        QTest::addColumn<bool>("wide");
        const struct {
            const char* name;
            float modulation;
            bool ahead;
        } rows[] = {{"still", 0.0f, false}, {"modulated", 0.7f, false}, {"after the write", 0.0f, true},
                    {"modulated after the write", 0.7f, true}, {"far outside", 1e6f, false},
                    {"not a number", std::nanf(""), false}};
        for (int run : {0, 1, 2})
            for (bool wide : {false, true})
                for (const auto& r : rows) {
                    const bool allPass = run == 2, stepDelays = run == 1;
                    // The all-pass reads before its own write only.
                    if (allPass && r.ahead)
                        continue;
                    QTest::addRow("%s%s, %s", allPass ? "all-pass, " : (stepDelays ? "step delays, " : ""),
                                  r.name, wide ? "AVX2" : "baseline")
                        << r.modulation << r.ahead << allPass << stepDelays << wide;
                }
    }

    void readRunMatchesRead()
    {
        QFETCH(float, modulation);
        QFETCH(bool, ahead);
        QFETCH(bool, allPass);
        QFETCH(bool, stepDelays);
        QFETCH(bool, wide);
        if (wide && !ZuProcessor::hasAvx2())
            QSKIP("the AVX2 reads: this processor has no AVX2");
        const int lengths[4] = {16, 37, 64, 1000};
        const float delays[4] = {6.5f, 10.0f, 30.25f, 500.0f};
        // Three groups of eight, one of four and one step alone.
        constexpr int steps = 29;
        // A still line's run reads at the line's own modulation (0).
        const bool still = modulation == 0.0f && !ahead;
        ZuNoise noise;
        for (int k = 0; k < 4; ++k) {
            ZuFilterAllPass line;
            line.setLength(lengths[k]);
            line.setDelay(delays[k]);
            line.setModDepth(2);
            for (int i = 0; i < 600; ++i) {
                float mods[steps];
                for (int j = 0; j < steps; ++j)
                    mods[j] = modulation * std::sin(0.013f * float(i + j));
                const float sign = i % 2 == 0 ? 1.0f : -1.0f;
                float stepDelay[steps];
                for (int j = 0; j < steps; ++j)
                    stepDelay[j] = delays[k] + 0.375f * float((i + j) % 5);
                float run[steps];
                if (allPass)
                    line.readModulatedRun(run, steps, mods, sign, wide);
                else
                    line.readRun(run, steps, ahead ? 1 : 0, still ? nullptr : mods, sign,
                                 stepDelays ? stepDelay : nullptr, wide);
                // Steps that move the write position and change no slot.
                ZuDelay moved = line;
                for (int j = 0; j < steps; ++j) {
                    moved.setModulation(sign * mods[j]);
                    ZuDelay read = moved;
                    if (stepDelays)
                        read.setDelay(stepDelay[j]);
                    if (ahead)
                        read.skipSilentWrites(1);
                    QCOMPARE(bits(run[j]), bits(read.read()));
                    moved.skipSilentWrites(1);
                }
                line.write(noise.tick());
            }
        }
    }

    // Runs of writes fill the slots single writes fill, across the wrap
    // and for runs longer than the line.
    void writeRunMatchesWrites()
    {
        ZuNoise noise;
        ZuDelay single, ran;
        for (ZuDelay* line : {&single, &ran}) {
            line->setLength(37);
            line->setDelay(1.0f);
        }
        for (int n : {1, 7, 36, 37, 64, 100, 5}) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x)
                v = noise.tick();
            for (float v : x)
                single.write(v);
            ran.writeRun(x.data(), n);
            for (int d = 1; d <= 37; ++d) {
                single.setDelay(float(d));
                ran.setDelay(float(d));
                QCOMPARE(bits(ran.read()), bits(single.read()));
            }
        }
    }

    // The saturation of a run gives saturate()'s bits, within the lanes
    // and past them, for the curve's ends and what is no number.
    void saturateRunMatchesSaturate()
    {
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> x = {0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, -0.7f, 3.0f, -3.0f, 80.0f,
                                 -1e12f, 1e13f, -1e30f, std::numeric_limits<float>::max(), inf,
                                 -inf, std::numeric_limits<float>::quiet_NaN(), 2.5f};
        std::vector<float> y = x;
        saturateRun(y.data(), int(y.size()));
        for (size_t k = 0; k < x.size(); ++k)
            QCOMPARE(bits(y[k]), bits(saturate(x[k])));
    }

    void allPassKeepsEnergy()
    {
        ZuFilterAllPass ap;
        ap.setLength(200);
        ap.setDelay(37.0f);
        ap.setGain(0.5f);
        QCOMPARE(ap.gain(), 0.5f);
        double energy = 0.0;
        for (int i = 0; i < 20000; ++i) {
            const float y = ap.process(i == 0 ? 1.0f : 0.0f);
            if (i == 0)
                QCOMPARE(y, 0.5f); // g w with w = 1
            energy += double(y) * y;
        }
        QVERIFY(std::fabs(energy - 1.0) < 1e-4);
    }

    void tapeTimes_data()
    {
        QTest::addColumn<float>("time");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<float>("tempo");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<float>("keyFactor");
        QTest::addColumn<float>("spread");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::newRow("free 0.5") << 0.5f << false << 120.0f << false << 1.0f << 0.0f << 11025 << 11025;
        QTest::newRow("free 0") << 0.0f << false << 120.0f << false << 1.0f << 0.0f << 44 << 44;
        QTest::newRow("synced 1/8") << 0.5f << true << 120.0f << false << 1.0f << 0.0f << 11025 << 11025;
        QTest::newRow("synced 1/8 at 60") << 0.5f << true << 60.0f << false << 1.0f << 0.0f << 22050 << 22050;
        QTest::newRow("key 72 halves") << 0.5f << false << 120.0f << true << 0.5f << 0.0f << 5512 << 5512;
        QTest::newRow("key 48 doubles") << 0.5f << false << 120.0f << true << 2.0f << 0.0f << 22050 << 22050;
        QTest::newRow("spread 1") << 0.5f << false << 120.0f << false << 1.0f << 1.0f << 11025 << 22050;
        // Longer than the line: held at its end instead of reading outside it.
        QTest::newRow("2 bars at 20") << 1.0f << true << 20.0f << false << 1.0f << 0.0f << 441000 - 3 << 441000 - 3;
        QTest::newRow("key 0") << 1.0f << false << 120.0f << true << 32.0f << 0.0f << 441000 - 3 << 441000 - 3;
    }

    void tapeTimes()
    {
        QFETCH(float, time);
        QFETCH(bool, synced);
        QFETCH(float, tempo);
        QFETCH(bool, follow);
        QFETCH(float, keyFactor);
        QFETCH(float, spread);
        QFETCH(int, left);
        QFETCH(int, right);
        ZuDelayTape tape;
        tape.setTempo(tempo);
        tape.setSync(synced);
        tape.setTime(time);
        tape.setKeyboardFollow(follow);
        tape.setKeyFactor(keyFactor);
        tape.setSpread(spread);
        settledTape(tape);
        for (int i = 0; i < 441000; ++i) { // empty the line of the settling
            float l, r;
            tape.process(0.0f, &l, &r);
        }
        std::vector<float> ls(460000), rs(460000);
        for (int i = 0; i < int(ls.size()); ++i)
            tape.process(i == 0 ? 1.0f : 0.0f, &ls[size_t(i)], &rs[size_t(i)]);
        const int l = loudest(int(ls.size()), [&](int i) { return ls[size_t(i)]; });
        const int r = loudest(int(rs.size()), [&](int i) { return rs[size_t(i)]; });
        QVERIFY2(std::abs(l - left) <= 1, qPrintable(QString::number(l)));
        QVERIFY2(std::abs(r - right) <= 1, qPrintable(QString::number(r)));
    }

    void tapeTimeTargets()
    {
        ZuDelayTape tape;
        tape.setTime(0.5f);
        QCOMPARE(tape.targetSeconds(), 0.25f);
        tape.setTime(0.0f);
        QCOMPARE(tape.targetSeconds(), 0.001f);
        QCOMPARE(tape.tempo(), 120.0f);
        tape.setSync(true);
        tape.setTime(0.5f);
        QCOMPARE(tape.targetSeconds(), 0.25f);
        tape.setTempo(0.0f);
        QVERIFY(std::isfinite(tape.targetSeconds()));
    }

    // Feedback 1 (loop gain 2 before the saturation) for a minute of noise
    // bursts with full flutter: loud, but bounded and finite.
    // The tape delay's baseline instructions give the AVX2 runs' samples,
    // bit for bit: a short time takes the runs frame by frame, key follow
    // and spread stretch the reads, quiet frames go unheard.
    void tapeBaselineGivesTheAvx2Bits_data()
    {
        QTest::addColumn<float>("time");
        QTest::addColumn<bool>("follow");
        QTest::addColumn<int>("run");
        QTest::newRow("long, runs of 64") << 0.4f << false << 64;
        QTest::newRow("short, runs of 64") << 0.0f << false << 64;
        QTest::newRow("following the keys, runs of 37") << 0.2f << true << 37;
    }

    void tapeBaselineGivesTheAvx2Bits()
    {
        if (!ZuProcessor::hasAvx2())
            QSKIP("no AVX2 here to compare with");
        QFETCH(float, time);
        QFETCH(bool, follow);
        QFETCH(int, run);
        ZuDelayTape wide, plain;
        plain.setInstructions(ZuProcessor::Baseline);
        for (ZuDelayTape* tape : {&wide, &plain}) {
            tape->setSampleRate(48000);
            tape->setTime(time);
            tape->setFeedback(0.7f);
            tape->setSpread(0.4f);
            tape->setFlutter(0.8f);
            tape->setKeyboardFollow(follow);
            tape->setKeyFactor(1.5f);
        }
        ZuNoise noise;
        float in[64], hiss[64], modulation[64], heard[64], l1[64], r1[64], l2[64], r2[64];
        for (int i = 0; i < 96000; i += run) {
            for (int k = 0; k < run; ++k) {
                in[k] = (i + k) % 24000 < 3000 ? noise.tick() : 0.0f;
                hiss[k] = 0.0004f * noise.tick();
                modulation[k] = std::sin(float(i + k) * 1e-4f);
                heard[k] = (i + k) % 48000 < 40000 ? 0.5f : 0.0f;
            }
            ZuEffect::Frames frames;
            frames.left = in;
            frames.hiss = hiss;
            frames.modulation = modulation;
            frames.heard = heard;
            const bool silent = wide.run(frames, l1, r1, run);
            QCOMPARE(plain.run(frames, l2, r2, run), silent);
            for (int k = 0; k < run && !silent; ++k) {
                QCOMPARE(bits(l2[k]), bits(l1[k]));
                QCOMPARE(bits(r2[k]), bits(r1[k]));
            }
        }
    }

    void fullFeedbackStaysBounded()
    {
        ZuDelayTape tape;
        tape.setSampleRate(44100);
        tape.setTime(0.2f);
        tape.setFeedback(1.0f);
        tape.setFlutter(1.0f);
        tape.setCutoff(1.0f);
        ZuNoise noise;
        float peak = 0.0f;
        for (int i = 0; i < 44100 * 60; ++i) {
            tape.setHiss(0.0004f * noise.tick());
            tape.setTimeModulation(std::sin(float(i) * 1e-4f));
            float l, r;
            tape.process(i % 44100 < 2000 ? noise.tick() : 0.0f, &l, &r);
            QVERIFY(std::isfinite(l) && std::isfinite(r));
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        }
        QVERIFY2(peak < 50.0f, qPrintable(QString::number(double(peak))));
        QVERIFY(peak > 0.5f);
    }
};

KORVO_TEST_MAIN(TestZuDelay)
#include "tst_zudelay.moc"
