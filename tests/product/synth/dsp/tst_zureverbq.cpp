#include "AudioMeasures.h"
#include "AudioThreadFloats.h"
#include "KorvoTest.h"
#include "ZuNoise.h"
#include "ZuReverbQ.h"

#include <algorithm>
#include <vector>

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
    // The loop in stages over runs gives the samples of the loop's chain
    // taken one element after the other, sample by sample, as the blocks
    // it is built of give them.
    void stagesSameAsTheChain_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<float>("modulation");
        QTest::addColumn<float>("decayLfo");
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("wide");
        QTest::newRow("44.1 kHz, still, runs of 64") << 44100 << 0.0f << 0.0f << 64 << true;
        QTest::newRow("48 kHz, modulated, runs of 37") << 48000 << 0.7f << 0.5f << 37 << true;
        QTest::newRow("48 kHz, modulated, runs of 64, four at a time") << 48000 << 0.7f << 0.5f << 64 << false;
        QTest::newRow("96 kHz, full modulation, runs of 64") << 96000 << 1.0f << 1.0f << 64 << true;
        QTest::newRow("8 kHz, modulated, runs of 64") << 8000 << 0.5f << 0.3f << 64 << true;
        QTest::newRow("8 kHz, modulated, runs of 61, four at a time") << 8000 << 0.5f << 0.3f << 61 << false;
        QTest::newRow("1 kHz, full modulation, runs of 64") << 1000 << 1.0f << 1.0f << 64 << true;
    }
    void stagesSameAsTheChain()
    {
        QFETCH(int, rate);
        QFETCH(float, modulation);
        QFETCH(float, decayLfo);
        QFETCH(int, run);
        QFETCH(bool, wide);
        const float decay = 0.85f, damping = 0.6f, wet = 0.7f;
        ZuReverbQ reverb;
        reverb.setInstructions(wide ? ZuProcessor::Avx2 : ZuProcessor::Baseline);
        reverb.setSampleRate(rate);
        reverb.setDecay(decay);
        reverb.setDampingCutoff(damping);
        reverb.setModulation(modulation);
        reverb.setDecayLfoDepth(decayLfo);
        reverb.setWet(wet);

        // The chain, element by element.
        const int lengths[6] = {22, 40, 80, 90, 110, 140}, taps[6] = {7, 13, 19, 29, 37, 43};
        const float gains[6] = {0.614f, 0.519f, 0.511f, 0.472f, 0.5f, 0.5f};
        const int lineLengths[3] = {40, 85, 150}, lineTaps[3] = {17, 41, 73};
        const auto samples = [rate](int ms) { return int(int64_t(rate) * ms / 1000); };
        ZuFilterAllPass ap[6];
        for (int i = 0; i < 6; ++i) {
            ap[i].setLength(samples(lengths[i]));
            ap[i].setDelay(float(samples(taps[i])));
            ap[i].setGain(gains[i]);
            ap[i].setModDepth(samples(2));
        }
        ZuDelay lines[3];
        for (int i = 0; i < 3; ++i) {
            lines[i].setLength(samples(lineLengths[i]));
            lines[i].setDelay(float(samples(lineTaps[i])));
        }
        ZuFilterRC damp;
        damp.setSampleRate(rate);
        damp.setCutoff(ZuReverbQ::dampingHz(damping));
        ZuFilterRCHP dc;
        dc.setSampleRate(rate);
        dc.setCutoff(80.0f);
        ZuLFOscillator lfo;
        lfo.setSampleRate(rate);
        lfo.setWaveform(ZuLFOscillator::Sine);
        lfo.setRate(1.0f, false);
        ZuParameterRamp decayRamp, modRamp, wetRamp;
        for (ZuParameterRamp* ramp : {&decayRamp, &modRamp, &wetRamp}) {
            ramp->setValue(0.0f);
            ramp->setSampleRate(rate);
            ramp->setTimeMs(100);
        }
        modRamp.setTarget(modulation);
        wetRamp.setTarget(wet);
        float feedback = 0.0f;

        ZuNoise noise;
        const size_t frames = static_cast<size_t>(run);
        std::vector<float> in(frames), lfo2(frames), left(frames), right(frames);
        for (int i = 0; i < rate; i += run) {
            for (int k = 0; k < run; ++k) {
                in[size_t(k)] = i + k < rate / 10 ? noise.tick() : 0.0f;
                lfo2[size_t(k)] = std::sin(0.001f * float(i + k));
            }
            ZuEffect::Frames f;
            f.left = in.data();
            f.modulation = lfo2.data();
            QVERIFY(!reverb.run(f, left.data(), right.data(), run));
            for (int k = 0; k < run; ++k) {
                const float x = in[size_t(k)];
                const float z = ZuDelay::flushTiny(float(dc.process(x + feedback)));
                const float target = std::clamp((decayLfo * lfo2[size_t(k)] + 1.0f) * (1.1f * decay),
                                                0.0f, 1.1f);
                decayRamp.setTarget(target);
                const float h = std::min(decayRamp.tick(), ZuReverbQ::kMaxStageGain);
                const float m = modRamp.tick();
                const float mod = lfo.tick() * (std::fabs(m) < 0.0001f ? 0.0f : m);
                for (int j = 0; j < 6; ++j)
                    ap[j].setModulation(j % 2 == 0 ? mod : -mod);
                const float tap1 = lines[0].process(ap[1].process(ap[0].process(z)));
                const float tap2 = lines[1].process(ap[3].process(ap[2].process(h * tap1)));
                const float damped =
                    ZuDelay::flushTiny(float(damp.process(ap[5].process(ap[4].process(h * tap2)))));
                const float tap3 = lines[2].process(damped);
                const float w = wetRamp.tick();
                const float l = (tap2 + tap1 + tap3) * w + (1.0f - w) * x;
                const float r = (tap1 - tap2 - tap3) * w + (1.0f - w) * x;
                feedback = h * tap3;
                const QString mismatch = stereoMismatch(i + k, left[size_t(k)], right[size_t(k)], l, r);
                if (!mismatch.isEmpty())
                    QFAIL(qPrintable(mismatch));
            }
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
