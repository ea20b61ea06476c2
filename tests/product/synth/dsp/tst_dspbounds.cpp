#include "KorvoTest.h"
#include "ZuChorus.h"
#include "ZuDelayTape.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuLFOscillator.h"
#include "ZuOscillator.h"
#include "ZuReverbQ.h"

#include <cmath>
#include <random>

namespace {

enum Input { Zeros, PlusHuge, MinusHuge, RandomExtremes };

// Every block is fed one input pattern while every parameter takes values
// anywhere in 0..1 (the ends included), changed every few hundred samples.
struct Feed
{
    explicit Feed(int input, unsigned seed)
        : input(input)
        , rng(seed)
    {
    }

    float sample()
    {
        switch (input) {
        case Zeros: return 0.0f;
        case PlusHuge: return 1e5f;
        case MinusHuge: return -1e5f;
        default: {
            const float u = std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
            return (rng() % 8 == 0) ? (u < 0 ? -1e5f : 1e5f) : u * 1e5f;
        }
        }
    }

    // 0, 1 or anything between.
    float parameter()
    {
        switch (rng() % 4) {
        case 0: return 0.0f;
        case 1: return 1.0f;
        default: return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        }
    }

    int input;
    std::mt19937 rng;
};

constexpr int kSeconds = 3;
constexpr int kRate = 44100;
constexpr int kChange = 301;

} // namespace

class TestDspBounds : public QObject
{
    Q_OBJECT

private slots:
    void blocks_data()
    {
        QTest::addColumn<int>("input");
        QTest::newRow("zeros") << int(Zeros);
        QTest::newRow("+1e5") << int(PlusHuge);
        QTest::newRow("-1e5") << int(MinusHuge);
        QTest::newRow("random extremes") << int(RandomExtremes);
    }

    void blocks()
    {
        QFETCH(int, input);
        Feed feed(input, 1234u + unsigned(input));

        ZuOscillator osc;
        ZuEnvelopeExponential env;
        ZuFilter filter;
        ZuLFOscillator lfo;
        ZuDelayTape tape;
        ZuReverbQ reverb;
        ZuChorus chorus;
        osc.setSampleRate(kRate);
        env.setSampleRate(kRate);
        filter.setSampleRate(kRate);
        lfo.setSampleRate(kRate);
        tape.setSampleRate(kRate);
        reverb.setSampleRate(kRate);
        chorus.setSampleRate(kRate);

        for (int i = 0; i < kRate * kSeconds; ++i) {
            if (i % kChange == 0) {
                osc.setFrequency(feed.parameter() * 20000.0f);
                osc.setOctave(feed.parameter());
                osc.setFine(feed.parameter());
                osc.setCoarse(feed.parameter());
                osc.setTranspose(4.0f * feed.parameter() - 2.0f);
                osc.setWaveform(feed.parameter());
                osc.setPulseWidth(0.007f + 0.986f * feed.parameter(), true);

                env.setAttack(feed.parameter());
                env.setDecay(feed.parameter());
                env.setSustain(feed.parameter());
                env.setRelease(feed.parameter());
                env.setAttackVelocity(feed.parameter());
                env.setReleaseVelocity(feed.parameter());
                env.setVelocity(feed.parameter());
                switch (feed.rng() % 3) {
                case 0: env.gateOn(); break;
                case 1: env.gateOff(); break;
                default: env.retrigger(); break;
                }

                filter.setMode(int(4.0f * feed.parameter()));
                filter.setCutoff(feed.parameter());
                filter.setResonance(feed.parameter());
                filter.setKeyFactor(std::pow(2.0f, 10.0f * feed.parameter() - 5.0f));
                filter.setExponent(4.0f * feed.parameter() - 2.0f);

                lfo.setWaveform(int(5.0f * feed.parameter()));
                lfo.setRate(feed.parameter());
                lfo.setSync(feed.parameter() > 0.5f);
                lfo.setTempo(20.0f + 979.0f * feed.parameter());
                lfo.setLfoDelay(feed.parameter());
                lfo.setPhaseMode(int(feed.parameter()));
                if (feed.rng() % 2)
                    lfo.noteOn();

                tape.setTime(feed.parameter());
                tape.setSync(feed.parameter() > 0.5f);
                tape.setTempo(20.0f + 979.0f * feed.parameter());
                tape.setFeedback(feed.parameter());
                tape.setCutoff(feed.parameter());
                tape.setSpread(feed.parameter());
                tape.setFlutter(feed.parameter());
                tape.setKeyboardFollow(feed.parameter() > 0.5f);
                tape.setKeyFactor(std::pow(2.0f, (60.0f - 127.0f * feed.parameter()) / 12.0f));

                reverb.setDecay(feed.parameter());
                reverb.setDampingCutoff(feed.parameter());
                reverb.setModulation(feed.parameter());
                reverb.setWet(feed.parameter());
                reverb.setDecayLfoDepth(feed.parameter());

                chorus.setRate(feed.parameter());
                chorus.setDepth(feed.parameter());
                chorus.setFeedback(feed.parameter());
                chorus.setMode(int(feed.parameter()));
            }

            const float x = feed.sample();
            // Modulation inputs of the size the engine feeds them.
            const float l1 = 2.0f * feed.parameter() - 1.0f;
            osc.setModulation(l1 * 4.0f);
            osc.setPulseWidthModulation(l1);
            filter.setCutoffModulation(4.0 * l1);
            filter.setResonanceModulation(l1);
            lfo.setRateModulation(5.0f * l1);
            lfo.setRandomInput(l1);
            tape.setHiss(0.0004f * l1);
            tape.setTimeModulation(-l1);
            reverb.setDecayModulation(l1);

            const float o = osc.tick();
            const float e = env.tick();
            const double f = filter.process(x);
            const float m = lfo.tick();
            float tl, tr, rl, rr, cl, cr;
            tape.process(x, &tl, &tr);
            reverb.process(x, &rl, &rr);
            chorus.process(x, -x, &cl, &cr);
            const bool finite = std::isfinite(o) && std::isfinite(e) && std::isfinite(f) && std::isfinite(m)
                                && std::isfinite(tl) && std::isfinite(tr) && std::isfinite(rl)
                                && std::isfinite(rr) && std::isfinite(cl) && std::isfinite(cr);
            if (!finite)
                QFAIL(qPrintable(QString("sample %1: osc %2 env %3 filter %4 lfo %5 tape %6/%7 reverb %8/%9 "
                                         "chorus %10/%11")
                                     .arg(i).arg(double(o)).arg(double(e)).arg(f).arg(double(m))
                                     .arg(double(tl)).arg(double(tr)).arg(double(rl)).arg(double(rr))
                                     .arg(double(cl)).arg(double(cr))));
            QVERIFY(std::fabs(o) <= 2.0f);
            QVERIFY(e >= 0.0f && e <= 1.0f);
            QVERIFY(std::fabs(m) <= 1.0f);
        }
    }
};

KORVO_TEST_MAIN(TestDspBounds)
#include "tst_dspbounds.moc"
