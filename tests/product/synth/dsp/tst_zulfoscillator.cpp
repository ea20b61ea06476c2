#include "KorvoTest.h"
#include "ZuLFOscillator.h"

#include <cmath>
#include <limits>
#include <vector>

class TestZuLFOscillator : public QObject
{
    Q_OBJECT

private slots:
    // Skipping n ticks leaves the oscillator where n ticks would: the next
    // outputs are the same, bit for bit.
    void skipEndsWhereTicksEnd_data()
    {
        QTest::addColumn<int>("waveform");
        QTest::addColumn<float>("delay");
        QTest::addColumn<float>("rate");
        QTest::newRow("sine") << int(ZuLFOscillator::Sine) << 0.0f << 0.6f;
        QTest::newRow("saw, fading in") << int(ZuLFOscillator::Saw) << 0.05f << 0.8f;
        QTest::newRow("sample and hold") << int(ZuLFOscillator::SampleAndHold) << 0.0f << 0.9f;
        QTest::newRow("smooth random") << int(ZuLFOscillator::SmoothRandom) << 0.0f << 0.9f;
        QTest::newRow("fastest") << int(ZuLFOscillator::Triangle) << 0.0f << 1.0f;
    }

    void skipEndsWhereTicksEnd()
    {
        QFETCH(int, waveform);
        QFETCH(float, delay);
        QFETCH(float, rate);
        ZuLFOscillator ticked, skipped, pairA, pairB;
        for (ZuLFOscillator* lfo : {&ticked, &skipped, &pairA, &pairB}) {
            lfo->setSampleRate(48000);
            lfo->setWaveform(waveform);
            lfo->setRate(rate);
            lfo->setLfoDelay(delay);
            lfo->noteOn();
            lfo->setRandomInput(0.25f);
            for (int i = 0; i < 37; ++i)
                lfo->tick();
            lfo->setRandomInput(-0.5f);
        }
        // Runs long enough to wrap, and past the fade.
        for (int n : {1, 64, 5000, 48000}) {
            for (int i = 0; i < n; ++i)
                ticked.tick();
            skipped.skip(n);
            ZuLFOscillator::skip(pairA, pairB, n);
            QCOMPARE(skipped.phase(), ticked.phase());
            QCOMPARE(pairB.phase(), ticked.phase());
            QCOMPARE(skipped.heldValue(), ticked.heldValue());
            QCOMPARE(skipped.fadeCounter(), ticked.fadeCounter());
        }
        for (int i = 0; i < 2000; ++i) {
            const float expected = ticked.tick();
            QCOMPARE(skipped.tick(), expected);
            QCOMPARE(pairA.tick(), expected);
        }
    }

    // A run of ticks, alone or paired, gives what the ticks give one by
    // one, bit for bit.
    void runGivesTheTicks_data() { skipEndsWhereTicksEnd_data(); }

    void runGivesTheTicks()
    {
        QFETCH(int, waveform);
        QFETCH(float, delay);
        QFETCH(float, rate);
        ZuLFOscillator ticked, ran, pairA, pairB;
        for (ZuLFOscillator* lfo : {&ticked, &ran, &pairA, &pairB}) {
            lfo->setSampleRate(48000);
            lfo->setWaveform(waveform);
            lfo->setRate(rate);
            lfo->setLfoDelay(delay);
            lfo->noteOn();
            lfo->setRandomInput(0.25f);
        }
        // The pair's second oscillator a quarter ahead, as on the chorus.
        pairB.setPhase(0.25);
        ZuLFOscillator second = pairB;
        std::vector<float> run(48000), a(48000), b(48000);
        for (int n : {1, 64, 5000, 48000}) {
            ran.tickRun(run.data(), n);
            ZuLFOscillator::tickRun(pairA, pairB, a.data(), b.data(), n);
            for (int i = 0; i < n; ++i) {
                const float expected = ticked.tick();
                QCOMPARE(run[size_t(i)], expected);
                QCOMPARE(a[size_t(i)], expected);
                QCOMPARE(b[size_t(i)], second.tick());
            }
            QCOMPARE(ran.phase(), ticked.phase());
            QCOMPARE(pairB.phase(), second.phase());
        }
    }

