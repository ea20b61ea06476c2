#include "KorvoTest.h"

#include "ZuBlobStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

class TestZuBlobStore : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesGiveSameKeyAndOneFile();
    void keyTextNeverLeavesTheFolder_data();
    void keyTextNeverLeavesTheFolder();
};

void TestZuBlobStore::sameBytesGiveSameKeyAndOneFile()
{
    QTemporaryDir dir;
    ZuBlobStore blobs(dir.path() + "/blobs");
    const QString key = blobs.create("sample bytes");
    QVERIFY(key.startsWith("sha1-"));
    QCOMPARE(ZuBlobStore::digestOfKey(key).size(), 20);
    QCOMPARE(blobs.create("sample bytes"), key);
    QCOMPARE(QDir(blobs.folder()).entryList(QDir::Files), QStringList{QString::fromLatin1(ZuBlobStore::digestOfKey(key).toHex()) + ".blob"});
    QCOMPARE(blobs.contents(key), QByteArray("sample bytes"));
    QCOMPARE(blobs.size(key), qint64(12));

    const QString empty = blobs.create(QByteArray());
    QCOMPARE(blobs.size(empty), qint64(0));
    QVERIFY(blobs.remove(key));
    QVERIFY(blobs.contents(key).isNull());
    QCOMPARE(blobs.size(key), qint64(-1));
    QVERIFY(!blobs.remove(key));
}

void TestZuBlobStore::keyTextNeverLeavesTheFolder_data()
{
    QTest::addColumn<QString>("key");
    const QString valid = ZuBlobStore::keyForBytes("x");
    QTest::newRow("empty") << QString();
    QTest::newRow("prefix only") << "sha1-";
    QTest::newRow("parent folder") << "sha1-../../../../etc/passwd";
    QTest::newRow("absolute path") << "/etc/passwd";
    QTest::newRow("valid key with slashes") << "sha1-//////////////////////////8=";
    QTest::newRow("valid key plus path") << valid + "/../x";
    QTest::newRow("stray characters the decoder skips") << valid.left(10) + "\n.." + valid.mid(10);
    QTest::newRow("short digest") << "sha1-AAAA";
    QTest::newRow("other algorithm") << "sha256-" + valid.mid(5);
    QTest::newRow("unpadded") << valid.left(valid.size() - 1);
    QTest::newRow("upper-case prefix") << "SHA1-" + valid.mid(5);
}

void TestZuBlobStore::keyTextNeverLeavesTheFolder()
{
    QFETCH(QString, key);
    QTemporaryDir dir;
    const QString folder = dir.path() + "/store/blobs";
    QDir().mkpath(folder);
    // Files an escaping key could hit.
    QFile outside(dir.path() + "/store/outside.blob");
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("secret");
    outside.close();

    ZuBlobStore blobs(folder);
    const QString path = blobs.pathOfKey(key);
    if (!path.isEmpty()) {
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().contains(QRegularExpression("^[0-9a-f]{40}\\.blob$")));
    }
    QVERIFY(blobs.contents(key).isEmpty());
    QCOMPARE(blobs.size(key), qint64(-1));
    QVERIFY(!blobs.remove(key));
    QVERIFY(outside.exists());
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    for (; it.hasNext(); it.next())
        ++files;
    QCOMPARE(files, 1);
}

KORVO_TEST_MAIN(TestZuBlobStore)
#include "tst_zublobstore.moc"
