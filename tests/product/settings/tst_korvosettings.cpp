#include "KorvoSettings.h"
#include "KorvoTest.h"
#include "SettingsStoreFile.h"

#include <QFile>
#include <QScopedPointer>

namespace Store = SettingsStoreFile;

namespace {

KorvoSettings* openStore()
{
    return new KorvoSettings(nullptr, "Velmora", "Korvo");
}

} // namespace

class TestKorvoSettings : public QObject
{
    Q_OBJECT

private slots:
    void init() { Store::reset(); }

    void defaultsFromAnEmptyStore_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("selectedBank") << QByteArray("selectedBank") << QVariant(0);
        QTest::newRow("selectedPatch") << QByteArray("selectedPatch") << QVariant(0);
        QTest::newRow("selectedPlaygroundMode") << QByteArray("selectedPlaygroundMode") << QVariant(0);
        QTest::newRow("knobsSensitivity") << QByteArray("knobsSensitivity") << QVariant(0.5f);
        QTest::newRow("voices") << QByteArray("voices") << QVariant(8);
        QTest::newRow("midiClockOut") << QByteArray("midiClockOut") << QVariant(false);
        QTest::newRow("midiClockIn") << QByteArray("midiClockIn") << QVariant(false);
        QTest::newRow("midiOutChannel") << QByteArray("midiOutChannel") << QVariant(0);
        QTest::newRow("midiInChannel") << QByteArray("midiInChannel") << QVariant(65535);
        QTest::newRow("mpePitchBendRange") << QByteArray("mpePitchBendRange") << QVariant(48);
        QTest::newRow("notifications") << QByteArray("notifications") << QVariant(true);
        QTest::newRow("helpUrl") << QByteArray("helpUrl")
                                 << QVariant("https://www.velmora.com/products/korvo/help");
    }

    void defaultsFromAnEmptyStore()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        QScopedPointer<KorvoSettings> settings(openStore());
        QCOMPARE(settings->property(property.constData()), expected);
    }

    void readRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("negative in mask") << "midiInChannel" << QVariant(-5) << QVariant(65535);
        QTest::newRow("in mask -1") << "midiInChannel" << QVariant(-1) << QVariant(65535);
        QTest::newRow("in mask none") << "midiInChannel" << QVariant(0) << QVariant(0);
        QTest::newRow("in mask channel 1") << "midiInChannel" << QVariant(1) << QVariant(1);
        QTest::newRow("negative out channel") << "midiOutChannel" << QVariant(-1) << QVariant(0);
        QTest::newRow("out channel 9") << "midiOutChannel" << QVariant(9) << QVariant(9);
        QTest::newRow("voices from the generic slot") << "voices" << QVariant(4) << QVariant(4);
        QTest::newRow("voices as text") << "voices" << QVariant("6") << QVariant(6);
        QTest::newRow("voices unconvertible") << "voices" << QVariant("many") << QVariant(0);
        QTest::newRow("sensitivity") << "knobsSensitivity" << QVariant(0.25) << QVariant(0.25f);
        QTest::newRow("help page elsewhere") << "helpUrl" << QVariant("https://help.example.org/k")
                                             << QVariant("https://help.example.org/k");
        QTest::newRow("help page that is no web address") << "helpUrl" << QVariant("MenuAbout.qml")
                                                          << QVariant("https://www.velmora.com/products/korvo/help");
        QTest::newRow("playground sequencer stored elsewhere") << "selectedPlaygroundMode" << QVariant(2) << QVariant(2);
    }

    void readRules()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        {
            QScopedPointer<KorvoSettings> writer(openStore());
            writer->setValue(key, stored);
        }
        QScopedPointer<KorvoSettings> settings(openStore());
        QCOMPARE(settings->property(key.toLatin1().constData()), expected);
    }

    void playgroundModeWrite_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("stored");
        QTest::newRow("keyboard") << int(KorvoSettings::PlaygroundKeyboard) << 0;
        QTest::newRow("chorder") << int(KorvoSettings::PlaygroundChorder) << 1;
        QTest::newRow("sequencer") << int(KorvoSettings::PlaygroundSequencer) << 0;
        QTest::newRow("beyond") << 7 << 0;
        QTest::newRow("negative") << -1 << -1;
    }

    void playgroundModeWrite()
    {
        QFETCH(int, written);
        QFETCH(int, stored);
        QScopedPointer<KorvoSettings> settings(openStore());
        QSignalSpy spy(settings.data(), &KorvoSettings::selectedPlaygroundModeChanged);
        settings->setSelectedPlaygroundMode(written);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(settings->selectedPlaygroundMode(), stored);
        QCOMPARE(Store::value(ZuSettings::hashedKey("selectedPlaygroundMode")).toInt(), stored);
    }

    void everyWriteFlushesAndNotifies_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("selectedBank") << QByteArray("selectedBank") << QVariant(2);
        QTest::newRow("selectedPatch") << QByteArray("selectedPatch") << QVariant(17);
        QTest::newRow("selectedPlaygroundMode") << QByteArray("selectedPlaygroundMode") << QVariant(1);
        QTest::newRow("knobsSensitivity") << QByteArray("knobsSensitivity") << QVariant(0.75f);
        QTest::newRow("voices") << QByteArray("voices") << QVariant(3);
        QTest::newRow("midiClockOut") << QByteArray("midiClockOut") << QVariant(true);
        QTest::newRow("midiClockIn") << QByteArray("midiClockIn") << QVariant(true);
        QTest::newRow("midiOutChannel") << QByteArray("midiOutChannel") << QVariant(5);
        QTest::newRow("midiInChannel") << QByteArray("midiInChannel") << QVariant(0x00F0);
        QTest::newRow("helpUrl") << QByteArray("helpUrl") << QVariant("https://help.example.org");
    }

    void everyWriteFlushesAndNotifies()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QScopedPointer<KorvoSettings> settings(openStore());
        const QMetaObject* meta = settings->metaObject();
        QSignalSpy spy(settings.data(), meta->property(meta->indexOfProperty(property.constData())).notifySignal());
        const QString key = ZuSettings::hashedKey(QString::fromLatin1(property));

        QVERIFY(settings->setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 1);
        QVERIFY(Store::exists(key));

        // Written again unchanged: flushed again (the file comes back) and announced.
        QVERIFY(QFile::remove(Store::path()));
        QVERIFY(settings->setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 2);
        QVERIFY(Store::exists(key));

        QScopedPointer<KorvoSettings> reopened(openStore());
        QCOMPARE(reopened->property(property.constData()), value);
    }
};

KORVO_TEST_MAIN(TestKorvoSettings)
#include "tst_korvosettings.moc"
