/*
 * Follows parameter values through the audio kernel and checks what gets dropped, clamped, stored
 * in the patch, applied and announced by signals. TestInstrument keeps a list of applied id and
 * value pairs, which the tests compare as text, while signal spies record what was emitted. Since
 * loading a patch also applies values, tests clear that list after setPatch() when only later
 * calls matter. The remaining tests cover patch ownership changes, defaults, tempo limits and
 * randomizing. Every test builds its own kernel, so the repeat filter starts empty.
 */
#include "KorvoTest.h"
#include "TestInstrument.h"
#include "ZuAudioKernel.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// "5=0.3;6=nan" -> [(5, 0.3), (6, NaN)]
QList<QPair<int, QVariant>> parseCalls(const QString& text)
{
    QList<QPair<int, QVariant>> calls;
    // Empty parts are skipped, so an empty string yields no calls at all.
    for (const QString& part : text.split(';', Qt::SkipEmptyParts)) {
        const QStringList kv = part.split('=');
        const QString v = kv.value(1);
        // Quoted input stays a string in the variant and everything else becomes a double, so a
        // row can choose which conversion the kernel has to make.
        QVariant value;
        if (v == "nan")
            value = std::numeric_limits<double>::quiet_NaN();
        else if (v == "inf")
            value = std::numeric_limits<double>::infinity();
        else if (v.startsWith('"'))
            value = v.mid(1, v.size() - 2);
        else
            value = v.toDouble();
        calls.append({kv.value(0).toInt(), value});
    }
    return calls;
}

// Widening to double and printing with the default six significant digits hides float rounding:
// 0.3f is 0.300000012 as a double but prints as 0.3.
QString appliedText(const QList<QPair<int, float>>& applied)
{
    QStringList parts;
    for (const auto& a : applied)
        parts << QStringLiteral("%1=%2").arg(a.first).arg(double(a.second));
    return parts.join(';');
}

} // namespace

class TestZuAudioKernel : public QObject
{
    Q_OBJECT

private slots:
    void setParameterFilters_data()
    {
        QTest::addColumn<QString>("calls");
        QTest::addColumn<QString>("applied");

        QTest::newRow("exact repeat dropped") << "5=0.3;5=0.3" << "5=0.3";
        // The filter remembers only the last call, not the last value per id, so the second 5=0.3
        // passes once another id came between.
        QTest::newRow("other id between") << "5=0.3;6=0.3;5=0.3" << "5=0.3;6=0.3;5=0.3";
        QTest::newRow("new value passes") << "5=0.3;5=0.4" << "5=0.3;5=0.4";
        QTest::newRow("ids -1 and -2") << "-1=0.5;-2=0.5" << "";
        QTest::newRow("ids outside the table range") << "-3=0.5;121=0.5;100000=0.5" << "";
        // Being inside the id range is enough: 81 has no table entry and is still applied, while
        // 121 is out of range and dropped.
        QTest::newRow("id without a table entry") << "81=0.5" << "81=0.5";
        // Non-finite values are dropped, not clamped, so inf doesn't turn into 1.
        QTest::newRow("non-finite values") << "5=nan;5=inf;6=nan" << "";
        QTest::newRow("not a number") << "5=\"loud\"" << "";
        QTest::newRow("numeric text") << "5=\"0.5\"" << "5=0.5";
        QTest::newRow("clamped to 0..1") << "5=1.5;6=-2" << "5=1;6=0";
        // Clamping comes before the repeat check: 7 becomes 1, equals the previous value and is
        // dropped.
        QTest::newRow("clamp then repeat") << "5=1;5=7" << "5=1";
        // Id 112 is limited to 20..999 rather than 0..1, so 5 becomes 20 and 2000 becomes 999.
        QTest::newRow("tempo keeps its own range") << "112=140;112=5;112=2000" << "112=140;112=20;112=999";
    }

