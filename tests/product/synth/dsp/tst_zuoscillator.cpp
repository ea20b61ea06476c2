#include "AudioMeasures.h"
#include "KorvoTest.h"
#include "ZuOscillator.h"

#include <cmath>

namespace {

QVector<float> render(ZuOscillator& osc, int samples)
{
    QVector<float> out(samples);
    for (float& s : out)
        s = osc.tick();
    return out;
}

} // namespace

class TestZuOscillator : public QObject
{
    Q_OBJECT

private slots:
    void pitchAndBand_data()
    {
        QTest::addColumn<float>("base");
        QTest::addColumn<float>("octaveValue");
        QTest::addColumn<float>("frequency");
        QTest::addColumn<int>("band");
        QTest::newRow("A4") << 440.0f << 0.5f << 440.0f << 4;
        QTest::newRow("octave up") << 440.0f << 0.67f << 880.0f << 5;
        QTest::newRow("limited low") << 30.0f << 0.0f << 20.0f << 0;
        QTest::newRow("limited high") << 15000.0f << 0.67f << 20000.0f << 9;
        QTest::newRow("edge 40 Hz") << 40.0f << 0.5f << 40.0f << 1;
        QTest::newRow("just below 40 Hz") << 39.9f << 0.5f << 39.9f << 0;
        QTest::newRow("edge 10240 Hz") << 10240.0f << 0.5f << 10240.0f << 9;
        QTest::newRow("below top edge") << 10000.0f << 0.5f << 10000.0f << 8;
    }

    void pitchAndBand()
    {
        QFETCH(float, base);
        QFETCH(float, octaveValue);
        QFETCH(float, frequency);
        QFETCH(int, band);
        ZuOscillator osc;
        osc.setSampleRate(44100);
        osc.setFine(0.49f); // ((0.49 + 0.01) * 2 - 1) / 12 = 0 octaves
        osc.setOctave(octaveValue);
        osc.setFrequency(base);
        QVERIFY2(std::fabs(osc.frequency() - frequency) <= frequency * 2e-4f,
                 qPrintable(QString::number(osc.frequency())));
        QCOMPARE(osc.band(), band);
        QCOMPARE(osc.increment(), 16384.0 / 44100.0);
        if (frequency < 5000.0f) {
            const double heard = zeroCrossingPitch(render(osc, 44100), 44100);
            QVERIFY2(std::fabs(heard - frequency) < frequency * 2e-3, qPrintable(QString::number(heard)));
        }
    }

    void bandEdges()
    {
        // Each band starts exactly at its edge; the float just below stays in
        // the band beneath.
        float edge = 40.0f;
        for (int band = 1; band <= 9; ++band, edge *= 2.0f) {
            QCOMPARE(ZuOscillator::bandOf(edge), band);
            QCOMPARE(ZuOscillator::bandOf(std::nextafter(edge, 0.0f)), band - 1);
            QCOMPARE(ZuOscillator::bandOf(std::nextafter(edge, 1e9f)), band);
        }
        QCOMPARE(ZuOscillator::bandOf(20000.0f), 9);
        QCOMPARE(ZuOscillator::bandOf(0.0f), 0);
        QCOMPARE(ZuOscillator::bandOf(-50.0f), 0);
        QCOMPARE(ZuOscillator::bandOf(NAN), 0);
        QCOMPARE(ZuOscillator::bandOf(INFINITY), 9);
    }

    void skippedSamplesKeepThePhase_data()
    {
        QTest::addColumn<float>("waveform");
        QTest::newRow("saw") << 0.0f;
        QTest::newRow("pulse with moving width") << 0.34f;
    }

    // A closed mixer channel steps its oscillator without reading it; when
    // the channel opens, the wave must carry on exactly where a read one is.
    void skippedSamplesKeepThePhase()
    {
        QFETCH(float, waveform);
        ZuOscillator read, skipped;
        for (ZuOscillator* osc : {&read, &skipped}) {
            osc->setSampleRate(48000);
            osc->setWaveform(waveform);
            osc->setFrequency(311.1f);
            osc->setPulseWidthModulation(0.6f); // the width ramps for 20 ms
        }
        for (int i = 0; i < 700; ++i) {
            read.tick();
            QCOMPARE(skipped.skip(), 0.0f);
        }
        QCOMPARE(skipped.phase(), read.phase());
        QCOMPARE(skipped.wrapped(), read.wrapped());
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(skipped.tick(), read.tick());
    }

    void fineAndOffsets()
    {
        ZuOscillator osc;
        osc.setFine(0.5f);
        QVERIFY(std::fabs(osc.fine() - 0.02f / 12.0f) < 1e-7f);
        osc.setFrequency(440.0f);
        osc.setOctave(0.5f);
        osc.setTranspose(-1.0f);
        osc.setCoarse(7.0f / 12.0f);
        osc.setModulation(0.5f);
        const float expected = 440.0f * std::pow(2.0f, -1.0f + 7.0f / 12.0f + 0.5f + 0.02f / 12.0f);
        QVERIFY(std::fabs(osc.frequency() - expected) < expected * 2e-4f);
        osc.setOctaves(-2.0f);
        QCOMPARE(osc.octave(), -2);
    }

