#include "KorvoTest.h"
#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

class TestZuExp2Table : public QObject
{
    Q_OBJECT

private slots:
    void entriesRiseBelowTwoTo23()
    {
        ZuExp2Table table(12);
        QCOMPARE(table.size(), 4096);
        for (int i = 0; i < table.size(); ++i) {
            QVERIFY(table.entry(i) < (1 << 23));
            if (i > 0)
                QVERIFY2(table.entry(i) > table.entry(i - 1), qPrintable(QString::number(i)));
        }
    }

    void lookup_data()
    {
        QTest::addColumn<float>("y");
        for (float y : {0.0f, 1.0f, -1.0f, 0.5f, 3.25f, -7.75f, 12.0f, -20.3f, 100.0f})
            QTest::newRow(qPrintable(QString::number(y))) << y;
    }

    void lookup()
    {
        QFETCH(float, y);
        ZuExp2Table table(12);
        const double exact = std::exp2(double(y));
        QVERIFY2(std::abs(table.exp2(y) / exact - 1.0) < 1.0 / 5000.0,
                 qPrintable(QString("%1 vs %2").arg(table.exp2(y)).arg(exact)));
    }

    void outOfRangeStaysFinite()
    {
        ZuExp2Table table(12);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (float y : {nan, inf, -inf, 1e9f, -1e9f}) {
            const float v = table.exp2(y);
            QVERIFY(std::isfinite(v));
            QVERIFY(v > 0.0f);
        }
    }

    // The voice lanes keep a frequency while the key of its power stands.
    void equalKeysGiveEqualPowers()
    {
        ZuExp2Table table(12);
        const auto bits = [](float v) {
            uint32_t u;
            std::memcpy(&u, &v, sizeof u);
            return u;
        };
        std::vector<float> ys;
        for (int i = -3 * 65536; i <= 3 * 65536; ++i) // steps far below a key's width
            ys.push_back(float(i) / 65536.0f);
        for (float y : {-1e9f, -200.0f, -126.5f, -126.0f, -125.99f, 126.99f, 127.0f, 127.5f, 1e9f})
            ys.push_back(y);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (float y : {nan, -inf, inf})
            ys.push_back(y);
        int keys = 0;
        for (size_t i = 0; i < ys.size(); ++i) {
            for (size_t j : {i > 0 ? i - 1 : i, ys.size() - 1, ys.size() - 2, ys.size() - 3}) {
                if (table.key(ys[i]) != table.key(ys[j]))
                    continue;
                QVERIFY2(bits(table.exp2(ys[i])) == bits(table.exp2(ys[j])),
                         qPrintable(QString("%1 and %2").arg(ys[i]).arg(ys[j])));
            }
            keys += i > 0 && table.key(ys[i]) != table.key(ys[i - 1]);
        }
        QVERIFY(keys > 6 * 4096 - 10); // a key for every step of the table
    }

    void generatorDefaults()
    {
        ZuAudioGenerator g;
        float l = 1.0f, r = 1.0f;
        g.tickStereo(&l, &r);
        QCOMPARE(l, 0.0f);
        QCOMPARE(r, 0.0f);
        QCOMPARE(g.tick(), 0.0f);
        g.setSampleRate(44100);
        QCOMPARE(g.msToSamples(100), 4410);
        g.setSampleRate(48000);
        QCOMPARE(g.msToSamples(100), 4800);
    }
};

KORVO_TEST_MAIN(TestZuExp2Table)
#include "tst_zuexp2table.moc"
