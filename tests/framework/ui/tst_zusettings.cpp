/*
 * Opens the settings store on a reset file and checks both sides of it: what ZuSettings answers,
 * and what lies on disk, read and written past it through SettingsStoreFile. Entries are stored
 * under digests of their names, so the tests look them up by hashedKey() or by the constants
 * below. Opening a second ZuSettings stands for a restart of the program and shows which values
 * were kept. The user token takes a path of its own: it is sealed with a key from a separate file,
 * and neither the store's text nor the log may show it.
 */
#include "KorvoTest.h"
#include "SettingsStoreFile.h"
#include "ZuSettings.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopedPointer>

#include <sys/stat.h>

namespace Store = SettingsStoreFile;

namespace {

// Digests of a few key names, worked out independently of the store.
const QString kVoicesKey = "7da33bb54d9589c9697c46f421cc6b5dd33b7e66";
// These are fixed texts rather than calls of hashedKey(), so a change in the hashing makes the
// tests fail instead of moving both sides together. Such a change would leave existing entries
// under keys that are no longer looked up.
const QString kUserTokenKey = "892a73425a10f02a1b328d4e3d266826e5949c1d";
const QString kColorSchemeKey = "e88f1fbaa44b2aa0b69bb01faaa1ca3871c3afec";
const QString kColorSchemeModeKey = "d7ff06f95c76d37945f9bc9b6a462ac138bd173c";
const QString kInputDevicesKey = "18af1f5a6db6225704f8be8c693a59c367998982";

// Long and distinctive, so that finding it in the store's text or in a log line cannot be chance.
const QString kToken = "tok-4f1c9a7e-b2d3-46aa-9d0e-1c2b3a4d5e6f";

// Without a parent, so the caller owns the object; the tests hold it in a QScopedPointer.
ZuSettings* openStore()
{
    return new ZuSettings(nullptr, "Velmora", "Korvo");
}

} // namespace