    void rates_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<float>("tempo");
        QTest::addColumn<float>("hz");
        QTest::newRow("free default") << 0.35f << false << 120.0f << 4.908775f;
        QTest::newRow("free min") << 0.0f << false << 120.0f << 0.01f;
        QTest::newRow("free max") << 1.0f << false << 120.0f << 40.0f;
        QTest::newRow("quarter at 120") << 0.35f << true << 120.0f << 2.0f;
        QTest::newRow("quarter at 90") << 0.35f << true << 90.0f << 1.5f;
        QTest::newRow("two bars") << 0.0f << true << 120.0f << 0.25f;
        QTest::newRow("1/128") << 1.0f << true << 120.0f << 64.0f;
        QTest::newRow("1/8t") << 0.58f << true << 120.0f << 1.0f / (0.0825f * 2.0f);
    }

    void rates()
    {
        QFETCH(float, value);
        QFETCH(bool, synced);
        QFETCH(float, tempo);
        QFETCH(float, hz);
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setTempo(tempo);
        lfo.setRate(value);
        lfo.setSync(synced);
        QVERIFY2(std::fabs(lfo.rate() - hz) <= hz * 1e-5f, qPrintable(QString::number(double(lfo.rate()), 'g', 9)));
        // And what is heard: cycles of the sine over ten seconds.
        if (hz >= 0.2f && hz <= 40.0f) {
            int crossings = 0;
            float last = lfo.tick();
            const int n = 441000;
            for (int i = 1; i < n; ++i) {
                const float y = lfo.tick();
                crossings += (last < 0.0f && y >= 0.0f) ? 1 : 0;
                last = y;
            }
            QVERIFY2(std::fabs(crossings - hz * 10.0f) <= 1.0f, qPrintable(QString::number(crossings)));
        }
    }

    // A sample-rate change keeps the rate the user set, normalized or in Hz,
    // and a sync switched on later still picks the division of that rate.
    void rateSurvivesSampleRateChanges_data()
    {
        QTest::addColumn<bool>("normalized");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("syncAfter");
        QTest::addColumn<float>("hz");
        QTest::newRow("normalized, free") << true << 0.35f << false << 4.908775f;
        QTest::newRow("normalized, synced after") << true << 0.35f << true << 2.0f;
        QTest::newRow("in Hz") << false << 0.48f << false << 0.48f;
    }

    void rateSurvivesSampleRateChanges()
    {
        QFETCH(bool, normalized);
        QFETCH(float, value);
        QFETCH(bool, syncAfter);
        QFETCH(float, hz);
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setRate(value, normalized);
        lfo.setSampleRate(48000);
        lfo.setSampleRate(44100);
        lfo.setSampleRate(48000);
        if (syncAfter)
            lfo.setSync(true);
        QVERIFY2(std::fabs(lfo.rate() - hz) <= hz * 1e-5f, qPrintable(QString::number(double(lfo.rate()), 'g', 9)));
        // Heard at the new rate: cycles of the sine over ten seconds.
        int crossings = 0;
        float last = lfo.tick();
        for (int i = 1; i < 480000; ++i) {
            const float y = lfo.tick();
            crossings += (last < 0.0f && y >= 0.0f) ? 1 : 0;
            last = y;
        }
        QVERIFY2(std::fabs(crossings - hz * 10.0f) <= 1.0f, qPrintable(QString::number(crossings)));
    }

    void tempoStartsAt120()
    {
        ZuLFOscillator lfo;
        QCOMPARE(lfo.tempo(), 120.0f);
        lfo.setRate(0.35f);
        lfo.setSync(true);
        QCOMPARE(lfo.rate(), 2.0f);
    }

    void waveformsFollowTables_data()
    {
        QTest::addColumn<int>("waveform");
        for (int w = 0; w < 4; ++w)
            QTest::addRow("%d", w) << w;
    }

    void waveformsFollowTables()
    {
        QFETCH(int, waveform);
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setWaveform(waveform);
        lfo.setRate(1.0f, false);
        const float* table = ZuLFOTables::instance().table(waveform);
        for (int i = 0; i < 50000; ++i) {
            const float y = lfo.tick();
            QCOMPARE(y, table[int(lfo.phase())]);
        }
    }

    // Sample and hold changes only when the phase wraps.
    void sampleAndHoldOnlyAtWraps()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setWaveform(int(5 * 0.8f));
        QCOMPARE(lfo.waveform(), int(ZuLFOscillator::SampleAndHold));
        lfo.setRate(10.0f, false);
        int changes = 0;
        float last = lfo.tick();
        for (int i = 0; i < 44100; ++i) {
            lfo.setRandomInput(float(i % 97) / 97.0f - 0.5f);
            const double before = lfo.phase();
            const float y = lfo.tick();
            const bool wrapped = lfo.phase() < before;
            if (y != last) {
                ++changes;
                QVERIFY(wrapped);
            }
            last = y;
        }
        QVERIFY(changes >= 9 && changes <= 10);
    }

    void smoothRandomGlides()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setWaveform(5);
        lfo.setRate(5.0f, false);
        lfo.setRandomInput(1.0f);
        float maxStep = 0.0f, last = 0.0f, y = 0.0f;
        for (int i = 0; i < 44100; ++i) {
            y = lfo.tick();
            maxStep = std::max(maxStep, std::fabs(y - last));
            last = y;
        }
        QVERIFY(maxStep < 0.01f);
        QVERIFY(y > 0.9f);
    }

    void delayAndFadeIn()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setWaveform(ZuLFOscillator::Square);
        lfo.setRate(5.0f, false);
        lfo.setLfoDelay(0.5f);
        QCOMPARE(lfo.fadeLength(), 66150);
        QVERIFY(std::fabs(lfo.fadeCutoff() - 1.0f / 9.0f) < 1e-6f);
        lfo.noteOn();
        for (int i = 0; i < 66149; ++i)
            QCOMPARE(lfo.tick(), 0.0f);
        float peak = 0.0f;
        for (int i = 0; i < 44100 * 3; ++i)
            peak = std::max(peak, std::fabs(lfo.tick()));
        // A 0.111 Hz one-pole: 1 - e^(-2 pi 0.111 3) of the way after 3 s.
        QVERIFY(std::fabs(peak - (1.0f - std::exp(-2.0f * float(M_PI) / 9.0f * 3.0f))) < 0.02f);

        ZuLFOscillator direct;
        direct.setSampleRate(44100);
        direct.setLfoDelay(0.0f);
        QCOMPARE(direct.fadeLength(), 0);
        QVERIFY(std::isfinite(direct.fadeCutoff()));
        direct.noteOn();
        direct.tick();
        QVERIFY(direct.tick() != 0.0f);
    }

    // The fade counter stops at the fade length instead of running on until
    // it overflows, so the LFO stays open on a note held for days.
    void fadeCounterSaturates()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setLfoDelay(0.001f); // 13 samples
        lfo.noteOn();
        for (int i = 0; i < 1000; ++i)
            lfo.tick();
        QCOMPARE(lfo.fadeCounter(), lfo.fadeLength());
    }

    void phaseModeRestarts()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        for (int i = 0; i < 1000; ++i)
            lfo.tick();
        lfo.setPhaseMode(int(0.99f));
        lfo.noteOn();
        QVERIFY(lfo.phase() > 0.0);
        lfo.setPhaseMode(1);
        lfo.noteOn();
        QCOMPARE(lfo.phase(), 0.0);
        lfo.setPhase(0.25);
        QCOMPARE(lfo.phase(), 110250.0);
        lfo.setPhase(-0.25);
        QCOMPARE(lfo.phase(), 330750.0);
    }

    void rateModulation()
    {
        ZuLFOscillator lfo;
        lfo.setSampleRate(44100);
        lfo.setRate(1.0f, false);
        lfo.setRateModulation(0.2f); // + 1 Hz
        const double step = 2.0 * 441000.0 / 44100.0;
        lfo.tick();
        QVERIFY(std::fabs(lfo.phase() - step) < 1e-6);
        lfo.setRateModulation(-1.0f); // below 0: crawls at 0.01 Hz
        const double before = lfo.phase();
        lfo.tick();
        QVERIFY(std::fabs(lfo.phase() - before - 0.01 * 10.0) < 1e-6);
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), INFINITY, 1e30f}) {
            lfo.setRateModulation(bad);
            for (int i = 0; i < 10; ++i) {
                QVERIFY(std::isfinite(lfo.tick()));
                QVERIFY(lfo.phase() >= 0.0 && lfo.phase() < 441000.0);
            }
        }
    }
};

KORVO_TEST_MAIN(TestZuLFOscillator)
#include "tst_zulfoscillator.moc"
