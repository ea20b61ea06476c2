#include "KorvoTest.h"
#include "ZuFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QRegularExpression>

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