class TestZuSettings : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so that each begins without the entries of
    // the one before.
    void init() { Store::reset(); }

    // A store file the toolkit cannot read whole would be written over with
    // what it could read at the first change: it is kept aside first, byte
    // for byte, with a report, and what could be read stays in use.
    void damagedStoreFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("readable"); // the setting before the damage
        QTest::newRow("sound") << QByteArray("\n") << false << true;
        // The length is given because the text starts with a zero byte, at which a plain C string
        // would end.
        QTest::newRow("binary after the settings") << QByteArray("\x00\x01\xff\xfe[[[bad\n=\n", 11) << true << true;
        QByteArray noise;
        // Noise that is the same on every run: 13, 252, 235 and so on. As 7919 is odd, each
        // stretch of 256 bytes holds every byte value once, control characters and brackets
        // included.
        for (int i = 0; i < 3000; ++i)
            noise.append(char((i * 7919 + 13) % 256));
        QTest::newRow("noise after the settings") << noise << true << false;
    }

    void damagedStoreFileIsKeptAside()
    {
        QFETCH(QByteArray, tail);
        QFETCH(bool, kept);
        QFETCH(bool, readable);
        // One sound entry, scheme 3 under its hashed key, followed by the damage. The row says
        // whether that entry must survive.
        const QByteArray content = "[General]\n" + kColorSchemeKey.toLatin1() + "=3\n" + tail;
        {
            // The block closes the file, and so writes it out, before the store opens it. The
            // directory is made first because opening a file for writing does not create it.
            QVERIFY(QDir().mkpath(QFileInfo(Store::path()).absolutePath()));
            QFile file(Store::path());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(content), qint64(content.size()));
        }
        QScopedPointer<ZuSettings> settings(openStore());
        // Kept for the end of the test: whatever could be read from the damaged file, 3 or not,
        // must come back unchanged after a restart.
        const int scheme = settings->value("colorScheme").toInt();
        if (readable)
            QCOMPARE(scheme, 3);
        const QFileInfo store(Store::path());
        // The copy lies beside the store, under the store's name with a suffix that varies, hence
        // the wildcard.
        const QStringList aside = store.dir().entryList({store.fileName() + ".unreadable-*"}, QDir::Files);
        if (!kept) {
            QVERIFY(settings->damageReport().isEmpty());
            QVERIFY(aside.isEmpty());
            return;
        }
        QCOMPARE(aside.size(), 1);
        // The report has to name the copy, so that its reader can find it.
        QVERIFY2(settings->damageReport().contains(aside.first()), qPrintable(settings->damageReport()));
        QFile copy(store.dir().filePath(aside.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll() == content);
        copy.remove();
        // Written back readable: the next start says nothing.
        settings.reset(openStore());
        QVERIFY(settings->damageReport().isEmpty());
        QCOMPARE(settings->value("colorScheme").toInt(), scheme);
    }

    void hashedKeyIsLowerCaseSha1()
    {
        QCOMPARE(ZuSettings::hashedKey("voices"), kVoicesKey);
        QCOMPARE(ZuSettings::hashedKey("userToken"), kUserTokenKey);
        // Hashed from UTF-8, not Latin-1.
        QCOMPARE(ZuSettings::hashedKey(QString::fromUtf8("\xc3\xa9")),
                 QString("bf15be717ac1b080b4f1c456692825891ff5073d"));
    }

    void defaultsFromAnEmptyStore_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("backgroundAudio") << QByteArray("backgroundAudio") << QVariant(false);
        QTest::newRow("mpeEnabled") << QByteArray("mpeEnabled") << QVariant(false);
        QTest::newRow("mpePitchBendRange") << QByteArray("mpePitchBendRange") << QVariant(48);
        QTest::newRow("favorite") << QByteArray("favorite") << QVariant(QString());
        QTest::newRow("defaultModule") << QByteArray("defaultModule") << QVariant(0);
        QTest::newRow("notifications") << QByteArray("notifications") << QVariant(true);
        QTest::newRow("performanceMode") << QByteArray("performanceMode") << QVariant(0);
        QTest::newRow("colorSchemeMode") << QByteArray("colorSchemeMode") << QVariant(0);
        QTest::newRow("websiteUrl") << QByteArray("websiteUrl") << QVariant("https://www.velmora.com");
    }

    void defaultsFromAnEmptyStore()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        QScopedPointer<ZuSettings> settings(openStore());
        // Read by name through the meta-object, the way QML reaches it. A name that is no property
        // gives an invalid QVariant and fails the comparison.
        QCOMPARE(settings->property(property.constData()), expected);
    }

    void defaultSchemeTokenAndDevices()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        QCOMPARE(settings->colorScheme(), settings->colorSchemeList().first());
        QCOMPARE(settings->colorScheme()->name(), QString("green"));
        QCOMPARE(settings->backgroundColor(), QColor(0x22, 0x22, 0x22));
        QCOMPARE(settings->highlightColor(), QColor(0x17, 0xFF, 0xEF));
        QCOMPARE(settings->userToken(), QString());
        // A device with no entry counts as active, so a newly connected one works without being
        // switched on first.
        QVERIFY(settings->isInputMidiDeviceActive("Any Port"));
        QVERIFY(settings->isOutputMidiDeviceActive("Any Port"));
        QVERIFY2(!QFile::exists(Store::keyFilePath()), "reading must not create a token key");
    }

    void storeHoldsOnlyHashedKeys()
    {
        {
            // The block ends the store's life before the file is examined, so writes held back
            // until destruction would be seen as well.
            QScopedPointer<ZuSettings> settings(openStore());
            settings->setBackgroundAudio(true);
            settings->setMpeEnabled(true);
            settings->setMpePitchBendRange(24);
            settings->setFavorite("fav");
            settings->setDefaultModule(2);
            settings->setNotifications(false);
            settings->setPerformanceMode(1);
            settings->setColorSchemeMode(ZuSettings::BrightnessModeDay);
            settings->setColorScheme(settings->colorSchemeList().at(2));
            settings->setInputMidiDeviceActive("Keys In", false);
            settings->setOutputMidiDeviceActive("Synth Out", false);
            // An entry with no typed setter used here; the general setter has to hash its name
            // too.
            settings->setValue("voices", 4);
            settings->setUserToken(kToken);
        }
        const QStringList keys = Store::keys();
        QVERIFY(!keys.isEmpty());
        // Anchored at both ends: exactly 40 lower-case hex digits, the length of a SHA-1 digest.
        const QRegularExpression digest("^[0-9a-f]{40}$");
        for (const QString& key : keys)
            QVERIFY2(digest.match(key).hasMatch(), qPrintable(key));
        // The pattern accepts any digest, so these known ones show that the entries also lie under
        // the right keys.
        for (const QString& key : {kVoicesKey, kUserTokenKey, kColorSchemeKey, kColorSchemeModeKey, kInputDevicesKey})
            QVERIFY2(keys.contains(key), qPrintable(key));

        const QString text = Store::text();
        // Searches the whole text, values included, so a readable name inside a stored value would
        // be caught too.
        for (const char* plain : {"voices", "userToken", "backgroundAudio", "colorScheme", "activeInputMidiDevices",
                                  "favorite", "mpeEnabled"})
            QVERIFY2(!text.contains(plain), plain);
        QVERIFY(!text.contains(kToken));
    }

    // The general and the typed access meet in one entry: 12 written by name is read by the typed
    // getter, and a favourite set by its setter is read by name.
    void genericSlotsShareTheTypedKeys()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setValue("mpePitchBendRange", 12);
        QCOMPARE(settings->mpePitchBendRange(), 12);
        settings->setFavorite("patch-id");
        QCOMPARE(settings->value("favorite"), QVariant("patch-id"));
        QCOMPARE(settings->value("nothing stored", 7), QVariant(7));
        QCOMPARE(Store::value(ZuSettings::hashedKey("mpePitchBendRange")).toInt(), 12);
    }

    void everyWriteFlushesAndNotifies_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("backgroundAudio") << QByteArray("backgroundAudio") << QVariant(true);
        QTest::newRow("mpeEnabled") << QByteArray("mpeEnabled") << QVariant(true);
        QTest::newRow("mpePitchBendRange") << QByteArray("mpePitchBendRange") << QVariant(2);
        QTest::newRow("favorite") << QByteArray("favorite") << QVariant("abc");
        QTest::newRow("defaultModule") << QByteArray("defaultModule") << QVariant(3);
        QTest::newRow("notifications") << QByteArray("notifications") << QVariant(false);
        QTest::newRow("performanceMode") << QByteArray("performanceMode") << QVariant(1);
        QTest::newRow("colorSchemeMode") << QByteArray("colorSchemeMode") << QVariant(1);
        QTest::newRow("websiteUrl") << QByteArray("websiteUrl") << QVariant("https://example.org/k");
    }

    void everyWriteFlushesAndNotifies()
    {
        QFETCH(QByteArray, property);
        QFETCH(QVariant, value);
        QScopedPointer<ZuSettings> settings(openStore());
        // The property's own notify signal is looked up by name, so one test body serves all rows.
        const QMetaProperty meta = settings->metaObject()->property(
            settings->metaObject()->indexOfProperty(property.constData()));
        QSignalSpy spy(settings.data(), meta.notifySignal());
        const QString key = ZuSettings::hashedKey(QString::fromLatin1(property));

        QVERIFY(settings->setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 1);
        // Compared as text because a settings file may give back a string for what was written as
        // a bool or a number: true and "true" then agree.
        QCOMPARE(Store::value(key).toString(), value.toString());

        // The same value again still reaches the disk and is announced.
        QVERIFY(QFile::remove(Store::path()));
        QVERIFY(settings->setProperty(property.constData(), value));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(Store::value(key).toString(), value.toString());
    }

    // The address goes to the system browser: only a web address with a host
    // is handed out, anything else stored reads as the default.
    void websiteUrlIsAWebAddress_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        const QString fallback = "https://www.velmora.com";
        QTest::newRow("https") << "https://example.org/korvo" << "https://example.org/korvo";
        QTest::newRow("http") << "http://example.org" << "http://example.org";
        // The scheme is judged without regard to case, but the address is returned as it was
        // written, not in lower case.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org" << "HTTPS://example.org";
        QTest::newRow("file") << "file:///etc/passwd" << fallback;
        QTest::newRow("page of the program") << "MenuAbout.qml" << fallback;
        QTest::newRow("script") << "javascript:alert(1)" << fallback;
        // The right scheme is not enough: with nothing after the slashes there is no host, and the
        // default is read.
        QTest::newRow("no host") << "https://" << fallback;
        QTest::newRow("empty") << "" << fallback;
    }

    void websiteUrlIsAWebAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setWebsiteUrl(stored);
        QCOMPARE(settings->websiteUrl(), expected);
    }

    void storedSchemeIsRestored_data()
    {
        QTest::addColumn<int>("storedIndex");
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<int>("expectedMode");
        // There are six schemes, so 0 to 5 are valid positions. Outside them the first scheme is
        // used and the stored mode is dropped with the position: 9 with mode 1 reads as 0 with
        // mode 0.
        QTest::newRow("blue by day") << 3 << 1 << 3 << 1;
        QTest::newRow("first by day") << 0 << 1 << 0 << 1;
        QTest::newRow("orange at night") << 5 << 0 << 5 << 0;
        QTest::newRow("index past the end") << 9 << 1 << 0 << 0;
        QTest::newRow("index one past the end") << 6 << 1 << 0 << 0;
        QTest::newRow("negative index") << -1 << 1 << 0 << 0;
    }

    void storedSchemeIsRestored()
    {
        QFETCH(int, storedIndex);
        QFETCH(int, storedMode);
        QFETCH(int, expectedIndex);
        QFETCH(int, expectedMode);
        // Written past ZuSettings and before it is opened, as values left by an earlier run would
        // be.
        Store::writeRaw(kColorSchemeKey, storedIndex);
        Store::writeRaw(kColorSchemeModeKey, storedMode);

        QScopedPointer<ZuSettings> settings(openStore());
        QCOMPARE(settings->colorScheme(), settings->colorSchemeList().at(expectedIndex));
        QCOMPARE(settings->colorSchemeMode(), expectedMode);
        // Only the restored scheme takes the stored mode.
        for (ZuColorScheme* scheme : settings->colorSchemeList()) {
            // The others stay at mode 0, unlike after setColorSchemeMode(), which sets the mode of
            // the whole list.
            if (scheme != settings->colorScheme())
                QCOMPARE(scheme->mode(), 0);
        }
    }

    void modeFollowsTheSchemeSelection()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        QSignalSpy changed(settings.data(), &ZuSettings::colorSchemeChanged);
        QSignalSpy listChanged(settings.data(), &ZuSettings::colorSchemesChanged);

        // Setting the mode reaches each scheme in the list, not just the current one, and the
        // colours read from the store change with it: the background goes from 0x22 to 0xdd grey.
        settings->setColorSchemeMode(ZuSettings::BrightnessModeDay);
        QCOMPARE(changed.count(), 1);
        for (ZuColorScheme* scheme : settings->colorSchemeList())
            QCOMPARE(scheme->mode(), 1);
        QCOMPARE(settings->backgroundColor(), QColor(0xdd, 0xdd, 0xdd));
        QCOMPARE(settings->foregroundColor(), QColor(0x22, 0x22, 0x22));
        QCOMPARE(settings->highlightColor(), QColor(0xE8, 0x00, 0x10));

        // A mode stored behind a scheme's back is applied when it is selected.
        settings->colorSchemeList().at(4)->setMode(0);
        settings->setColorScheme(settings->colorSchemeList().at(4));
        QCOMPARE(changed.count(), 2);
        // Counted since the start of the test: the change of mode and the change of scheme
        // together raise the list's signal once.
        QCOMPARE(listChanged.count(), 1);
        // The store's mode wins over the 0 that the scheme was given directly: selecting it puts
        // it back to 1.
        QCOMPARE(settings->colorSchemeMode(), 1);
        QCOMPARE(settings->highlightColor(), QColor(0x2F, 0xFF, 0x01));
        QCOMPARE(Store::value(kColorSchemeKey).toInt(), 4);
        QCOMPARE(Store::value(kColorSchemeModeKey).toInt(), 1);

        // reset() evaluates its argument first, so the new store opens while the old one still
        // lives. What it reads cannot depend on the old one's destructor having written it.
        settings.reset(openStore());
        QCOMPARE(settings->colorScheme()->name(), QString("violet"));
        QCOMPARE(settings->colorSchemeMode(), 1);
    }

    void schemeFromOutsideTheList()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setColorSchemeMode(ZuSettings::BrightnessModeDay);
        // Given no parent, and deleted by the test further down. It is built with black and then
        // white; by day the white one is the background.
        auto* outside = new ZuColorScheme(nullptr, "", Qt::black, Qt::white, QColor(0x80, 0x80, 0x80));
        settings->setColorScheme(outside);
        QCOMPARE(settings->colorScheme(), outside);
        QCOMPARE(outside->mode(), 1);
        QCOMPARE(settings->backgroundColor(), QColor(Qt::white));
        // A scheme that is not in the list has no position to store, so -1 is written; a later
        // start reads that as the first scheme.
        QCOMPARE(Store::value(kColorSchemeKey).toInt(), -1);

        settings->setColorSchemeMode(ZuSettings::BrightnessModeNight);
        // The current scheme follows a change of mode even though it is not in the list.
        QCOMPARE(settings->colorSchemeMode(), 0);

        // Deleting it must not leave the store without a scheme.
        delete outside;
        // The store notices that its current scheme was destroyed and falls back to the first.
        // Holding on to the old pointer would make the next colour read use freed memory.
        QCOMPARE(settings->colorScheme(), settings->colorSchemeList().first());
        QVERIFY(settings->highlightColor().isValid());

        // Null is accepted and means the first scheme, so colorScheme() does not return null here.
        settings->setColorScheme(nullptr);
        QCOMPARE(settings->colorScheme(), settings->colorSchemeList().first());

        settings.reset(openStore());
        QCOMPARE(settings->colorScheme(), settings->colorSchemeList().first());
    }

    void colourSchemesListForQml()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        QQmlListProperty<ZuColorScheme> list = settings->colorSchemes();
        // QML reaches the list through these function pointers, which take the list itself as
        // argument. A position one past the end gives null rather than a failed access.
        QCOMPARE(list.count(&list), 6);
        QCOMPARE(list.at(&list, 3)->name(), QString("blue"));
        QCOMPARE(list.at(&list, 6), static_cast<ZuColorScheme*>(nullptr));
    }

    void deviceFlags_data()
    {
        QTest::addColumn<bool>("input");
        QTest::newRow("input") << true;
        QTest::newRow("output") << false;
    }

    void deviceFlags()
    {
        QFETCH(bool, input);
        // The row picks the direction, and the lambdas send each call to the matching functions,
        // so input and output run through the same steps.
        auto isActive = [input](ZuSettings* s, const QString& name) {
            return input ? s->isInputMidiDeviceActive(name) : s->isOutputMidiDeviceActive(name);
        };
        auto isOtherActive = [input](ZuSettings* s, const QString& name) {
            return input ? s->isOutputMidiDeviceActive(name) : s->isInputMidiDeviceActive(name);
        };
        auto setActive = [input](ZuSettings* s, const QString& name, bool active) {
            input ? s->setInputMidiDeviceActive(name, active) : s->setOutputMidiDeviceActive(name, active);
        };

        QScopedPointer<ZuSettings> settings(openStore());
        QVERIFY(isActive(settings.data(), "USB Keys:0"));
        setActive(settings.data(), "USB Keys:0", false);
        setActive(settings.data(), "Pads", true);
        QVERIFY(!isActive(settings.data(), "USB Keys:0"));
        QVERIFY(isActive(settings.data(), "Pads"));
        QVERIFY(isActive(settings.data(), "Never Seen"));
        // The two directions have separate tables: a name switched off in one stays active in the
        // other.
        QVERIFY(isOtherActive(settings.data(), "USB Keys:0"));

        settings.reset(openStore());
        QVERIFY(!isActive(settings.data(), "USB Keys:0"));

        // Stored as a map of {"active": flag} objects under the table's key.
        const QString table = ZuSettings::hashedKey(input ? "activeInputMidiDevices" : "activeOutputMidiDevices");
        const QJsonObject stored = QJsonObject::fromVariantMap(Store::value(table).toMap());
        // Devices that were set are stored whether on or off, while "Never Seen" was asked about
        // and left no entry. Comparing as JSON objects makes the order of the names irrelevant.
        QCOMPARE(stored, QJsonObject({{"USB Keys:0", QJsonObject{{"active", false}}},
                                      {"Pads", QJsonObject{{"active", true}}}}));

        // Switching back on has to overwrite the stored false; a value changed in memory alone
        // would be lost on reopening.
        setActive(settings.data(), "USB Keys:0", true);
        settings.reset(openStore());
        QVERIFY(isActive(settings.data(), "USB Keys:0"));
    }

    // An entry that exists but holds no boolean "active" counts as off, the opposite of a device
    // with no entry at all. The rows of the table cover a missing flag, a text in its place and an
    // entry that is no object.
    void deviceEntryWithoutAFlagIsInactive()
    {
        QVariantMap table;
        table["No Flag"] = QVariantMap{{"other", 1}};
        table["Text Flag"] = QVariantMap{{"active", "yes"}};
        table["Not An Object"] = 5;
        Store::writeRaw(kInputDevicesKey, table);

        QScopedPointer<ZuSettings> settings(openStore());
        QVERIFY(!settings->isInputMidiDeviceActive("No Flag"));
        QVERIFY(!settings->isInputMidiDeviceActive("Text Flag"));
        QVERIFY(!settings->isInputMidiDeviceActive("Not An Object"));

        settings->setInputMidiDeviceActive("No Flag", true);
        QVERIFY(settings->isInputMidiDeviceActive("No Flag"));
        const QVariantMap stored = Store::value(kInputDevicesKey).toMap();
        // Setting the flag adds to the entry and leaves its other members as they were.
        QCOMPARE(stored.value("No Flag").toMap(), (QVariantMap{{"other", 1}, {"active", true}}));
    }

    void tokenIsStoredSealed()
    {
        // Declared first, so that messages from opening, sealing and reading are all captured.
        LogCapture log;
        {
            QScopedPointer<ZuSettings> settings(openStore());
            settings->setUserToken(kToken);
            QCOMPARE(settings->userToken(), kToken);
        }
        const QString stored = Store::value(kUserTokenKey).toString();
        QVERIFY(stored.startsWith("sealed-v1:"));
        QVERIFY(!stored.contains(kToken));
        QVERIFY(!Store::text().contains(kToken));

        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(Store::keyFilePath()).constData(), &st), 0);
        // Masked to the permission bits: the owner may read and write the key file, and group and
        // others have no access.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        QScopedPointer<ZuSettings> reopened(openStore());
        QCOMPARE(reopened->userToken(), kToken);

        // Sealing the same token again gives another text.
        reopened->setUserToken(kToken);
        // Two sealed texts of one token differ, so sealed texts cannot be compared to tell whether
        // the token changed. Both unseal to the same value.
        QVERIFY(Store::value(kUserTokenKey).toString() != stored);
        QCOMPARE(reopened->userToken(), kToken);

        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    void storedTokenThatDoesNotUnsealReadsAsNone_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("one character changed") << "changed";
        QTest::newRow("prefix only") << "prefix";
        QTest::newRow("newer version") << "version";
        QTest::newRow("key file lost") << "key lost";
        QTest::newRow("key file replaced") << "key replaced";
    }

    // Each branch spoils either the sealed text or the key, then the text is written back and a
    // new store opened. The outcome must be an empty token in every case, and the log must not
    // quote the real one.
    void storedTokenThatDoesNotUnsealReadsAsNone()
    {
        QFETCH(QString, damage);
        LogCapture log;
        {
            QScopedPointer<ZuSettings> settings(openStore());
            settings->setUserToken(kToken);
        }
        QString stored = Store::value(kUserTokenKey).toString();
        if (damage == "truncated") {
            stored.chop(3);
        } else if (damage == "changed") {
            // Eight characters before the end, so inside the sealed part and not in the prefix. Q
            // becomes R and anything else becomes Q, which guarantees a real change.
            const int i = stored.size() - 8;
            stored[i] = stored[i] == QChar('Q') ? QChar('R') : QChar('Q');
        } else if (damage == "prefix") {
            stored = "sealed-v1:";
        } else if (damage == "version") {
            // The ten characters are the whole prefix "sealed-v1:", so the version changes while
            // the sealed data stays intact.
            stored.replace(0, 10, "sealed-v7:");
        } else if (damage == "key lost") {
            // The text itself is left whole; without its key it still cannot be opened.
            QVERIFY(QFile::remove(Store::keyFilePath()));
        } else if (damage == "key replaced") {
            // Three keys are in play. The first is removed, a second seals "someone else" and that
            // text is kept, then the second is removed and a third takes its place. The file
            // therefore holds a sound key and the store a sound text that do not belong together.
            QVERIFY(QFile::remove(Store::keyFilePath()));
            QScopedPointer<ZuSettings> other(openStore());
            other->setUserToken("someone else");
            stored = Store::value(kUserTokenKey).toString();
            QVERIFY(QFile::remove(Store::keyFilePath()));
            other->setUserToken("a third token"); // new key
        }
        Store::writeRaw(kUserTokenKey, stored);

        QScopedPointer<ZuSettings> settings(openStore());
        QCOMPARE(settings->userToken(), QString());
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    void clearTokenOfAnOlderStoreIsSealedWhenRead()
    {
        // Stored in the clear, without the prefix that marks a sealed text.
        Store::writeRaw(kUserTokenKey, kToken);
        QScopedPointer<ZuSettings> settings(openStore());
        QCOMPARE(settings->userToken(), kToken);
        // Reading alone seals it in place.
        QVERIFY(Store::value(kUserTokenKey).toString().startsWith("sealed-v1:"));
        QVERIFY(!Store::text().contains(kToken));
        // The second read goes through the sealed text that the first one wrote, so it shows that
        // the conversion lost nothing.
        QCOMPARE(settings->userToken(), kToken);
    }

    void genericSlotsCannotReachTheToken()
    {
        LogCapture log;
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setUserToken(kToken);
        const QString sealed = Store::value(kUserTokenKey).toString();

        // The token's name is treated as if nothing were stored: the caller's default comes back,
        // or an invalid QVariant when none is given.
        QCOMPARE(settings->value("userToken"), QVariant());
        QCOMPARE(settings->value("userToken", "fallback"), QVariant("fallback"));

        // A write under this name is dropped, leaving the sealed text as it was to the last
        // character. Otherwise a clear token could enter the store through the general setter.
        settings->setValue("userToken", "plain-injected");
        QCOMPARE(Store::value(kUserTokenKey).toString(), sealed);
        QCOMPARE(settings->userToken(), kToken);
        QVERIFY(!Store::text().contains("plain-injected"));

        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    void failedSealStoresNothing()
    {
        LogCapture log;
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setUserToken("earlier-token-value");
        QVERIFY(Store::exists(kUserTokenKey));

        // A key that cannot be trusted makes sealing fail.
        QVERIFY(QFile::remove(Store::keyFilePath()));
        // A directory now stands where the key file belongs, so no key can be read from that path
        // or written to it.
        QVERIFY(QDir().mkpath(Store::keyFilePath()));
        // Drops the messages of the first, successful write, so that the report looked for below
        // can come from the failing one alone.
        log.clear();
        settings->setUserToken(kToken);

        // The earlier token is removed as well. Leaving it would keep the previous user signed in
        // after the attempt to store another.
        QVERIFY(!Store::exists(kUserTokenKey));
        QVERIFY(!Store::text().contains(kToken));
        QCOMPARE(settings->userToken(), QString());
        QVERIFY(log.contains("could not be sealed"));
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(kToken), qPrintable(line));
            QVERIFY2(!line.contains("earlier-token-value"), qPrintable(line));
        }
    }

    void emptyTokenSignsOut()
    {
        QScopedPointer<ZuSettings> settings(openStore());
        settings->setUserToken(kToken);
        // An empty token removes the entry instead of sealing an empty text, so the store does not
        // show that anyone was signed in.
        settings->setUserToken(QString());
        QVERIFY(!Store::exists(kUserTokenKey));
        QCOMPARE(settings->userToken(), QString());
    }
};

KORVO_TEST_MAIN(TestZuSettings)
#include "tst_zusettings.moc"
