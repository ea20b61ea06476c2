#include "KorvoTest.h"
#include "SynthTestRig.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTextStream>

#include <cmath>
#include <cstring>
#include <functional>

using E = KorvoSynthEngine;

// The engine's output, bit for bit, over every factory patch and a few
// scripted performances, against the hashes recorded in
// data/engine-output.txt. A faster render path must give the same samples;
// run with KORVO_WRITE_ENGINE_OUTPUT=1 to record the table again when the
// sound is meant to change.

namespace {

const char kTableName[] = "engine-output.txt";

QString tablePath()
{
    return QStringLiteral(KORVO_SOURCE_DIR "/tests/product/synth/data/") + kTableName;
}

// FNV-1a over the bits of every sample.
class OutputHash
{
public:
    void add(const QVector<float>& samples)
    {
        for (float v : samples) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int k = 0; k < 4; ++k) {
                m_hash ^= (bits >> (8 * k)) & 0xffu;
                m_hash *= 0x100000001b3ull;
            }
        }
    }
    QString text() const { return QString::number(m_hash, 16).rightJustified(16, '0'); }

private:
    uint64_t m_hash = 0xcbf29ce484222325ull;
};

// The render paths the next renders take, and where their samples go when
// a failure is looked into.
KorvoSynthEngine::RenderPaths g_paths;
QVector<float>* g_samples = nullptr;

struct Note
{
    int frame;
    int note;
    int velocity; // 0: off
};

// Renders the notes (queued at their frames within the blocks) for `frames`
// frames; `atBlock` may change the engine before a block.
QString render(SynthRig& rig, QVector<Note> notes, int frames,
               const std::function<void(SynthRig&, int)>& atBlock = {})
{
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.frame < b.frame; });
    rig.engine->setRenderPaths(g_paths);
    OutputHash hash;
    int next = 0;
    for (int start = 0; start < frames; start += rig.blockSize) {
        if (atBlock)
            atBlock(rig, start);
        const int length = std::min(rig.blockSize, frames - start);
        for (; next < notes.size() && notes[next].frame < start + length; ++next) {
            const Note& n = notes[next];
            if (n.velocity > 0)
                rig.engine->noteOnAt(n.note, n.velocity, n.frame - start, true);
            else
                rig.engine->noteOffAt(0, n.note, n.frame - start, true);
        }
        const QVector<float> out = rig.audio.render(length, length);
        hash.add(out);
        if (g_samples)
            *g_samples += out;
    }
    return hash.text();
}

// Where a render whose hash changed parts from the same render with every
// render path off: the largest sample difference and the first frame.
QString difference(const std::function<QString()>& renderIt)
{
    QVector<float> fast, plain;
    g_samples = &fast;
    renderIt();
    g_paths = KorvoSynthEngine::RenderPaths::plain();
    g_samples = &plain;
    renderIt();
    g_paths = KorvoSynthEngine::RenderPaths();
    g_samples = nullptr;
    if (fast.size() != plain.size())
        return QStringLiteral("%1 samples against %2 with every render path off")
            .arg(fast.size())
            .arg(plain.size());
    int first = -1, largestAt = -1;
    double largest = 0.0;
    for (int k = 0; k < fast.size(); ++k) {
        if (std::memcmp(&fast[k], &plain[k], sizeof(float)) == 0)
            continue;
        if (first < 0)
            first = k;
        const double d = std::fabs(double(fast[k]) - double(plain[k]));
        if (largestAt < 0 || !(d <= largest)) { // a NaN counts as the largest
            largest = d;
            largestAt = k;
        }
    }
    if (first < 0)
        return QStringLiteral("the same samples with every render path off: the sound changed");
    return QStringLiteral("against every render path off: first difference at frame %1 "
                          "(%2 against %3), largest %4 at frame %5")
        .arg(first / 2)
        .arg(double(fast[first]), 0, 'g', 9)
        .arg(double(plain[first]), 0, 'g', 9)
        .arg(largest, 0, 'g', 9)
        .arg(largestAt / 2);
}

// A chord held and released, then a run of notes fast enough to steal
// voices, none of them on a block start.
QVector<Note> performance(int rate)
{
    QVector<Note> notes;
    for (int note : {48, 52, 55}) {
        notes.append({13 + (note - 48) * 5, note, 100});
        notes.append({rate * 35 / 100 + 7, note, 0});
    }
    for (int i = 0; i < 12; ++i) {
        const int on = rate * 45 / 100 + i * (rate * 35 / 1000) + 3 * i;
        const int note = 40 + (7 * i) % 31;
        notes.append({on, note, 60 + 5 * i});
        notes.append({on + rate * 12 / 100, note, 0});
    }
    return notes;
}