    void waveformChoice_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("waveform");
        QTest::newRow("0") << 0.0f << 0;
        QTest::newRow("0.34") << 0.34f << 1;
        QTest::newRow("0.99") << 0.99f << 2;
        QTest::newRow("1") << 1.0f << 3;
    }

    void waveformChoice()
    {
        QFETCH(float, value);
        QFETCH(int, waveform);
        ZuOscillator osc;
        osc.setWaveform(value);
        QCOMPARE(osc.waveform(), waveform);
    }

    void wrapsAndSync()
    {
        ZuOscillator osc;
        osc.setSampleRate(44100);
        osc.setFrequency(441.0f);
        osc.setOctave(0.5f);
        int wraps = 0;
        for (int i = 0; i < 44100; ++i) {
            osc.tick();
            QVERIFY(osc.phase() >= 0.0 && osc.phase() < 16384.0);
            if (osc.wrapped()) {
                ++wraps;
                osc.clearWrapped();
            }
        }
        QVERIFY(std::abs(wraps - 441) <= 1);
        osc.resetPhase(0.0);
        QCOMPARE(osc.phase(), 0.0);
        osc.resetPhase(std::nan(""));
        QCOMPARE(osc.phase(), 0.0);
        osc.resetPhase(-4096.0);
        QCOMPARE(osc.phase(), 12288.0);
    }

    void pulseDutyFollowsWidth_data()
    {
        QTest::addColumn<float>("width");
        for (float w : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f})
            QTest::addRow("%g", double(w)) << w;
    }

    // The share of each cycle spent above the pulse's mean is its width.
    void pulseDutyFollowsWidth()
    {
        QFETCH(float, width);
        ZuOscillator osc;
        osc.setSampleRate(44100);
        osc.setWaveform(0.34f);
        osc.setPulseWidth(width);
        osc.setFrequency(100.0f);
        osc.setOctave(0.5f);
        const QVector<float> x = render(osc, 44100);
        double mean = 0.0;
        for (float s : x)
            mean += s;
        mean /= x.size();
        int high = 0;
        for (float s : x)
            high += s > mean ? 1 : 0;
        QVERIFY2(std::fabs(double(high) / x.size() - width) < 0.01, qPrintable(QString::number(double(high) / x.size())));
    }

    void squareIsSawLessShiftedSaw()
    {
        ZuOscillator saw, pulse;
        for (ZuOscillator* o : {&saw, &pulse}) {
            o->setSampleRate(44100);
            o->setFrequency(220.0f);
            o->setOctave(0.5f);
        }
        pulse.setWaveform(0.34f);
        const float* table = ZuWavetables::instance().band(ZuWavetables::Saw, saw.band());
        for (int i = 0; i < 2000; ++i) {
            const float s = saw.tick();
            const float p = pulse.tick();
            const int shifted = (int(saw.phase()) + 8192) & ZuWavetables::kMask;
            QCOMPARE(p, s - table[shifted]);
        }
    }

    // Modulation can push the width past either end; every read stays in the
    // band and the output stays a bounded pulse.
    void pwmExtremesStayInRange_data()
    {
        QTest::addColumn<float>("width");
        QTest::addColumn<float>("modulation");
        QTest::newRow("widest, full up") << 0.993f << 1.0f;
        QTest::newRow("narrow, full down") << 0.007f << -1.0f;
        QTest::newRow("half, beyond") << 0.5f << 2.5f;
        QTest::newRow("absurd") << 0.5f << 1e9f;
    }

    void pwmExtremesStayInRange()
    {
        QFETCH(float, width);
        QFETCH(float, modulation);
        ZuOscillator osc;
        osc.setSampleRate(44100);
        osc.setWaveform(0.34f);
        osc.setPulseWidth(width);
        osc.setFrequency(3000.0f);
        osc.setOctave(0.5f);
        for (int i = 0; i < 20000; ++i) {
            osc.setPulseWidthModulation(modulation * std::sin(i * 0.001f));
            const float y = osc.tick();
            QVERIFY(std::isfinite(y));
            QVERIFY(std::fabs(y) <= 2.0f);
        }
    }

    void nonFinitePitchStaysInRange()
    {
        ZuOscillator osc;
        osc.setFrequency(std::nanf(""));
        QCOMPARE(osc.frequency(), 20.0f);
        osc.setFrequency(440.0f);
        osc.setModulation(INFINITY);
        QCOMPARE(osc.frequency(), 20000.0f);
        osc.setModulation(std::nanf(""));
        QVERIFY(osc.frequency() >= 20.0f && osc.frequency() <= 20000.0f);
        for (int i = 0; i < 1000; ++i)
            QVERIFY(std::isfinite(osc.tick()));
    }
};

KORVO_TEST_MAIN(TestZuOscillator)
#include "tst_zuoscillator.moc"
