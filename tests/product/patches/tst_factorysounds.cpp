#include "SynthTestRig.h"
#include "KorvoTest.h"
#include "PatchMeter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>

namespace {

// What a listener would tell apart: the level of the held note over time and
// its brightness (zero crossings), in eight windows.
struct Fingerprint
{
    double level[8] = {};
    int crossings[8] = {};

    bool sameSoundAs(const Fingerprint& other) const
    {
        for (int w = 0; w < 8; ++w) {
            const double a = level[w], b = other.level[w];
            if (std::abs(a - b) > 1e-4 + 1e-3 * std::max(a, b) || std::abs(crossings[w] - other.crossings[w]) > 2)
                return false;
        }
        return true;
    }
};

Fingerprint fingerprintOf(const QVector<float>& left)
{
    Fingerprint f;
    const int window = left.size() / 8;
    for (int w = 0; w < 8; ++w) {
        double sum = 0.0;
        for (int i = w * window; i < (w + 1) * window; ++i) {
            sum += double(left[i]) * left[i];
            if (i > w * window && (left[i - 1] < 0.0f) != (left[i] < 0.0f))
                ++f.crossings[w];
        }
        f.level[w] = std::sqrt(sum / window);
    }
    return f;
}

const char* const kBanks[] = {"factory", "factory_expansion", "brevantis", "quillora_vol_one", "quillora_vol_two"};

QJsonArray bankPatches(const QString& bank)
{
    QFile file(QString(":/presets/%1.json").arg(bank));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

QStringList tagsOf(const QJsonObject& patch)
{
    QStringList tags;
    for (const QJsonValue& tag : patch.value("tags").toArray())
        tags << tag.toString();
    return tags;
}

struct Heard
{
    QString where;
    QJsonObject patch;
    PatchMeasurement measurement;
};

// The level rules hold or fail alike in every build, and the plain build
// measures the whole library; a sanitizer build, many times slower, measures
// every sixteenth patch to check the measuring itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMeasuredEvery = 16;
#else
constexpr int kMeasuredEvery = 1;
#endif

// The full chords' share of the library this run measures: every n-th
// patch from the k-th, from KORVO_FACTORY_SHARD "k/n" (CTest runs the
// shards side by side); all of it when unset, none ({0, 0}) when "none".
QPair<int, int> fullChordShard()
{
    if (qgetenv("KORVO_FACTORY_SHARD") == "none")
        return {0, 0};
    const QList<QByteArray> kn = qgetenv("KORVO_FACTORY_SHARD").split('/');
    const int n = kn.size() == 2 ? std::max(1, kn[1].toInt()) : 1;
    return {kn.size() == 2 ? std::clamp(kn[0].toInt(), 0, n - 1) : 0, n};
}

// Calls `each(where, patch)` for this shard's patches (the same every n-th
// patch as the library's measured ones); returns how many.
template <typename Each>
int forShardPatches(const QPair<int, int>& shard, Each&& each)
{
    int index = 0, count = 0;
    for (const char* bank : kBanks) {
        for (const QJsonValue& value : bankPatches(bank)) {
            const int i = index++;
            if (i % kMeasuredEvery != 0 || (i / kMeasuredEvery) % shard.second != shard.first)
                continue;
            ++count;
            const QJsonObject patch = value.toObject();
            each(QString("%1: %2").arg(bank, patch.value("name").toString()), patch);
        }
    }
    return count;
}

// The library's measurements, as the shards hand them to the test that
// compares patches: every figure exactly, and the sound it was taken of.
// The figures a shard hands on, in the order it writes them.
template <typename Measurement>
auto figuresOf(Measurement& m)
{
    return std::array{&m.loudness,   &m.noteLoudness,   &m.peakChord, &m.peakNote,     &m.peakSteal,
                      &m.peakRepeat, &m.peakRepeatHard, &m.peakFull,  &m.peakFullHard, &m.dc,
                      &m.dcNote,     &m.dcHigh,         &m.step,      &m.centroid};
}

QJsonObject handedOn(const QJsonObject& patch, const PatchMeasurement& m)
{
    QJsonArray figures, fingerprint;
    for (const double* figure : figuresOf(m))
        figures.append(*figure);
    for (double v : m.fingerprint)
        fingerprint.append(v);
    return {{"sound", PatchMeter::soundDigest(patch)},
            {"figures", figures},
            {"finite", m.finite},
            {"fingerprint", fingerprint}};
}

// The measurement handed on for this patch; false when there is none for
// its sound.
bool takeOver(const QJsonObject& patch, const QJsonObject& json, PatchMeasurement* m)
{
    const QJsonArray figures = json.value("figures").toArray();
    const auto fields = figuresOf(*m);
    if (json.value("sound").toString() != PatchMeter::soundDigest(patch) || figures.size() != int(fields.size()))
        return false;
    for (int i = 0; i < figures.size(); ++i)
        *fields[i] = figures.at(i).toDouble();
    m->finite = json.value("finite").toBool();
    m->fingerprint.clear();
    for (const QJsonValue& v : json.value("fingerprint").toArray())
        m->fingerprint.append(v.toDouble());
    return true;
}

// Where the shards leave their part of the library's measurements; CTest
// empties it before the shards run, and runs the test that compares patches
// after them. Unset when a test runs on its own.
QString handOverFolder()
{
    return qEnvironmentVariable("KORVO_FACTORY_HANDOVER");
}

// What the shards left, by "bank: name".
QJsonObject handedOver()
{
    QJsonObject all;
    const QString folder = handOverFolder();
    if (folder.isEmpty())
        return all;
    for (const QFileInfo& info : QDir(folder).entryInfoList({"shard-*.json"}, QDir::Files)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject part = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = part.constBegin(); it != part.constEnd(); ++it)
            all.insert(it.key(), it.value());
    }
    return all;
}

// Every factory patch measured once for the whole run (without the full
// chords and the repeated notes, which the shards measure), or taken from
// the shards, which measure it beside them. A patch none of them measured
// for its present sound is measured here.
const QVector<Heard>& library()
{
    static const QVector<Heard> heard = [] {
        const QJsonObject shards = handedOver();
        QVector<Heard> all;
        int index = 0;
        for (const char* bank : kBanks) {
            for (const QJsonValue& value : bankPatches(bank)) {
                if (index++ % kMeasuredEvery != 0)
                    continue;
                const QJsonObject patch = value.toObject();
                const QString where = QString("%1: %2").arg(bank, patch.value("name").toString());
                PatchMeasurement m;
                if (!takeOver(patch, shards.value(where).toObject(), &m))
                    m = PatchMeter::measure(patch, false, false);
                all.append({where, patch, m});
            }
        }
        return all;
    }();
    return heard;
}

// Each patch's loudest eight-note voicings at velocity 100 ("soft") and
// 127 ("hard") by "bank: name", and the sound they were found for.
QJsonObject loudestVoicings()
{
    QFile file(QStringLiteral(KORVO_SOURCE_DIR "/tests/product/patches/data/loudest-voicings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestFactorySounds : public QObject
{
    Q_OBJECT

private slots:
    void everyPatchSounds_data()
    {
        QTest::addColumn<QString>("bank");
        for (const char* name : kBanks)
            QTest::newRow(name) << QString(":/presets/%1.json").arg(name);
    }

    // Each patch holds a middle C for 1.5 s (past the longest LFO delays): it must be heard, stay finite and
    // bounded, and differ from every other patch of its bank.
    void everyPatchSounds()
    {
        if (qgetenv("KORVO_FACTORY_SHARD") == "none")
            QSKIP("a test of its own plays each bank");
        QFETCH(QString, bank);
        QFile file(bank);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray patches = QJsonDocument::fromJson(file.readAll()).array();
        QVERIFY(!patches.isEmpty());

        QVector<QPair<QString, Fingerprint>> heard;
        for (const QJsonValue& value : patches) {
            const QJsonObject json = value.toObject();
            const QString name = json.value("name").toString();
            SynthRig rig;
            std::unique_ptr<ZuPatch> patch(ZuPatch::createFromJson(nullptr, json, true));
            rig.engine->setPatch(patch.get());
            rig.render(256);
            rig.engine->noteOnAt(60, 100, 0, false);
            const QVector<float> stereo = rig.render(66150);
            rig.engine->setPatch(rig.patch.get());

            float peak = 0.0f;
            for (float s : stereo) {
                QVERIFY2(std::isfinite(s), qPrintable(name));
                peak = std::max(peak, std::abs(s));
            }
            QVERIFY2(peak < 4.0f, qPrintable(QString("%1 peaks at %2").arg(name).arg(peak)));
            const QVector<float> left = leftChannel(stereo);
            QVERIFY2(rms(left) > 1e-3, qPrintable(QString("%1 is silent (rms %2)").arg(name).arg(rms(left))));

            const Fingerprint f = fingerprintOf(left);
            for (const auto& earlier : heard)
                QVERIFY2(!f.sameSoundAs(earlier.second),
                         qPrintable(QString("%1 sounds like %2").arg(name, earlier.first)));
            heard.append({name, f});
        }
    }

    // The library's rules, heard on the chord, the single notes and the
    // twelve stolen notes: headroom (true peaks), an even
    // level within each family, no DC, and no click where the patch does
    // not ask for a hard edge.
    void everyPatchMeetsTheLevelRules()
    {
        QStringList broken;
        int count = 0;
        for (const Heard& h : library()) {
            ++count;
            const PatchMeasurement& m = h.measurement;
            const QString name = h.patch.value("name").toString();
            const QStringList tags = tagsOf(h.patch);
            if (!m.finite) {
                broken << h.where + ": not finite";
                continue;
            }
            if (m.peak() >= -1.0)
                broken << QString("%1: peaks at %2 dBFS").arg(h.where).arg(m.peak(), 0, 'f', 1);
            const double target = PatchMeter::targetLoudness(PatchMeter::familyOf(name, tags));
            if (std::abs(m.loudness - target) > 3.0)
                broken << QString("%1: %2 LUFS, %3 wanted").arg(h.where).arg(m.loudness, 0, 'f', 1).arg(target);
            const std::pair<double, const char*> dc[] = {
                {m.dc, "the chord"}, {m.dcNote, "the C4"}, {m.dcHigh, "the C7"}};
            for (const auto& [level, what] : dc)
                if (level >= -60.0)
                    broken << QString("%1: DC at %2 dBFS on %3").arg(h.where).arg(level, 0, 'f', 1).arg(what);
            if (m.step > 6.0 && !PatchMeter::asksForHardEdge(name, tags))
                broken << QString("%1: clicks (%2 dB step)").arg(h.where).arg(m.step, 0, 'f', 1);
        }
        QCOMPARE(count, (445 + kMeasuredEvery - 1) / kMeasuredEvery);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    }

    // A shard's part of the library, measured for the test that compares
    // patches and handed on exactly.
    void measureTheLibrary()
    {
        const QPair<int, int> shard = fullChordShard();
        if (shard.second == 0 || handOverFolder().isEmpty())
            QSKIP("the library is measured where it is compared");
        QJsonObject part;
        QMap<QString, QPair<QJsonObject, PatchMeasurement>> measured;
        forShardPatches(shard, [&](const QString& where, const QJsonObject& patch) {
            const PatchMeasurement m = PatchMeter::measure(patch, false, false);
            part.insert(where, handedOn(patch, m));
            measured.insert(where, {patch, m});
        });
        QVERIFY(!part.isEmpty());
        QVERIFY(QDir().mkpath(handOverFolder()));
        QSaveFile file(QDir(handOverFolder()).filePath(QString("shard-%1.json").arg(shard.first)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(part).toJson(QJsonDocument::Compact));
        QVERIFY(file.commit());

        // What the comparing test reads back is what was measured, to the bit.
        const QJsonObject back = handedOver();
        for (auto it = measured.constBegin(); it != measured.constEnd(); ++it) {
            const auto& [patch, m] = it.value();
            PatchMeasurement taken;
            QVERIFY2(takeOver(patch, back.value(it.key()).toObject(), &taken), qPrintable(it.key()));
            QVERIFY2(handedOn(patch, taken) == handedOn(patch, m), qPrintable(it.key()));
        }
    }

    // Eight-note chords from C2 to C6, struck or rolled: true peaks below
    // -1 dBFS at velocity 100 and below 0 dBFS at 127. The generator plays
    // every patch a wide search of voicings and keeps the loudest at each
    // velocity here (data/loudest-voicings.json); those are played again.
    void everyPatchKeepsHeadroomWithEveryVoice()
    {
        const QPair<int, int> shard = fullChordShard();
        if (shard.second == 0)
            QSKIP("the shard tests measure the full chords");
        const QJsonObject loudest = loudestVoicings();
        QVERIFY2(!loudest.isEmpty(), "no data/loudest-voicings.json: run scripts/make-presets");
        QStringList broken;
        const int count = forShardPatches(shard, [&](const QString& where, const QJsonObject& patch) {
            const QJsonObject found = loudest.value(where).toObject();
            if (found.value("sound").toString() != PatchMeter::soundDigest(patch)) {
                broken << where + ": its loudest voicings were found for another sound: run scripts/make-presets";
                return;
            }
            bool finite = true;
            for (const auto& [key, velocity, limit] : {std::tuple{"soft", 100, -1.0}, std::tuple{"hard", 127, 0.0}}) {
                for (const PatchChord& chord : PatchMeter::voicingsOf({{"voicings", found.value(key)}})) {
                    const double peak = PatchMeter::chordPeak(patch, chord, velocity, &finite);
                    if (peak >= limit)
                        broken << QString("%1: %2 peaks at %3 dBFS at velocity %4")
                                      .arg(where, chord.name)
                                      .arg(peak, 0, 'f', 1)
                                      .arg(velocity);
                }
            }
            if (!finite)
                broken << where + ": not finite";
        });
        QVERIFY(count > 0);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    }

    // C4 repeated in eighths and sixteenths at 180 BPM: true peaks below
    // -1 dBFS at velocity 100 and below 0 dBFS at 127 (a repeat takes the
    // voice still ringing with its pitch, so releases do not stack).
    void repeatedNotesKeepHeadroom()
    {
        const QPair<int, int> shard = fullChordShard();
        if (shard.second == 0)
            QSKIP("the shard tests measure the repeated notes");
        QStringList broken;
        const int count = forShardPatches(shard, [&](const QString& where, const QJsonObject& patch) {
            PatchMeasurement m;
            PatchMeter::measureRepeats(patch, &m);
            if (!m.finite)
                broken << where + ": repeated notes not finite";
            for (const auto& [peak, velocity, limit] :
                 {std::tuple{m.peakRepeat, 100, -1.0}, std::tuple{m.peakRepeatHard, 127, 0.0}}) {
                if (peak >= limit)
                    broken << QString("%1: repeated notes peak at %2 dBFS at velocity %3")
                                  .arg(where)
                                  .arg(peak, 0, 'f', 1)
                                  .arg(velocity);
            }
        });
        QVERIFY(count > 0);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    }

    // A C4 held for a second and let go: within half a minute the patch
    // falls silent and the engine sleeps (costing nothing), its release and
    // its effects' tails over: the echoes faded, then the tape delay's line
    // of hiss. An arpeggiator that is on sleeps with it, keeping time.
    void everyPatchFallsSilentAndRests()
    {
        const QPair<int, int> shard = fullChordShard();
        if (shard.second == 0)
            QSKIP("the shard tests play the notes out");
        constexpr int kLimitSeconds = 30;
        QStringList broken;
        int longest = 0;
        QString slowest;
        const int count = forShardPatches(shard, [&](const QString& where, const QJsonObject& json) {
            SynthRig rig(PatchMeter::kRate, 256);
            std::unique_ptr<ZuPatch> patch(ZuPatch::createFromJson(nullptr, json, true));
            rig.engine->setPatch(patch.get());
            rig.render(256);
            rig.engine->noteOnAt(60, 100, 0, false);
            rig.render(PatchMeter::kRate);
            rig.engine->noteOffAt(0, 60, 0, false);
            int seconds = 0;
            while (!rig.engine->isAsleep() && seconds < kLimitSeconds) {
                rig.render(PatchMeter::kRate);
                ++seconds;
            }
            const float after = peak(rig.render(256));
            rig.engine->setPatch(rig.patch.get());
            if (!rig.engine->isAsleep() || after != 0.0f) {
                broken << QString("%1: still sounding %2 s after its note (%3 dBFS)")
                              .arg(where)
                              .arg(kLimitSeconds)
                              .arg(20.0 * std::log10(std::max(after, 1e-20f)), 0, 'f', 1);
            } else if (seconds > longest) {
                longest = seconds;
                slowest = where;
            }
        });
        QVERIFY(count > 0);
        qInfo("the slowest to rest: %s, %d s", qPrintable(slowest), longest);
        QVERIFY2(broken.isEmpty(), qPrintable(broken.join('\n')));
    }

    // No two patches of the whole library within 1 dB on every measure of
    // their fingerprints.
    void noTwoPatchesSoundAlike()
    {
        QStringList twins;
        const QVector<Heard>& all = library();
        for (int i = 0; i < all.size(); ++i) {
            for (int j = 0; j < i; ++j) {
                if (all[i].measurement.distanceTo(all[j].measurement) < 1.0)
                    twins << QString("%1 sounds like %2").arg(all[i].where, all[j].where);
            }
        }
        QVERIFY2(twins.isEmpty(), qPrintable(twins.join('\n')));
    }

    // A patch named bright (or dark) sounds brighter (darker) than the middle
    // of its bank's patches of the same noun, by the spectral centroid.
    void namesFitTheSound()
    {
        if (kMeasuredEvery > 1)
            QSKIP("a family's middle needs the whole library, which the plain build measures");
        const QStringList brightWords{"Bright", "Glass", "Icy", "Sharp", "Crystal", "Aurora"};
        const QStringList darkWords{"Dark", "Deep", "Muted", "Mellow"};
        QMap<QString, QVector<const Heard*>> families;
        for (const Heard& h : library()) {
            const QString bank = h.where.section(':', 0, 0);
            families[bank + ':' + h.patch.value("name").toString().section(' ', 1)].append(&h);
        }
        QStringList misnamed;
        for (const QVector<const Heard*>& members : qAsConst(families)) {
            if (members.size() < 3)
                continue;
            QVector<double> centroids;
            for (const Heard* h : members)
                centroids << h->measurement.centroid;
            std::sort(centroids.begin(), centroids.end());
            const double middle = (centroids[(centroids.size() - 1) / 2] + centroids[centroids.size() / 2]) / 2;
            for (const Heard* h : members) {
                const QString word = h->patch.value("name").toString().section(' ', 0, 0);
                const double centroid = h->measurement.centroid;
                if ((brightWords.contains(word) && centroid <= middle) || (darkWords.contains(word) && centroid >= middle))
                    misnamed << QString("%1 at %2 Hz, its family at %3 Hz").arg(h->where).arg(centroid).arg(middle);
            }
        }
        QVERIFY2(misnamed.isEmpty(), qPrintable(misnamed.join('\n')));
    }

    // Clean patches drive the filter at most at full scale (the mixer
    // levels, each v squared, add up to at most 1), so its saturation does
    // not fold harmonics back.
    void cleanPatchesKeepTheFilterDriveDown()
    {
        QStringList hot;
        for (const char* bank : kBanks) {
            for (const QJsonValue& value : bankPatches(bank)) {
                const QJsonObject patch = value.toObject();
                if (tagsOf(patch).contains("distortion"))
                    continue;
                const QJsonObject p = patch.value("parameters").toObject();
                double drive = 0.0;
                for (const char* level : {"4", "9", "13", "15", "16"})
                    drive += std::pow(p.value(level).toDouble(), 2.0);
                if (drive > 1.0 + 1e-4)
                    hot << QString("%1: %2 drives the filter at %3").arg(bank, patch.value("name").toString()).arg(drive);
            }
        }
        QVERIFY2(hot.isEmpty(), qPrintable(hot.join('\n')));
    }
};

KORVO_TEST_MAIN(TestFactorySounds)
#include "tst_factorysounds.moc"
