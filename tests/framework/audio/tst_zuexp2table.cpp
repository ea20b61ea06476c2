#include "KorvoTest.h"
#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"

#include <cmath>
#include <limits>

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
