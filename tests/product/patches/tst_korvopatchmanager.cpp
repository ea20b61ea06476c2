#include "KorvoTest.h"

#include "KorvoPatchManager.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchManagerModelFilter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace {

// Parameter short names the checks below look at.
enum Id {
    Osc1Volume = 4, Osc2Volume = 9, SubVolume = 13, NoiseVolume = 15, RingVolume = 16,
    FilterCutoff = 29, FilterMode = 31, AmpEg1 = 41, AmpEg2 = 42, Eg1Decay = 46, Eg1Sustain = 47,
    ReverbPreDelay = 81, Volume = 108, Tempo = 112, KeyboardRootKey = 116, NumParameters = 121,
};

QJsonArray bankArray(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonArray();
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

class TestKorvoPatchManager : public QObject
{
    Q_OBJECT

private slots:
    void banksInOrder();
    void tagsInOrder();
    void factoryBankFiles_data();
    void factoryBankFiles();
    void factoryPatchesAreAudible_data();
    void factoryPatchesAreAudible();
    void factoryIdsAreUniqueAcrossBanks();
};

void TestKorvoPatchManager::banksInOrder()
{
    KorvoPatchManager manager;
    const QStringList names{"Factory", "Local", "Cloud", "Favorites",
                            "Factory Expansion", "Brevantis", "Quillora Vol. 1", "Quillora Vol. 2"};
    const QList<int> counts{96, 0, 0, 0, 99, 128, 55, 67};
    QCOMPARE(manager.banks().size(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(manager.bankAt(i)->name(), names.at(i));
        QCOMPARE(manager.bankAt(i)->patches().size(), counts.at(i));
    }
    QCOMPARE(manager.bankAt(4)->description(), QString("Bonus content"));
    QCOMPARE(manager.bankAt(7)->filename(), QString(":/presets/quillora_vol_two.json"));
    QCOMPARE(manager.model()->rowCount(), 96);

    // Start-up reads exactly these ahead.
    QStringList builtIn;
    for (ZuPatchBank* bank : manager.banks())
        if (bank->isBuiltIn())
            builtIn.append(bank->filename());
    QCOMPARE(KorvoPatchManager::builtInBankFiles(), builtIn);
}

void TestKorvoPatchManager::tagsInOrder()
{
    KorvoPatchManager manager;
    QStringList tags;
    for (ZuPatchTag* tag : manager.tags())
        tags.append(tag->tag());
    QCOMPARE(tags, KorvoPatchManager::tagWords());
    QCOMPARE(tags.size(), 28);
    QCOMPARE(tags.first(), QString("arp"));
    QCOMPARE(tags.at(14), QString("lo-fi"));
    QCOMPARE(tags.last(), QString("unison"));
}

void TestKorvoPatchManager::factoryBankFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("count");
    QTest::newRow("factory") << ":/presets/factory.json" << 96;
    QTest::newRow("factory expansion") << ":/presets/factory_expansion.json" << 99;
    QTest::newRow("brevantis") << ":/presets/brevantis.json" << 128;
    QTest::newRow("quillora one") << ":/presets/quillora_vol_one.json" << 55;
    QTest::newRow("quillora two") << ":/presets/quillora_vol_two.json" << 67;
}

void TestKorvoPatchManager::factoryBankFiles()
{
    QFETCH(QString, path);
    QFETCH(int, count);

    const QJsonArray array = bankArray(path);
    QCOMPARE(array.size(), count);
    const QStringList words = KorvoPatchManager::tagWords();
    const QSet<QString> known(words.begin(), words.end());
    QSet<QString> ids, names, sounds;
    for (const QJsonValue& value : array) {
        const QJsonObject patch = value.toObject();
        const QString name = patch.value("name").toString();
        QVERIFY2(!name.trimmed().isEmpty(), qPrintable(path));
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        const QString id = patch.value("id").toString();
        QVERIFY2(ZuPatch::isResourceUuid(id), qPrintable(name));
        QVERIFY2(!ids.contains(id), qPrintable(name));
        ids.insert(id);

        const QJsonArray tags = patch.value("tags").toArray();
        QVERIFY2(!tags.isEmpty(), qPrintable(name));
        for (const QJsonValue& tag : tags)
            QVERIFY2(known.contains(tag.toString()), qPrintable(name + ": " + tag.toString()));

        const QJsonObject parameters = patch.value("parameters").toObject();
        QCOMPARE(parameters.size(), NumParameters - 2);
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            bool isNumber = false;
            const int pid = it.key().toInt(&isNumber);
            QVERIFY2(isNumber && pid >= 0 && pid < NumParameters && pid != ReverbPreDelay && pid != KeyboardRootKey,
                     qPrintable(name + ": " + it.key()));
            const double v = it.value().toDouble(-1);
            if (pid == Tempo)
                QVERIFY2(v >= 20 && v <= 999, qPrintable(name));
            else
                QVERIFY2(v >= 0 && v <= 1, qPrintable(name + ": " + it.key()));
        }
        const QString sound = QJsonDocument(parameters).toJson(QJsonDocument::Compact);
        QVERIFY2(!sounds.contains(sound), qPrintable(name + " repeats another patch's sound"));
        sounds.insert(sound);
    }
}

void TestKorvoPatchManager::factoryPatchesAreAudible_data()
{
    factoryBankFiles_data();
}

void TestKorvoPatchManager::factoryPatchesAreAudible()
{
    QFETCH(QString, path);
    for (const QJsonValue& value : bankArray(path)) {
        const QJsonObject patch = value.toObject();
        const QString name = patch.value("name").toString();
        const QJsonObject p = patch.value("parameters").toObject();
        auto v = [&p](int pid) { return p.value(QString::number(pid)).toDouble(); };
        const double level = std::max({v(Osc1Volume), v(Osc2Volume), v(SubVolume), v(NoiseVolume), v(RingVolume)});
        QVERIFY2(level >= 0.3, qPrintable(name + ": no source is up"));
        QVERIFY2(v(AmpEg1) >= 0.5 || v(AmpEg2) >= 0.5, qPrintable(name + ": amplifier closed"));
        QVERIFY2(v(FilterCutoff) >= 0.12, qPrintable(name + ": filter closed"));
        const bool highPass = int(float(4) * float(v(FilterMode))) == 3;
        QVERIFY2(!highPass || v(FilterCutoff) <= 0.92, qPrintable(name + ": high-pass shut"));
        QVERIFY2(v(Eg1Sustain) >= 0.05 || v(Eg1Decay) >= 0.1, qPrintable(name + ": envelope too short"));
        // Levelling takes a swelling pad's volume down to 0.3 (-21 dB); its
        // level is measured in tst_factorysounds.
        QVERIFY2(v(Volume) >= 0.3, qPrintable(name + ": volume down"));
    }
}

void TestKorvoPatchManager::factoryIdsAreUniqueAcrossBanks()
{
    KorvoPatchManager manager;
    QSet<QString> ids;
    int total = 0;
    for (ZuPatchBank* bank : manager.banks()) {
        for (ZuPatch* patch : bank->patches()) {
            ids.insert(patch->id());
            ++total;
            QVERIFY(!patch->modified());
            QCOMPARE(patch->bank(), bank);
        }
    }
    QCOMPARE(ids.size(), total);
}

KORVO_TEST_MAIN(TestKorvoPatchManager)
#include "tst_korvopatchmanager.moc"