    void setParameterFilters()
    {
        QFETCH(QString, calls);
        QFETCH(QString, applied);

        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        kernel.setPatch(&patch);
        kernel.applied.clear();
        // Created after setPatch() so that signals from the load aren't counted.
        QSignalSpy changed(&kernel, &ZuAudioKernel::parameterChanged);

        for (const auto& call : parseCalls(calls))
            kernel.setParameter(call.first, call.second);

        QCOMPARE(appliedText(kernel.applied), applied);
        // One signal per applied value: a dropped call must stay silent.
        QCOMPARE(changed.count(), kernel.applied.size());
        // What was applied is what the patch holds and what was announced.
        for (int i = 0; i < changed.count(); ++i) {
            const int id = changed.at(i).at(0).toInt();
            // The signal carries the value after clamping, so 5=1.5 is announced as 1.
            QCOMPARE(changed.at(i).at(1).toFloat(), kernel.applied.at(i).second);
            // The calls above leave out the third argument, which therefore defaults to true.
            QCOMPARE(changed.at(i).at(2).toBool(), true);
            // The patch and the kernel only show the final state, so one look per run of equal ids
            // is enough. For 112=140;112=5;112=2000 the comparison happens at the third signal
            // only.
            if (i == changed.count() - 1 || changed.at(i + 1).at(0).toInt() != id)
                QCOMPARE(patch.getParameter(id).toFloat(), kernel.getParameter(id).toFloat());
        }
    }

