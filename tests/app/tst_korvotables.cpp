#include "KorvoTables.h"
#include "KorvoTest.h"
#include "ZuLFOTables.h"
#include "ZuWavetables.h"

#include <cstring>
#include <vector>

// The program plays from tables the build summed: they must be the tables
// the code sums now, bit for bit, or every patch would sound a little off
// from what the engine's recorded output holds.
class TestKorvoTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before anything builds the tables of this process.
        QVERIFY(useBuiltTables());
    }

    void builtTablesAreTheSummedOnes_data()
    {
        QTest::addColumn<QString>("tables");
        QTest::newRow("LFO") << "lfo";
        QTest::newRow("oscillator") << "wave";
    }

    void builtTablesAreTheSummedOnes()
    {
        QFETCH(QString, tables);
        const bool lfo = tables == "lfo";
        std::vector<float> summed(size_t(lfo ? ZuLFOTables::kValues : ZuWavetables::kValues));
        if (lfo)
            ZuLFOTables::compute(summed.data());
        else
            ZuWavetables::compute(summed.data());
        const float* held = lfo ? ZuLFOTables::instance().table(0) : ZuWavetables::instance().band(0, 0);
        const size_t count = summed.size();
        size_t first = count;
        for (size_t i = 0; i < count && first == count; ++i) {
            if (std::memcmp(&held[i], &summed[i], sizeof(float)) != 0)
                first = i;
        }
        if (first != count)
            QFAIL(qPrintable(QString("value %1 differs: %2, summed %3").arg(first).arg(held[first]).arg(summed[first])));
    }
};

KORVO_TEST_MAIN(TestKorvoTables)
#include "tst_korvotables.moc"
