#include "KorvoTest.h"
#include "ZuFilter.h"
#include "ZuNoise.h"
#include "ZuSaturator.h"

#include <cmath>

namespace {

// The difference equations written out once more, independently of the
// filter, for a fixed coefficient (no exponent, key factor 1).
struct Reference
{
    double low = 0, band = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;

    double process(int mode, double x, double g, double q)
    {
        if (mode == 0) {
            const double c = 6.0 * q + 0.001;
            const double u = saturate(x - s4 * c);
            s1 += (u - s1) * g;
            s2 += (s1 - s2) * g;
            s3 += (s2 - s3) * g;
            s4 += (s3 - s4) * g;
            return (c / 2.0 + 1.0) * s4;
        }
        const double c = 2.0 - 2.0 * std::min(1.0, std::log10(q + 0.1) + 1.0) + 0.05;
        const double l = band * g + low;
        low = l;
        const double h = saturate(x - l - band * c);
        const double b = h * g + band;
        band = b;
        switch (mode) {
        case 1: return l;
        case 2: return b;
        case 3: return h;
        default: return l + h;
        }
    }
};

} // namespace

class TestZuFilter : public QObject
{
    Q_OBJECT

private slots:
    void coefficientRange()
    {
        ZuFilter f;
        f.setSampleRate(44100);
        QCOMPARE(f.minimumCoefficient(), 8.0 / 22050);
        QCOMPARE(f.maximumCoefficient(), 16000.0 / 22050);
        f.setCutoff(1.0);
        QCOMPARE(f.coefficient(), f.maximumCoefficient());
        f.setCutoff(0.0);
        QCOMPARE(f.coefficient(), f.minimumCoefficient());
        f.setCutoff(0.25);
        f.setKeyFactor(2.0);
        QVERIFY(std::fabs(f.coefficient() - (0.5 * (16000.0 - 8.0) / 22050 + 8.0 / 22050)) < 1e-4);
        f.setKeyFactor(1.0);
        f.setExponent(1.0);
        QVERIFY(std::fabs(f.coefficient() - (0.5 * (16000.0 - 8.0) / 22050 + 8.0 / 22050)) < 1e-4);
        // The exponent's factor follows every change, back to none at 0.
        f.setExponent(std::nan(""));
        f.setExponent(0.0);
        QVERIFY(std::fabs(f.coefficient() - (0.25 * (16000.0 - 8.0) / 22050 + 8.0 / 22050)) < 1e-4);
        f.setCutoffModulation(std::nan(""));
        QCOMPARE(f.coefficient(), f.minimumCoefficient());
    }