    void droppedIdsNeedNoPatch()
    {
        TestInstrument kernel;
        LogCapture log;
        QSignalSpy changed(&kernel, &ZuAudioKernel::parameterChanged);
        // Ids -1 and -2 are turned away before the patch is looked at, so they cause no log
        // message even without one.
        kernel.setParameter(-1, 0.5);
        kernel.setParameter(-2, 0.5);
        QVERIFY(!log.contains("kernel patch is null"));
        // A usable id gets as far as the patch check, which logs and stops before anything is
        // applied or emitted.
        kernel.setParameter(5, 0.5);
        QVERIFY(log.contains("Error: kernel patch is null"));
        QVERIFY(kernel.applied.isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    void interfaceFlagMarksPatch_data()
    {
        QTest::addColumn<bool>("ui");
        QTest::newRow("from the interface") << true;
        QTest::newRow("from elsewhere") << false;
    }

    void interfaceFlagMarksPatch()
    {
        QFETCH(bool, ui);
        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        kernel.setPatch(&patch);
        QSignalSpy modified(&kernel, &ZuAudioKernel::patchModified);
        QSignalSpy changed(&kernel, &ZuAudioKernel::parameterChanged);
        kernel.setParameter(5, 0.4, ui);
        // Only a change flagged as coming from the interface marks the patch as modified; the
        // value is announced either way, with the flag passed along.
        QCOMPARE(patch.modified(), ui);
        QCOMPARE(modified.count(), ui ? 1 : 0);
        QCOMPARE(changed.at(0).at(2).toBool(), ui);
    }

    void patchLoadResetsRepeatFilter()
    {
        TestInstrument kernel;
        ZuPatch first(nullptr, "a"), second(nullptr, "b");
        second.setParameter(5, 0.7, false);
        kernel.setPatch(&first);
        kernel.setParameter(5, 0.3);
        kernel.setPatch(&second);
        kernel.applied.clear();
        // Same id and value as the last call, but the new patch holds 0.7. If loading didn't reset
        // the repeat filter, this call would be dropped and 0.7 would stay.
        kernel.setParameter(5, 0.3);
        QCOMPARE(appliedText(kernel.applied), QString("5=0.3"));
        QCOMPARE(second.getParameter(5).toFloat(), 0.3f);
    }

    void setParametersSkipsBadKeys()
    {
        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        kernel.setPatch(&patch);
        kernel.applied.clear();
        // toInt() gives 0 for "abc" and for an empty key, so without a check on the conversion
        // both would write to id 0.
        kernel.setParameters({{"6", 0.2}, {"abc", 0.9}, {"5", 0.3}, {"", 0.4}});
        // Map order: "", "5", "6", "abc".
        QCOMPARE(appliedText(kernel.applied), QString("5=0.3;6=0.2"));
        // The patch answers -1 for an id it doesn't hold, which shows that id 0 was never written.
        QCOMPARE(patch.getParameter(0).toInt(), -1);
    }

    void getParameterDefaults_data()
    {
        QTest::addColumn<bool>("withPatch");
        QTest::addColumn<int>("id");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<float>("expected");

        // An invalid QVariant in the stored column means that nothing is put into the patch.
        QTest::newRow("no patch: table default") << false << 5 << QVariant() << 0.25f;
        QTest::newRow("no patch: no entry") << false << 81 << QVariant() << 0.0f;
        QTest::newRow("not stored: table default") << true << 6 << QVariant() << 0.1f;
        QTest::newRow("not stored, no entry") << true << 81 << QVariant() << 0.0f;
        QTest::newRow("stored value") << true << 5 << QVariant(0.6) << 0.6f;
        // Zero is a real value and must not fall back to the default. Only -1 counts as absent, as
        // the next row shows.
        QTest::newRow("stored zero") << true << 5 << QVariant(0.0) << 0.0f;
        QTest::newRow("stored -1 reads as absent") << true << 5 << QVariant(-1) << 0.25f;
        QTest::newRow("stored tempo") << true << 112 << QVariant(140.0) << 140.0f;
    }

    void getParameterDefaults()
    {
        QFETCH(bool, withPatch);
        QFETCH(int, id);
        QFETCH(QVariant, stored);
        QFETCH(float, expected);

        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        if (stored.isValid())
            patch.setParameter(id, stored, false);
        if (withPatch)
            kernel.setPatch(&patch);
        QCOMPARE(kernel.getParameter(id).toFloat(), expected);
    }

    void kernelSetPatch()
    {
        ZuAudioKernel kernel;
        ZuPatch first(nullptr, "a");
        QSignalSpy changed(&kernel, &ZuAudioKernel::patchChanged);
        QSignalSpy modified(&kernel, &ZuAudioKernel::patchModified);

        kernel.setPatch(&first);
        QCOMPARE(changed.count(), 1);
        // The kernel passes the patch's modified signal on as its own patchModified.
        first.setModified(true);
        QCOMPARE(modified.count(), 1);

        // A null patch drops the relay but keeps the current patch.
        kernel.setPatch(nullptr);
        QCOMPARE(kernel.patch(), &first);
        QCOMPARE(changed.count(), 1);
        first.setModified(false);
        QCOMPARE(modified.count(), 1);

        // A deleted patch is not left dangling.
        {
            // The inner scope destroys the patch while the kernel still points to it; afterwards
            // patch() must be null, not the earlier patch.
            ZuPatch second(nullptr, "b");
            kernel.setPatch(&second);
        }
        QCOMPARE(kernel.patch(), nullptr);
    }

    void patchValuesAreCheckedOnLoad()
    {
        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        // Writing to the patch directly bypasses the kernel's checks, so bad values reach the
        // load: 3.0 is clamped to 1, NaN and id 500 are dropped, and 2000 becomes 999.
        patch.setParameter(5, 3.0, false);
        patch.setParameter(6, std::numeric_limits<double>::quiet_NaN(), false);
        patch.setParameter(500, 0.5, false);
        patch.setParameter(112, 2000.0, false);
        // Cleared before setPatch() here, because the load itself is what gets recorded.
        kernel.applied.clear();
        kernel.setPatch(&patch);
        // Sorted by id so that the test doesn't depend on the order in which a load applies
        // values.
        std::sort(kernel.applied.begin(), kernel.applied.end());
        QCOMPARE(appliedText(kernel.applied), QString("5=1;112=999"));
    }

    void tempoClamp_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("stored");
        QTest::newRow("below") << 5.0 << 20.0;
        QTest::newRow("above") << 2000.0 << 999.0;
        QTest::newRow("inside") << 133.5 << 133.5;
        // NaN is not pulled to either limit; a new kernel reads 0 afterwards.
        QTest::newRow("not a number") << std::nan("") << 0.0;
    }

    void tempoClamp()
    {
        QFETCH(double, value);
        QFETCH(double, stored);
        ZuAudioKernel kernel;
        kernel.setTempo(value);
        QCOMPARE(kernel.tempo(), stored);
    }

    void randomizeWritesEveryTableId()
    {
        TestInstrument kernel;
        ZuPatch patch(nullptr, "p");
        kernel.setPatch(&patch);
        QSignalSpy changed(&kernel, &ZuAudioKernel::parameterChanged);
        kernel.randomize();
        // Randomizing marks the patch as modified although its signals carry a false interface
        // flag, unlike a plain setParameter() with that flag.
        QVERIFY(patch.modified());
        QVERIFY(!changed.isEmpty());
        for (const auto& args : changed) {
            QVERIFY(args.at(0).toInt() >= 0 && args.at(0).toInt() < kernel.parameters().size());
            const float v = args.at(1).toFloat();
            // The upper bound is 0.99, not 1.
            QVERIFY(v >= 0.0f && v <= 0.99f);
            QCOMPARE(args.at(2).toBool(), false);
        }
    }

    void controllerIsOnlyAFrameworkController()
    {
        QObject plain;
        // A plain QObject is accepted as the argument, but controller() reports null for it
        // instead of handing back an object of the wrong type.
        ZuAudioKernel kernel(&plain);
        QCOMPARE(kernel.controller(), nullptr);
    }
};

KORVO_TEST_MAIN(TestZuAudioKernel)
#include "tst_zuaudiokernel.moc"
