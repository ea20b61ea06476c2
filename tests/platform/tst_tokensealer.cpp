#include "KorvoTest.h"
#include "TokenSealer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

mode_t fileMode(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

} // namespace

class TestTokenSealer : public QObject
{
    Q_OBJECT

    QString m_folder;

    QString keyPath(const QString& name = "Korvo-token.key") const { return m_folder + "/" + name; }

private slots:
    void init()
    {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Velmora";
        QDir(m_folder).removeRecursively();
    }

    void defaultKeyFileLivesInTheUserConfigFolder()
    {
        QCOMPARE(TokenSealer::defaultKeyFilePath("Velmora", "Korvo"),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velmora/Korvo-token.key");
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("ascii") << "eyJhbGciOiJIUzI1NiJ9.abc.def";
        QTest::newRow("unicode") << QString::fromUtf8("t\xc3\xb6ken-\xe2\x82\xac-\xf0\x9f\x8e\xb9");
        QTest::newRow("long") << QString(4096, QChar('x'));
        QTest::newRow("empty") << QString();
    }

    void roundTrip()
    {
        QFETCH(QString, token);
        TokenSealer sealer(keyPath());
        QString sealed;
        QVERIFY(sealer.seal(token, &sealed));
        QVERIFY(sealed.startsWith("sealed-v1:"));
        QVERIFY(TokenSealer::isSealedText(sealed));
        if (!token.isEmpty())
            QVERIFY(!sealed.contains(token));

        QString clear = "not touched";
        QVERIFY(TokenSealer(keyPath()).unseal(sealed, &clear));
        QCOMPARE(clear, token);
    }

    void everySealUsesAFreshNonce()
    {
        TokenSealer sealer(keyPath());
        QString a, b;
        QVERIFY(sealer.seal("same token", &a));
        QVERIFY(sealer.seal("same token", &b));
        QVERIFY(a != b);
        // The 96-bit nonce leads the sealed bytes.
        const QByteArray na = QByteArray::fromBase64(a.mid(10).toLatin1()).left(12);
        const QByteArray nb = QByteArray::fromBase64(b.mid(10).toLatin1()).left(12);
        QVERIFY(na != nb);
    }

    void keyFileIsCreatedPrivateOnFirstSeal()
    {
        const mode_t previous = ::umask(0);
        TokenSealer sealer(keyPath());
        QString clear, sealed;
        QVERIFY(!sealer.unseal("sealed-v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", &clear));
        QVERIFY2(!QFile::exists(keyPath()), "unsealing must not create a key");
        const bool ok = sealer.seal("token", &sealed);
        ::umask(previous);
        QVERIFY(ok);

        QCOMPARE(fileMode(keyPath()), mode_t(0600));
        QCOMPARE(QFileInfo(keyPath()).size(), qint64(32));
        QCOMPARE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Korvo-token.key"});

        // The key is kept, not replaced, by later seals.
        QFile file(keyPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray key = file.readAll();
        file.close();
        QVERIFY(sealer.seal("another", &sealed));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), key);
    }

    void damagedTextDoesNotUnseal_data()
    {
        TokenSealer sealer(keyPath());
        QString sealed;
        QVERIFY(sealer.seal("secret-token-value", &sealed));
        QString flipped = sealed;
        const int middle = 10 + (sealed.size() - 10) / 2;
        flipped[middle] = flipped[middle] == QChar('A') ? QChar('B') : QChar('A');
        QString otherKey;
        QVERIFY(TokenSealer(keyPath("other.key")).seal("secret-token-value", &otherKey));

        QTest::addColumn<QString>("text");
        QTest::newRow("last character cut") << sealed.left(sealed.size() - 1);
        QTest::newRow("cut in half") << sealed.left(sealed.size() / 2);
        QTest::newRow("prefix only") << QString("sealed-v1:");
        QTest::newRow("one character changed") << flipped;
        QTest::newRow("bytes appended") << sealed + "AAAA";
        QTest::newRow("unknown version") << QString(sealed).replace(0, 10, "sealed-v2:");
        QTest::newRow("not base64") << QString("sealed-v1:%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%");
        QTest::newRow("sealed under another key") << otherKey;
        QTest::newRow("clear text") << QString("secret-token-value");
    }

    void damagedTextDoesNotUnseal()
    {
        QFETCH(QString, text);
        // Make sure the key exists so that only the text is at fault.
        QString sealed;
        QVERIFY(TokenSealer(keyPath()).seal("x", &sealed));
        QString clear = "untouched";
        QVERIFY(!TokenSealer(keyPath()).unseal(text, &clear));
        QCOMPARE(clear, QString("untouched"));
    }

    void untrustedKeyFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("readable by others") << "0644";
        QTest::newRow("group writable") << "0620";
        QTest::newRow("too short") << "short";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("directory") << "directory";
    }

    void untrustedKeyFileIsRefused()
    {
        QFETCH(QString, kind);
        QString sealed;
        QVERIFY(TokenSealer(keyPath()).seal("token", &sealed));
        QFile key(keyPath());
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray bytes = key.readAll();
        key.close();

        if (kind == "0644") {
            QVERIFY(::chmod(QFile::encodeName(keyPath()).constData(), 0644) == 0);
        } else if (kind == "0620") {
            QVERIFY(::chmod(QFile::encodeName(keyPath()).constData(), 0620) == 0);
        } else if (kind == "short") {
            QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
            key.write(bytes.left(16));
            key.close();
        } else if (kind == "link") {
            QVERIFY(QFile::rename(keyPath(), keyPath("real.key")));
            QVERIFY(QFile::link(keyPath("real.key"), keyPath()));
        } else {
            QVERIFY(QFile::remove(keyPath()));
            QVERIFY(QDir().mkpath(keyPath()));
        }

        QString clear;
        QVERIFY(!TokenSealer(keyPath()).unseal(sealed, &clear));
        QString resealed;
        QVERIFY(!TokenSealer(keyPath()).seal("token", &resealed));
        QVERIFY(resealed.isEmpty());
        if (kind == "short") {
            // A damaged key is left for the user to inspect, not silently replaced.
            QCOMPARE(QFileInfo(keyPath()).size(), qint64(16));
        }
    }
};

KORVO_TEST_MAIN(TestTokenSealer)
#include "tst_tokensealer.moc"
