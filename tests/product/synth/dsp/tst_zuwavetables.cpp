#include "AudioMeasures.h"
#include "KorvoTest.h"
#include "ZuLFOTables.h"
#include "ZuWavetables.h"

#include <cmath>
#include <complex>
#include <vector>

namespace {


// Amplitude of each harmonic 0 .. N/2 of one table band.
std::vector<double> spectrum(const float* table)
{
    const int n = ZuWavetables::kSize;
    std::vector<std::complex<double>> a(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        a[size_t(i)] = table[i];
    fft(a);
    std::vector<double> amp(size_t(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
        amp[size_t(k)] = 2.0 * std::abs(a[size_t(k)]) / n;
    return amp;
}

} // namespace

class TestZuWavetables : public QObject
{
    Q_OBJECT

private slots:
    void harmonicCounts()
    {
        const int expected[ZuWavetables::kBands] = {735, 367, 183, 91, 45, 22, 11, 5, 2, 1};
        for (int b = 0; b < ZuWavetables::kBands; ++b)
            QCOMPARE(ZuWavetables::harmonics(b), expected[b]);
    }

    void bandsHoldExactlyTheirHarmonics_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("band");
        for (int b = 0; b < ZuWavetables::kBands; ++b) {
            QTest::addRow("saw band %d", b) << int(ZuWavetables::Saw) << b;
            QTest::addRow("triangle band %d", b) << int(ZuWavetables::Triangle) << b;
        }
    }

    // Saw: every harmonic k <= K at 1/k of the first; triangle: odd k at
    // 1/k^2; nothing at all above K, so no band can alias where it is used.
    void bandsHoldExactlyTheirHarmonics()
    {
        QFETCH(int, set);
        QFETCH(int, band);
        const std::vector<double> amp = spectrum(ZuWavetables::instance().band(set, band));
        const int top = ZuWavetables::harmonics(band);
        const double fundamental = amp[1];
        QVERIFY(fundamental > 0.1);
        QVERIFY2(amp[0] < 1e-6, "no DC");
        for (int k = 1; k <= top; ++k) {
            double expected;
            if (set == ZuWavetables::Saw)
                expected = fundamental / k;
            else
                expected = (k & 1) ? fundamental / (double(k) * k) : 0.0;
            QVERIFY2(std::fabs(amp[size_t(k)] - expected) < 2e-6,
                     qPrintable(QString("harmonic %1: %2, expected %3").arg(k).arg(amp[size_t(k)]).arg(expected)));
        }
        double above = 0.0;
        for (size_t k = size_t(top) + 1; k < amp.size(); ++k)
            above = std::max(above, amp[k]);
        QVERIFY2(above < 2e-6, qPrintable(QString("harmonic above %1 at %2").arg(top).arg(above)));
    }

    void shapesAndScaling()
    {
        const ZuWavetables& t = ZuWavetables::instance();
        for (int b = 0; b < ZuWavetables::kBands; ++b) {
            const float* saw = t.band(ZuWavetables::Saw, b);
            const float* tri = t.band(ZuWavetables::Triangle, b);
            const float* sine = t.band(ZuWavetables::Sine, b);
            float peak = 0.0f;
            for (int i = 0; i < ZuWavetables::kSize; ++i)
                peak = std::max(peak, std::fabs(saw[i]));
            QCOMPARE(peak, 1.0f);
            QCOMPARE(tri[0], 1.0f);
            // A rising ramp: low just after the jump at phase 0, high just before.
            QVERIFY(saw[ZuWavetables::kSize / 4] < 0.0f);
            QVERIFY(saw[3 * ZuWavetables::kSize / 4] > 0.0f);
            QCOMPARE(sine[ZuWavetables::kSize / 4], 1.0f);
        }
        // The top band is a single harmonic: the saw is -sin.
        const float* top = t.band(ZuWavetables::Saw, 9);
        QCOMPARE(top[ZuWavetables::kSize / 4], -1.0f);
        QVERIFY(std::fabs(top[1000] + float(std::sin(2.0 * M_PI * 1000 / ZuWavetables::kSize))) < 1e-6f);
    }

    // Spot checks of the LFO tables against the direct sums at a few phases.
    void lfoTablesMatchTheirSums_data()
    {
        QTest::addColumn<int>("index");
        for (int i : {0, 1, 777, 55125, 110249, 110250, 200001, 220500, 220501, 330750, 440999})
            QTest::addRow("%d", i) << i;
    }

    void lfoTablesMatchTheirSums()
    {
        QFETCH(int, index);
        const ZuLFOTables& t = ZuLFOTables::instance();
        const double theta = 2.0 * M_PI * index / ZuLFOTables::kSize;
        const double triangleAtZero = lfoSum(0.0, 2, 2, true);
        QVERIFY(std::fabs(t.table(ZuLFOTables::Sine)[index] - std::sin(theta)) < 1e-7);
        QVERIFY(std::fabs(t.table(ZuLFOTables::Square)[index] - lfoSum(theta, 2, 1, false) / peakOf(2)) < 1e-6);
        QVERIFY(std::fabs(t.table(ZuLFOTables::Saw)[index] + lfoSum(theta, 1, 1, false) / peakOf(1)) < 1e-6);
        QVERIFY(std::fabs(t.table(ZuLFOTables::Triangle)[index] - lfoSum(theta, 2, 2, true) / triangleAtZero) < 1e-6);
    }

private:
    // sum over k = 1, 1 + step, ... <= 689 of f(k theta) / k^power.
    static double lfoSum(double theta, int step, int power, bool cosine)
    {
        double s = 0.0;
        for (int k = 1; k <= ZuLFOTables::kHarmonics; k += step)
            s += (cosine ? std::cos(k * theta) : std::sin(k * theta)) / std::pow(double(k), power);
        return s;
    }

    // The peak of a sine series sits just after phase 0 (the Gibbs overshoot).
    static double peakOf(int step)
    {
        static double peaks[3] = {0.0, 0.0, 0.0};
        if (peaks[step] == 0.0)
            for (int i = 1; i < 1000; ++i)
                peaks[step] = std::max(peaks[step], lfoSum(2.0 * M_PI * i / ZuLFOTables::kSize, step, 1, false));
        return peaks[step];
    }
};

KORVO_TEST_MAIN(TestZuWavetables)
#include "tst_zuwavetables.moc"
