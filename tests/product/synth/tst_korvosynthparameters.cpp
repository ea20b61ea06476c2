#include "KorvoSynthEngine.h"
#include "KorvoSynthParameters.h"
#include "KorvoTest.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace P = KorvoSynthParameters;
using E = KorvoSynthEngine;

namespace {

QString sourceFile(const char* path)
{
    return QStringLiteral(KORVO_SOURCE_DIR "/") + QLatin1String(path);
}

QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList out;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        line = line.section('#', 0, 0).trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// "0.5", "2/3" as the preset script reads them.
float number(const QString& text)
{
    if (text.contains('/'))
        return float(text.section('/', 0, 0).toDouble() / text.section('/', 1, 1).toDouble());
    return text.toFloat();
}

const P::Entry* entry(int id)
{
    for (int i = 0; i < P::tableSize(); ++i)
        if (P::table()[i].id == id)
            return &P::table()[i];
    return nullptr;
}

using Map = std::function<int(float)>;

} // namespace

Q_DECLARE_METATYPE(Map)

// The preset sources name the synthesizer's parameters by id with short
// names and the engine's defaults: they must follow the engine's table.
class TestKorvoSynthParameters : public QObject
{
    Q_OBJECT

private slots:
    void presetTableFollowsTheEngine();
    void presetSymbolsChooseWhatTheyName_data();
    void presetSymbolsChooseWhatTheyName();
    void presetScriptTempoIsTheEngines();
};

void TestKorvoSynthParameters::presetTableFollowsTheEngine()
{
    const QStringList table = lines(sourceFile("presets/src/params.txt"));
    QVERIFY(!table.isEmpty());
    QSet<int> ids;
    QSet<QString> names;
    for (const QString& line : table) {
        if (line.startsWith(QLatin1String("symbol ")))
            continue;
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        QCOMPARE(f.size(), 3);
        const int id = f[0].toInt();
        QVERIFY2(id >= 0 && id < E::NumParameters, qPrintable(line));
        QVERIFY2(!ids.contains(id) && !names.contains(f[1]), qPrintable(line));
        ids << id;
        names << f[1];
        const P::Entry* e = entry(id);
        QVERIFY2(e, qPrintable(line + " names an id without a default"));
        QVERIFY2(std::fabs(number(f[2]) - e->defaultValue) <= 1e-6f,
                 qPrintable(line + QStringLiteral(": the engine's default is %1").arg(e->defaultValue)));
    }
    for (int i = 0; i < P::tableSize(); ++i)
        QVERIFY2(ids.contains(P::table()[i].id),
                 qPrintable(QStringLiteral("id %1 (%2) is missing").arg(P::table()[i].id).arg(P::table()[i].name)));
}

void TestKorvoSynthParameters::presetSymbolsChooseWhatTheyName_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<Map>("map");
    QTest::addColumn<int>("choice");

    const Map waveform = [](float v) { return P::waveform(v); };
    const Map octave = [](float v) { return P::octave(v); };
    const Map mode = [](float v) { return P::voiceMode(v); };
    const Map filter = [](float v) { return P::filterMode(v); };
    const Map lfo = [](float v) { return P::lfoWaveform(v); };
    const Map sub = [](float v) { return P::subOffset(v); };
    const Map on = [](float v) { return int(P::isOn(v)); };
    const struct { const char* symbol; Map map; int choice; } rows[] = {
        {"saw", waveform, 0}, {"pulse", waveform, 1}, {"tri", waveform, 2}, {"sine", waveform, 3},
        {"o-2", octave, -2}, {"o-1", octave, -1}, {"o0", octave, 0}, {"o1", octave, 1},
        {"o2", octave, 2}, {"poly", mode, 0}, {"mono", mode, 1}, {"unison", mode, 2},
        {"ladder", filter, 0}, {"lp", filter, 1}, {"bp", filter, 2}, {"hp", filter, 3},
        {"notch", filter, 4}, {"lsine", lfo, 0}, {"lsquare", lfo, 1}, {"lsaw", lfo, 2},
        {"ltri", lfo, 3}, {"lsh", lfo, 4}, {"lrand", lfo, 5}, {"sub1", sub, 1}, {"sub2", sub, 2},
        {"sub3", sub, 3}, {"on", on, 1}, {"off", on, 0},
    };
    for (const auto& r : rows)
        QTest::newRow(r.symbol) << QString::fromLatin1(r.symbol) << r.map << r.choice;
}

void TestKorvoSynthParameters::presetSymbolsChooseWhatTheyName()
{
    QFETCH(QString, symbol);
    QFETCH(Map, map);
    QFETCH(int, choice);

    QString value;
    for (const QString& line : lines(sourceFile("presets/src/params.txt")))
        if (line.startsWith(QLatin1String("symbol ")))
            for (const QString& item : line.mid(7).split(' ', Qt::SkipEmptyParts))
                if (item.section('=', 0, 0) == symbol)
                    value = item.section('=', 1);
    QVERIFY2(!value.isEmpty(), "the symbol is not defined");
    QCOMPARE(map(number(value)), choice);
}

void TestKorvoSynthParameters::presetScriptTempoIsTheEngines()
{
    const QRegularExpression tempo(QStringLiteral("^TEMPO = (\\d+)$"));
    int found = -1;
    for (const QString& line : lines(sourceFile("scripts/make-presets"))) {
        const QRegularExpressionMatch m = tempo.match(line);
        if (m.hasMatch())
            found = m.captured(1).toInt();
    }
    QCOMPARE(found, int(E::Tempo));
    QCOMPARE(P::kTempoId, int(E::Tempo));
}

KORVO_TEST_MAIN(TestKorvoSynthParameters)
#include "tst_korvosynthparameters.moc"
