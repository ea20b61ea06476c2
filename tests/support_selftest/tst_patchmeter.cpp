#include "KorvoTest.h"
#include "PatchMeter.h"

#include <QJsonArray>

#include <cmath>
#include <random>
#include <limits>

namespace {

using Segments = QVector<QPair<double, double>>;

// Interleaved stereo: the same sine in both channels, in segments of
// (seconds, peak level in dBFS).
QVector<float> sineSegments(double hz, const Segments& segments)
{
    QVector<float> out;
    long i = 0;
    for (const auto& segment : segments) {
        const double amplitude = std::pow(10.0, segment.second / 20.0);
        const long frames = long(segment.first * PatchMeter::kRate);
        for (long n = 0; n < frames; ++n, ++i) {
            const float s = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / PatchMeter::kRate));
            out << s << s;
        }
    }
    return out;
}

} // namespace

class TestPatchMeter : public QObject
{
    Q_OBJECT

private slots:
    // Reference signals of the loudness standard's test set (shortened):
    // a stereo 1 kHz sine reads its own peak level, a quiet lead-in and
    // tail fall under the relative gate, low frequencies count less.
    void integratedLoudness_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<Segments>("segments");
        QTest::addColumn<double>("lufs");
        QTest::addColumn<double>("tolerance");
        using S = Segments;
        QTest::newRow("-23 dBFS") << 1000.0 << S{{3.0, -23.0}} << -23.0 << 0.1;
        QTest::newRow("-33 dBFS") << 1000.0 << S{{3.0, -33.0}} << -33.0 << 0.1;
        QTest::newRow("gated lead-in and tail") << 1000.0 << S{{2.0, -36.0}, {12.0, -23.0}, {2.0, -36.0}} << -23.0
                                                << 0.1;
        QTest::newRow("under the absolute gate") << 1000.0 << S{{3.0, -75.0}} << -100.0 << 0.0;
        QTest::newRow("25 Hz weighs less") << 25.0 << S{{3.0, -23.0}} << -23.0 - 11.0 << 2.0;
    }

    void integratedLoudness()
    {
        QFETCH(double, hz);
        QFETCH(Segments, segments);
        QFETCH(double, lufs);
        QFETCH(double, tolerance);
        const double measured = PatchMeter::integratedLoudness(sineSegments(hz, segments));
        QVERIFY2(std::abs(measured - lufs) <= tolerance, qPrintable(QString("%1 LUFS").arg(measured)));
    }

    // Between its samples a signal may stand higher than at any of them:
    // a sine at a quarter of the rate, sampled 45 degrees off its crests,
    // reads 3 dB under its peak sample by sample.
    void truePeakReadsBetweenTheSamples_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("peak");
        QTest::addColumn<double>("tolerance");
        const double half = 20.0 * std::log10(0.5);
        QTest::newRow("crests between the samples") << PatchMeter::kRate / 4.0 << M_PI / 4.0 << half << 0.2;
        QTest::newRow("crests on the samples") << PatchMeter::kRate / 4.0 << M_PI / 2.0 << half << 0.01;
        QTest::newRow("997 Hz") << 997.0 << 0.3 << half << 0.01;
        QTest::newRow("15 kHz") << 15000.0 << 1.0 << half << 0.3;
    }

    void truePeakReadsBetweenTheSamples()
    {
        QFETCH(double, hz);
        QFETCH(double, phase);
        QFETCH(double, peak);
        QFETCH(double, tolerance);
        QVector<float> stereo;
        double samplePeak = 0.0;
        for (int i = 0; i < PatchMeter::kRate / 10; ++i) {
            const float s = float(0.5 * std::sin(2.0 * M_PI * hz * i / PatchMeter::kRate + phase));
            stereo << s << -s;
            samplePeak = std::max(samplePeak, std::abs(double(s)));
        }
        bool finite = true;
        const double measured = PatchMeter::truePeak(stereo, &finite);
        QVERIFY(finite);
        QVERIFY2(std::abs(measured - peak) <= tolerance,
                 qPrintable(QString("%1 dBFS, sample peak %2 dBFS").arg(measured).arg(20.0 * std::log10(samplePeak))));
        stereo[7] = std::numeric_limits<float>::quiet_NaN();
        PatchMeter::truePeak(stereo, &finite);
        QVERIFY(!finite);
    }

    // Passing over the windows that cannot pass the peak so far changes
    // nothing: the peak is the one every interpolated point gives.
    void truePeakSkipsOnlyWhatCannotCount_data()
    {
        QTest::addColumn<QVector<float>>("stereo");
        QVector<float> sine, impulses, noise;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-0.8f, 0.8f);
        for (int i = 0; i < PatchMeter::kRate / 5; ++i) {
            const float s = float(0.7 * std::sin(2.0 * M_PI * 10800.0 * i / PatchMeter::kRate + M_PI / 4.0));
            sine << s << 0.5f * s;
            const float pulse = i % 441 == 0 ? (i % 882 == 0 ? 0.9f : -0.6f) : 0.0f;
            impulses << pulse << -pulse;
            // Noise that swells, so the peak keeps rising through the render.
            const float swell = float(i) / (PatchMeter::kRate / 5);
            noise << swell * uniform(random) << swell * uniform(random);
        }
        QTest::newRow("sine near a quarter of the rate, 45 degrees off") << sine;
        QTest::newRow("impulse train") << impulses;
        QTest::newRow("swelling noise") << noise;
    }

    void truePeakSkipsOnlyWhatCannotCount()
    {
        QFETCH(QVector<float>, stereo);
        const PatchMeter::Taps& taps = PatchMeter::truePeakTaps();
        const int frames = stereo.size() / 2;
        double peak = 0.0;
        for (int c = 0; c < 2; ++c) {
            for (int n = 0; n < frames; ++n) {
                peak = std::max(peak, std::abs(double(stereo[2 * n + c])));
                for (const auto& point : taps) {
                    double y = 0.0;
                    for (int j = 0; j < PatchMeter::kTruePeakTaps; ++j) {
                        const int at = std::clamp(n - PatchMeter::kTruePeakBefore + j, 0, frames - 1);
                        y += point[size_t(j)] * stereo[2 * at + c];
                    }
                    peak = std::max(peak, std::abs(y));
                }
            }
        }
        QCOMPARE(PatchMeter::truePeak(stereo), 20.0 * std::log10(peak));
    }

    // The measures of a rendered patch: a plain saw heard at its level, its
    // fingerprint shared by its own copy and not by a darker one.
    void measuresARenderedPatch()
    {
        auto saw = [](double cutoff) {
            return QJsonObject{{"name", "Test"},
                               {"parameters", QJsonObject{{"29", cutoff}, {"108", 0.5}}},
                               {"tags", QJsonArray{}}};
        };
        const PatchMeasurement bright = PatchMeter::measure(saw(1.0));
        QVERIFY(bright.finite);
        QVERIFY2(bright.loudness > -40.0 && bright.loudness < -3.0, qPrintable(QString::number(bright.loudness)));
        QVERIFY(bright.peak() < 0.0 && bright.peak() > bright.loudness);
        QVERIFY2(bright.step < 6.0, qPrintable(QString::number(bright.step)));
        QCOMPARE(bright.distanceTo(PatchMeter::measure(saw(1.0))), 0.0);

        const PatchMeasurement dark = PatchMeter::measure(saw(0.3));
        QVERIFY(dark.centroid < bright.centroid / 2);
        QVERIFY(dark.distanceTo(bright) > 3.0);
    }

    // The full chords: eight voices peak well over three, velocity 127 over
    // 100 where the amplifier follows velocity (by 127/100 in level) and not
    // where it does not; a slow swell is heard at the level it rises to.
    void measuresFullChordsAndSwells()
    {
        auto saw = [](const QJsonObject& extra) {
            QJsonObject parameters{{"29", 0.6}, {"47", 1.0}, {"108", 0.5}, {"109", 0.4}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                parameters.insert(it.key(), it.value());
            return QJsonObject{{"name", "Test"}, {"parameters", parameters}, {"tags", QJsonArray{}}};
        };
        const PatchMeasurement plain = PatchMeter::measure(saw({}));
        QVERIFY(plain.finite);
        QVERIFY2(plain.peakFull > plain.peakChord + 4.0, qPrintable(QString("%1 %2").arg(plain.peakFull).arg(plain.peakChord)));
        QVERIFY2(std::abs(plain.peakFullHard - plain.peakFull) < 0.1, qPrintable(QString::number(plain.peakFullHard)));
        QCOMPARE(plain.peak(), plain.peakFull);

        const PatchMeasurement dynamic = PatchMeter::measure(saw({{"44", 1.0}}));
        const double louder = dynamic.peakFullHard - dynamic.peakFull;
        QVERIFY2(louder > 1.5 && louder < 2.5, qPrintable(QString::number(louder)));

        // Nine seconds to rise: at 2 s it is still 6 dB under its level.
        const PatchMeasurement swell = PatchMeter::measure(saw({{"45", 0.7}}));
        QVERIFY2(std::abs(swell.loudness - plain.loudness) < 2.0,
                 qPrintable(QString("%1 against %2 LUFS").arg(swell.loudness).arg(plain.loudness)));
    }
};

KORVO_TEST_MAIN(TestPatchMeter)
#include "tst_patchmeter.moc"
