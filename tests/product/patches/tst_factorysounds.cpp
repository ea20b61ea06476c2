#include "SynthTestRig.h"
#include "KorvoTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <memory>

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

} // namespace

class TestFactorySounds : public QObject
{
    Q_OBJECT

private slots:
    void everyPatchSounds_data()
    {
        QTest::addColumn<QString>("bank");
        for (const char* name : {"factory", "factory_expansion", "brevantis", "quillora_vol_one", "quillora_vol_two"})
            QTest::newRow(name) << QString(":/presets/%1.json").arg(name);
    }

    // Each patch holds a middle C for 1.5 s (past the longest LFO delays): it must be heard, stay finite and
    // bounded, and differ from every other patch of its bank.
    void everyPatchSounds()
    {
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
};

KORVO_TEST_MAIN(TestFactorySounds)
#include "tst_factorysounds.moc"
