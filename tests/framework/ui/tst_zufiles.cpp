#include "FileSizeLimit.h"
#include "KorvoTest.h"
#include "ZuFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <sched.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mounts made from now on are this process's own, gone when it ends.
bool privateMounts()
{
    static const bool made = ::unshare(CLONE_NEWNS) == 0
                             && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// A disk of the given shape, as a small file system of its own.
bool mountDisk(const QString& folder, unsigned long flags, const char* options)
{
    return QDir().mkpath(folder)
           && ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options) == 0;
}

} // namespace

class TestZuFiles : public QObject
{
    Q_OBJECT

private slots:
    void dataFilePathCreatesFolder()
    {
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("Korvo");
        const QString folder = QDir::homePath() + "/Documents/Velmora/Korvo";
        QVERIFY(!QDir(folder).exists());
        QCOMPARE(dataFilePath("state.json"), folder + "/state.json");
        QVERIFY(QDir(folder).exists());
        QCOMPARE(dataFilePath("Resources/x"), folder + "/Resources/x");
    }

    void uuidForm()
    {
        const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        const QString a = uuidString(), b = uuidString();
        QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != b);
    }

    // Links planted in the data folder must not carry a save elsewhere.
    void writeRefusesLinkedTargets_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("link to a file") << "file";
        QTest::newRow("folder linked outside") << "folder";
        QTest::newRow("plain file") << "";
    }

    void writeRefusesLinkedTargets()
    {
        QFETCH(QString, plant);
        QTemporaryDir outside;
        const QString target = outside.filePath("target.json");
        QString path = dataFilePath("planted.json");
        QFile::remove(path);
        if (plant == "dangling") {
            QVERIFY(QFile::link(target, path));
        } else if (plant == "file") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[]");
            file.close();
            QVERIFY(QFile::link(target, path));
        } else if (plant == "folder") {
            const QString link = dataFilePath("Linked");
            QFile::remove(link);
            QVERIFY(QFile::link(outside.path(), link));
            path = link + "/target.json";
        }
        QString error;
        const bool written = writeJsonFile(path, QJsonDocument(QJsonObject{{"a", 1}}), &error);
        QCOMPARE(written, plant.isEmpty());
        if (!written) {
            QVERIFY(!error.isEmpty());
            QFile file(target);
            QVERIFY(!file.exists() || (file.open(QIODevice::ReadOnly) && file.readAll() == "[]"));
        }
        QFile::remove(path);
        QFile::remove(dataFilePath("Linked"));
    }

    // A write that fails says why in words, from the error the system gave,
    // and leaves the file as it was.
    void failedWriteNamesTheCause_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no space left") << "full" << "no space is left on the disk";
        QTest::newRow("read-only disk") << "read-only" << "the disk is read-only";
        QTest::newRow("no permission") << "permission" << "permission denied";
        QTest::newRow("file size limit") << "size limit" << "larger than the disk or this program may write";
    }

    void failedWriteNamesTheCause()
    {
        QFETCH(QString, shape);
        QFETCH(QString, cause);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString folder = scratch.filePath("disk");
        const QString path = folder + "/state.json";
        const QJsonDocument big(QJsonObject{{"text", QString(256 * 1024, 'x')}});
        QString error;
        bool written = true;
        if (shape == "full" || shape == "read-only") {
            if (!privateMounts())
                QSKIP("a disk of its own needs a private mount namespace (CAP_SYS_ADMIN)");
            QVERIFY(mountDisk(folder, 0, "size=64k"));
            QVERIFY(writeJsonFile(path, QJsonDocument(QJsonObject{{"old", 1}})));
            if (shape == "read-only")
                QVERIFY(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                                nullptr) == 0);
            written = writeJsonFile(path, big, &error);
        } else if (shape == "permission") {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeJsonFile(path, QJsonDocument(QJsonObject{{"old", 1}})));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
            // Root passes every permission check; another user does not.
            const bool root = ::geteuid() == 0;
            if (root)
                ::setfsuid(65534);
            written = writeJsonFile(path, big, &error);
            if (root)
                ::setfsuid(0);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeJsonFile(path, QJsonDocument(QJsonObject{{"old", 1}})));
            FileSizeLimit limit(4096);
            QVERIFY(limit.active());
            written = writeJsonFile(path, big, &error);
        }
        QFile kept(path);
        const bool readable = kept.open(QIODevice::ReadOnly);
        const QJsonObject old = QJsonDocument::fromJson(kept.readAll()).object();
        kept.close();
        if (shape == "full" || shape == "read-only")
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        QVERIFY(!written);
        QVERIFY2(error.contains(cause), qPrintable(error));
        QVERIFY(readable);
        QCOMPARE(old, (QJsonObject{{"old", 1}}));
    }

    void keepAsideMovesTheFile()
    {
        const QString path = dataFilePath("damaged.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ nope");
        file.close();
        const QString first = keepAside(path);
        QVERIFY(first.startsWith("damaged.json.unreadable-"));
        QVERIFY(!QFile::exists(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString second = keepAside(path);
        QVERIFY(!second.isEmpty() && second != first);
        QCOMPARE(keepAside(path), QString()); // nothing left to move
    }
};

KORVO_TEST_MAIN(TestZuFiles)
#include "tst_zufiles.moc"
