#include "JackListener.h"
#include "KorvoTest.h"

#include <cmath>

// What a loaded non-real-time server does to a steady tone: cycles repeated
// or dropped as silence, every few cycles. The heard pitch stays the tone's.
class TestHeardPitch : public QObject
{
    Q_OBJECT

private slots:
    void throughDroppedCycles_data()
    {
        QTest::addColumn<int>("every");
        QTest::addColumn<bool>("silence");
        QTest::newRow("clean") << 0 << false;
        QTest::newRow("every 5th cycle repeated") << 5 << false;
        QTest::newRow("every 3rd cycle repeated") << 3 << false;
        QTest::newRow("every 4th cycle silent") << 4 << true;
    }
    void throughDroppedCycles()
    {
        QFETCH(int, every);
        QFETCH(bool, silence);
        constexpr int kRate = 44100;
        constexpr int kCycle = 256;
        constexpr double kPitch = 220.337;
        QVector<float> heard;
        QVector<float> cycle(kCycle);
        long long played = 0;
        for (int n = 0; heard.size() < kRate; ++n) {
            const bool glitch = every > 0 && n % every == every - 1;
            if (!glitch || silence) {
                // A saw through a gentle low-pass, as the default patch sounds.
                for (int i = 0; i < kCycle; ++i, ++played) {
                    const double phase = std::fmod(kPitch * double(played) / kRate, 1.0);
                    cycle[i] = float(0.6 * std::sin(2.0 * M_PI * phase) + 0.2 * std::sin(4.0 * M_PI * phase));
                }
            }
            if (glitch && silence)
                heard += QVector<float>(kCycle, 0.0f);
            else
                heard += cycle;
        }
        const double pitch = heardPitch(heard, kRate);
        QVERIFY2(std::fabs(pitch - kPitch) < 0.3, qPrintable(QString::number(pitch, 'f', 3)));
    }
};

KORVO_TEST_MAIN(TestHeardPitch)
#include "tst_heardpitch.moc"
