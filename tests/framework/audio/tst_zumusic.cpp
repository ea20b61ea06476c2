#include "KorvoTest.h"
#include "ZuMusic.h"
#include "ZuNoise.h"

class TestZuMusic : public QObject
{
    Q_OBJECT

private slots:
    void noteFrequency_data()
    {
        QTest::addColumn<int>("note");
        QTest::addColumn<float>("hz");
        QTest::newRow("A4") << 69 << 440.0f;
        QTest::newRow("lowest") << 0 << 8.175799f;
        QTest::newRow("middle C") << 60 << 261.625565f;
        // Published 1.4 mHz above equal temperament (12543.853951).
        QTest::newRow("highest") << 127 << 12543.855333f;
    }

    void noteFrequency()
    {
        // Exactly the published values: a fuzzy compare lets a note 1 mHz
        // off through at the top of the range.
        QFETCH(int, note);
        QFETCH(float, hz);
        const float got = noteToFrequency(note);
        QVERIFY2(got == hz, qPrintable(QString::number(double(got), 'f', 6)));
    }

    void frequencyNote()
    {
        QCOMPARE(frequencyToNote(440.0f), 69.0f);
        QCOMPARE(frequencyToNote(880.0f), 81.0f);
        QVERIFY(qAbs(frequencyToNote(261.625565f) - 60.0f) < 1e-4f);
    }

    void names()
    {
        QCOMPARE(QString(noteName(0)), QString("C"));
        QCOMPARE(QString(noteName(1)), QString("C#"));
        QCOMPARE(QString(noteName(11)), QString("B"));
    }

    void divisions()
    {
        QCOMPARE(tempoDivision(13), 0.25f);
        QCOMPARE(tempoDivision(2), 0.020625f);
        QCOMPARE(tempoDivision(17), 0.66f);
        QCOMPARE(tempoDivision(20), 2.0f);
        QCOMPARE(tempoDivisionLong(21), 4.0f);
        QCOMPARE(tempoDivisionLong(22), 8.0f);
        // A quarter note lasts half a second at 120 BPM.
        QCOMPARE(tempoDivision(13) * 4.0f * 60.0f / 120.0f, 0.5f);
    }

    void noiseIsRepeatableAndBounded()
    {
        ZuNoise a, b;
        for (int i = 0; i < 100000; ++i) {
            const float x = a.tick();
            QCOMPARE(b.tick(), x);
            QVERIFY(x >= -1.0f && x <= 1.0f);
        }
        // The first samples follow from the fixed start state.
        ZuNoise c;
        double s = 1900.0 / 99.0;
        for (int i = 0; i < 4; ++i) {
            const double q = (s + 19.0) * (s + 19.0);
            s = (s - q) * 0.5 + q;
            s = (s - double(int(s))) * 2.0 - 1.0;
            QCOMPARE(c.tick(), float(s));
        }
    }
};

KORVO_TEST_MAIN(TestZuMusic)
#include "tst_zumusic.moc"