QVector<QJsonObject> bankPatches(const QString& file)
{
    QFile f(QStringLiteral(KORVO_SOURCE_DIR "/presets/") + file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QVector<QJsonObject> patches;
    for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array())
        patches.append(v.toObject());
    return patches;
}

QString patchOutput(const QJsonObject& json)
{
    SynthRig rig(44100, 100);
    std::unique_ptr<ZuPatch> patch(ZuPatch::createFromJson(nullptr, json, true));
    rig.engine->setPatch(patch.get());
    const QString out = render(rig, performance(44100), 44100 * 9 / 10);
    rig.engine->setPatch(rig.patch.get());
    return out;
}

void setEffects(SynthRig& rig)
{
    for (const auto& [id, v] : std::initializer_list<std::pair<int, float>>{
             {E::DelayAmount, 0.5f}, {E::DelayFeedback, 0.45f}, {E::DelaySpread, 0.3f},
             {E::DelayTimeLfoAmount, 0.3f}, {E::DelayTime, 0.2f}, {E::ReverbAmount, 0.5f},
             {E::ReverbDecay, 0.6f}, {E::ReverbModulation, 0.5f}, {E::ReverbDecayLfo2, 0.3f},
             {E::ChorusEnabled, 1.0f}, {E::ChorusMode, 1.0f}, {E::ChorusFeedback, 0.3f}})
        rig.set(id, v);
}

// Notes, a tail that ends, the engine at rest for seconds, a note again;
// the noise heard, and LFO 1 as sample and hold moving LFO 2 and the
// reverb's decay, so that what the noise and the LFOs do while nothing
// sounds shows in what follows.
QString noiseRestAndWake(int block, bool* slept = nullptr)
{
    SynthRig rig(48000, block);
    rig.set(E::NoiseVolume, 0.4f);
    rig.set(E::Lfo1Waveform, 0.8f);
    rig.set(E::Lfo2Lfo1Amount, 0.5f);
    rig.set(E::ReverbAmount, 0.5f);
    rig.set(E::ReverbDecayLfo2, 0.4f);
    rig.set(E::ChorusEnabled, 1.0f);
    QVector<Note> notes = performance(48000);
    // The unheard delay rests once its lines have held nothing but hiss for
    // their whole length (ten seconds).
    const int wake = 48000 * 13 + 50;
    notes.append({wake, 64, 90});
    notes.append({wake + 9000, 64, 0});
    return render(rig, notes, 48000 * 14, [&](SynthRig& r, int start) {
        if (slept && start <= wake && wake < start + r.blockSize)
            *slept = r.engine->isAsleep();
    });
}

// Scripted performances that reach what the patches alone may not: changes
// in the middle of a sound, tempo, the arpeggiator, effects that rest and
// wake.
QMap<QString, std::function<QString()>> scripts()
{
    QMap<QString, std::function<QString()>> s;
    s["effects, key-follow delay, changes while playing"] = [] {
        SynthRig rig(48000, 32);
        setEffects(rig);
        rig.set(E::DelayTimeKbdFollow, 1.0f);
        return render(rig, performance(48000), 48000 * 3 / 2, [](SynthRig& r, int start) {
            if (start == 9600) {
                r.set(E::DelayTime, 0.35f);
                r.set(E::ReverbDecay, 0.8f);
                r.set(E::MasterVolume, 0.6f);
            }
            if (start == 19200)
                r.set(E::ChorusEnabled, 0.0f);
            if (start == 28800) {
                r.set(E::ChorusEnabled, 1.0f);
                r.set(E::DelayAmount, 0.0f);
                r.set(E::ChorusMode, 0.0f);
            }
        });
    };
    s["synced delay, tempo change, arpeggiator"] = [] {
        SynthRig rig(44100, 256);
        setEffects(rig);
        rig.set(E::DelayTimeSync, 1.0f);
        rig.set(E::ArpeggiatorEnabled, 1.0f);
        rig.set(E::ArpeggiatorRate, 0.7f);
        rig.set(E::Lfo1Sync, 1.0f);
        return render(rig, performance(44100), 44100 * 3 / 2, [](SynthRig& r, int start) {
            if (start == 256 * 100)
                r.set(E::Tempo, 140.0f);
            if (start == 256 * 200)
                r.set(E::ArpeggiatorEnabled, 0.0f);
        });
    };
    s["tails rest and wake"] = [] {
        SynthRig rig(48000, 128);
        rig.set(E::ReverbAmount, 0.6f);
        rig.set(E::ReverbModulation, 0.4f);
        rig.set(E::ReverbDecayLfo2, 0.4f);
        rig.set(E::ChorusEnabled, 1.0f);
        QVector<Note> notes = performance(48000);
        notes.append({48000 * 8 + 50, 64, 90});
        notes.append({48000 * 8 + 9000, 64, 0});
        return render(rig, notes, 48000 * 9);
    };
    s["noise, rest and wake"] = [] { return noiseRestAndWake(128); };
    s["silence"] = [] {
        SynthRig rig(44100, 64);
        return render(rig, {}, 44100);
    };
    return s;
}