    void goldenSamples_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("cutoff");
        QTest::addColumn<double>("resonance");
        for (int mode = 0; mode <= 4; ++mode)
            for (double q : {0.0, 0.5, 1.0})
                QTest::addRow("mode %d q %g", mode, q) << mode << 0.3 << q;
    }

    void goldenSamples()
    {
        QFETCH(int, mode);
        QFETCH(double, cutoff);
        QFETCH(double, resonance);
        ZuFilter f;
        f.setSampleRate(44100);
        f.setMode(mode);
        f.setCutoff(cutoff);
        f.setResonance(resonance * 0.5);
        f.setResonanceModulation(resonance * 0.5);
        // The coefficient itself (through the exponent table) is checked above.
        const double g = f.coefficient();
        QVERIFY(std::fabs(g - (cutoff * f.maximumCoefficient() + (1.0 - cutoff) * f.minimumCoefficient())) < 1e-4);
        Reference ref;
        ZuNoise noise;
        for (int i = 0; i < 2000; ++i) {
            const double x = i == 0 ? 1.0 : 0.3 * noise.tick();
            const double expected = ref.process(mode, x, g, resonance);
            const double y = f.process(x);
            QVERIFY2(std::fabs(y - expected) <= 1e-12 * std::max(1.0, std::fabs(expected)),
                     qPrintable(QString("sample %1: %2 vs %3").arg(i).arg(y).arg(expected)));
        }
    }

    void modeFromParameter()
    {
        ZuFilter f;
        f.setMode(int(4 * 0.99f));
        QCOMPARE(f.mode(), 3);
        f.setMode(int(4 * 1.0f));
        QCOMPARE(f.mode(), int(ZuFilter::Notch));
    }

    // Low-pass keeps a low tone and removes a high one; high-pass the other
    // way. A coefficient g places the corner near g * rate / (2 pi).
    void responseShapes()
    {
        auto gainAt = [](int mode, double hz) {
            ZuFilter f;
            f.setSampleRate(44100);
            f.setMode(mode);
            f.setCutoff((1000.0 - 8.0) / (16000.0 - 8.0)); // g = 0.045: about 320 Hz
            double peak = 0.0;
            for (int i = 0; i < 44100; ++i) {
                const double y = f.process(0.1 * std::sin(2.0 * M_PI * hz * i / 44100.0));
                if (i > 22050)
                    peak = std::max(peak, std::fabs(y));
            }
            return peak / 0.1;
        };
        QVERIFY(gainAt(ZuFilter::LowPass, 20) > 0.9);
        QVERIFY(gainAt(ZuFilter::LowPass, 12000) < 0.01);
        QVERIFY(gainAt(ZuFilter::HighPass, 20) < 0.01);
        QVERIFY(gainAt(ZuFilter::HighPass, 12000) > 0.9);
        QVERIFY(gainAt(ZuFilter::Ladder, 20) > 0.9);
        QVERIFY(gainAt(ZuFilter::Ladder, 12000) < 0.001);
        QVERIFY(gainAt(ZuFilter::BandPass, 320) > 10 * gainAt(ZuFilter::BandPass, 12000));
        QVERIFY(gainAt(ZuFilter::Notch, 320) < 0.5 * gainAt(ZuFilter::Notch, 20));
    }

    void stableEverywhere_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("cutoff");
        QTest::addColumn<double>("resonance");
        QTest::addColumn<int>("rate");
        for (int mode = 0; mode <= 4; ++mode)
            for (double c : {0.0, 0.5, 1.0})
                for (double q : {0.0, 0.9, 1.0})
                    QTest::addRow("mode %d cutoff %g q %g", mode, c, q) << mode << c << q << 44100;
        QTest::newRow("ladder 48 kHz") << 0 << 1.0 << 1.0 << 48000;
        QTest::newRow("low-pass 96 kHz") << 1 << 1.0 << 1.0 << 96000;
    }

    // Ten seconds of loud noise with impulses: always finite and bounded.
    void stableEverywhere()
    {
        QFETCH(int, mode);
        QFETCH(double, cutoff);
        QFETCH(double, resonance);
        QFETCH(int, rate);
        ZuFilter f;
        f.setSampleRate(rate);
        f.setMode(mode);
        f.setCutoff(cutoff);
        f.setResonance(resonance);
        ZuNoise noise;
        double peak = 0.0;
        for (int i = 0; i < rate * 10; ++i) {
            const double x = (i % 20000 == 0) ? 50.0 : noise.tick();
            const double y = f.process(x);
            QVERIFY(std::isfinite(y));
            peak = std::max(peak, std::fabs(y));
        }
        QVERIFY2(peak < 200.0, qPrintable(QString::number(peak)));
    }

    // At full resonance the ladder rings on after its input stops, at a level
    // the saturation holds.
    void ladderSelfOscillatesBounded()
    {
        ZuFilter f;
        f.setSampleRate(44100);
        f.setMode(ZuFilter::Ladder);
        f.setCutoff(0.1);
        f.setResonance(1.0);
        f.process(1.0);
        double lateRms = 0.0, peak = 0.0;
        for (int i = 0; i < 44100 * 10; ++i) {
            const double y = f.process(0.0);
            peak = std::max(peak, std::fabs(y));
            if (i >= 44100 * 9)
                lateRms += y * y;
        }
        lateRms = std::sqrt(lateRms / 44100);
        QVERIFY2(lateRms > 0.1, qPrintable(QString::number(lateRms)));
        QVERIFY2(peak < 20.0, qPrintable(QString::number(peak)));
    }

    void switchingModesKeepsStates()
    {
        ZuFilter a, b;
        for (ZuFilter* f : {&a, &b}) {
            f->setSampleRate(44100);
            f->setCutoff(0.2);
            f->setMode(ZuFilter::Ladder);
        }
        for (int i = 0; i < 100; ++i) {
            a.process(1.0);
            b.process(1.0);
        }
        b.setMode(ZuFilter::LowPass);
        for (int i = 0; i < 100; ++i)
            b.process(0.5);
        b.setMode(ZuFilter::Ladder);
        QCOMPARE(b.process(1.0), a.process(1.0));
    }
};

KORVO_TEST_MAIN(TestZuFilter)
#include "tst_zufilter.moc"