QMap<QString, QString> readTable()
{
    QMap<QString, QString> table;
    QFile f(tablePath());
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return table;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int tab = line.indexOf('\t');
        if (tab > 0)
            table.insert(line.left(tab), line.mid(tab + 1));
    }
    return table;
}

const QStringList kBanks = {QStringLiteral("factory.json"), QStringLiteral("factory_expansion.json"),
                            QStringLiteral("brevantis.json"), QStringLiteral("quillora_vol_one.json"),
                            QStringLiteral("quillora_vol_two.json")};

} // namespace

class TestKorvoSynthEngineOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void factoryPatchesSoundAsRecorded_data();
    void factoryPatchesSoundAsRecorded();
    void scriptedPerformancesSoundAsRecorded_data();
    void scriptedPerformancesSoundAsRecorded();
    void blockSizeChangesNothing_data();
    void blockSizeChangesNothing();

private:
    bool m_write = false;
    QMap<QString, QString> m_table;
};

void TestKorvoSynthEngineOutput::initTestCase()
{
    m_write = qEnvironmentVariableIsSet("KORVO_WRITE_ENGINE_OUTPUT");
    if (m_write) {
        QMap<QString, QString> table;
        for (const QString& bank : kBanks) {
            const QVector<QJsonObject> patches = bankPatches(bank);
            for (int i = 0; i < patches.size(); ++i)
                table.insert(QStringLiteral("%1 %2").arg(bank).arg(i, 3, 10, QChar('0')),
                             patchOutput(patches[i]));
        }
        const auto all = scripts();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            table.insert(it.key(), it.value()());
        QFile f(tablePath());
        QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        QTextStream out(&f);
        for (auto it = table.cbegin(); it != table.cend(); ++it)
            out << it.key() << '\t' << it.value() << '\n';
    }
    m_table = readTable();
    QVERIFY2(!m_table.isEmpty(), qPrintable(tablePath()));
}

void TestKorvoSynthEngineOutput::factoryPatchesSoundAsRecorded_data()
{
    QTest::addColumn<QString>("bank");
    for (const QString& bank : kBanks)
        QTest::newRow(qPrintable(bank)) << bank;
}

void TestKorvoSynthEngineOutput::factoryPatchesSoundAsRecorded()
{
    QFETCH(QString, bank);
    const QVector<QJsonObject> patches = bankPatches(bank);
    QVERIFY(!patches.isEmpty());
    QStringList changed;
    QString firstDifference;
    for (int i = 0; i < patches.size(); ++i) {
        const QString key = QStringLiteral("%1 %2").arg(bank).arg(i, 3, 10, QChar('0'));
        QVERIFY2(m_table.contains(key), qPrintable("not recorded: " + key));
        if (patchOutput(patches[i]) == m_table.value(key))
            continue;
        changed << patches[i].value("name").toString();
        if (firstDifference.isEmpty())
            firstDifference = difference([&] { return patchOutput(patches[i]); });
    }
    QVERIFY2(changed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 patches sound different: %3; "
                                                          "%4: %5")
                                               .arg(changed.size())
                                               .arg(patches.size())
                                               .arg(changed.mid(0, 8).join(", "))
                                               .arg(changed.value(0))
                                               .arg(firstDifference)));
}

void TestKorvoSynthEngineOutput::scriptedPerformancesSoundAsRecorded_data()
{
    QTest::addColumn<QString>("name");
    const auto all = scripts();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key();
}

void TestKorvoSynthEngineOutput::scriptedPerformancesSoundAsRecorded()
{
    QFETCH(QString, name);
    QVERIFY2(m_table.contains(name), "not recorded");
    const std::function<QString()> renderIt = scripts().value(name);
    if (renderIt() != m_table.value(name))
        QFAIL(qPrintable("sounds different; " + difference(renderIt)));
}

// Where the engine rests and wakes does not depend on how the host cuts
// the stream into blocks.
void TestKorvoSynthEngineOutput::blockSizeChangesNothing_data()
{
    QTest::addColumn<int>("block");
    for (int block : {17, 64, 300, 1024})
        QTest::addRow("%d frames", block) << block;
}

void TestKorvoSynthEngineOutput::blockSizeChangesNothing()
{
    QFETCH(int, block);
    bool slept = false;
    if (noiseRestAndWake(block, &slept) != m_table.value("noise, rest and wake"))
        QFAIL(qPrintable("sounds different; " + difference([block] { return noiseRestAndWake(block); })));
    QVERIFY(slept);
}

KORVO_TEST_MAIN(TestKorvoSynthEngineOutput)

#include "tst_korvosynthengineoutput.moc"
