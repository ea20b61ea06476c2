#include "KorvoTest.h"
#include "ZuFiles.h"
#include "ZuMappingManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QString mappingPath()
{
    return dataFilePath("mapping.json");
}

QByteArray fileText()
{
    QFile file(mappingPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QByteArray& text)
{
    QFile file(mappingPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QList<int> sorted(QList<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class TestZuMappingManager : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(mappingPath()); }

    void getSetClear()
    {
        ZuMappingManager mapping;
        QCOMPARE(mapping.get(5), -1);
        mapping.set(5, 74);
        QCOMPARE(mapping.get(5), 74);
        mapping.set(5, 10);
        QCOMPARE(mapping.get(5), 10);
        mapping.clear(5);
        QCOMPARE(mapping.get(5), -1);
        QVERIFY(mapping.operators(10).isEmpty());
    }

    void operatorsShareAController()
    {
        ZuMappingManager mapping;
        mapping.set(5, 74);
        mapping.set(6, 74);
        mapping.set(7, 1);
        QCOMPARE(sorted(mapping.operators(74)), (QList<int>{5, 6}));
        mapping.set(5, 10);
        QCOMPARE(mapping.operators(74), QList<int>{6});
        QCOMPARE(mapping.operators(10), QList<int>{5});
        QVERIFY(mapping.operators(2).isEmpty());
        const QVariantList mapped = mapping.mappedControllers();
        QCOMPARE(mapped.size(), 128);
        for (int cc = 0; cc < 128; ++cc)
            QCOMPARE(mapped.at(cc).toBool(), cc == 74 || cc == 10 || cc == 1);
    }

    void fileForm()
    {
        ZuMappingManager mapping;
        mapping.set(5, 74);
        QCOMPARE(fileText(), QByteArray("[\n    {\n        \"5\": 74\n    }\n]\n"));

        mapping.set(12, 1);
        const QJsonArray entries = QJsonDocument::fromJson(fileText()).array();
        QCOMPARE(entries.size(), 2);
        for (const QJsonValue& entry : entries)
            QCOMPARE(entry.toObject().size(), 1);
    }

    void clearOfUnmappedRewritesTheSame()
    {
        ZuMappingManager mapping;
        mapping.set(5, 74);
        const QByteArray before = fileText();
        QFile::remove(mappingPath());
        mapping.clear(99);
        QCOMPARE(fileText(), before);
    }

    void reloadIntoSecondManager()
    {
        {
            ZuMappingManager first;
            first.set(5, 74);
            first.set(6, 74);
            first.set(120, 7);
            first.clear(6);
        }
        ZuMappingManager second;
        QCOMPARE(second.get(5), 74);
        QCOMPARE(second.get(6), -1);
        QCOMPARE(second.get(120), 7);
        QCOMPARE(second.operators(74), QList<int>{5});
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<int>>("controllers");
        QTest::newRow("two members in one element") << QByteArray(R"([{"5": 74, "6": 75}])") << QList<int>{5, 6}
                                                   << QList<int>{74, 75};
        QTest::newRow("later entry wins") << QByteArray(R"([{"5": 1}, {"5": 2}])") << QList<int>{5} << QList<int>{2};
        QTest::newRow("compact form") << QByteArray(R"([{"3":4}])") << QList<int>{3} << QList<int>{4};
        QTest::newRow("highest id and controller") << QByteArray(R"([{"120": 127}, {"0": 0}])")
                                                  << QList<int>{120, 0} << QList<int>{127, 0};
    }

    void load()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, ids);
        QFETCH(QList<int>, controllers);
        writeFile(text);
        ZuMappingManager mapping;
        QSignalSpy alerts(&mapping, &ZuMappingManager::alert);
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(mapping.get(ids.at(i)), controllers.at(i));
        QCoreApplication::processEvents();
        QCOMPARE(alerts.count(), 0);
        QCOMPARE(fileText(), text);
    }

    // Damaged files: the original is kept aside untouched, the user hears of
    // it, the readable mappings stay, and saving goes on.
    void damagedFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QList<int>>("controllers");
        QTest::newRow("truncated") << QByteArray(R"([{"5": 74}, {"6": )") << QList<int>{} << QList<int>{};
        QTest::newRow("empty") << QByteArray() << QList<int>{} << QList<int>{};
        QTest::newRow("object where the array belongs") << QByteArray(R"({"5": 74})") << QList<int>{}
                                                        << QList<int>{};
        QTest::newRow("binary") << QByteArray("\x00\xff\x13\x80[", 5) << QList<int>{} << QList<int>{};
        QTest::newRow("UTF-16") << QByteArray("\xff\xfe[\0{\0\"\0" "5\0\"\0:\0" "1\0}\0]\0", 20) << QList<int>{}
                                << QList<int>{};
        QTest::newRow("key not a number") << QByteArray(R"([{"abc": 3}, {"5": 74}])") << QList<int>{5}
                                          << QList<int>{74};
        QTest::newRow("id past int") << QByteArray(R"([{"99999999999": 3}, {"6": 1}])") << QList<int>{6}
                                     << QList<int>{1};
        QTest::newRow("id past the engine") << QByteArray(R"([{"121": 3}, {"-1": 3}, {"+5": 3}])") << QList<int>{}
                                            << QList<int>{};
        QTest::newRow("controller out of range") << QByteArray(R"([{"5": 128}, {"6": -1}, {"7": 1.5}, {"8": 9}])")
                                                 << QList<int>{8} << QList<int>{9};
        QTest::newRow("controller not a number") << QByteArray(R"([{"5": "x"}, {"6": null}])") << QList<int>{}
                                                 << QList<int>{};
        QTest::newRow("element not an object") << QByteArray(R"([7, {"8": 9}])") << QList<int>{8} << QList<int>{9};
    }

    void damagedFileIsKeptAside()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, ids);
        QFETCH(QList<int>, controllers);
        const QDir folder(dataFolder());
        for (const QString& old : folder.entryList({"mapping.json.unreadable-*"}))
            QFile::remove(folder.filePath(old));
        writeFile(text);

        LogCapture log;
        ZuMappingManager mapping;
        QSignalSpy alerts(&mapping, &ZuMappingManager::alert);
        QTRY_COMPARE(alerts.count(), 1);
        QVERIFY(alerts[0][0].toString().contains("mapping.json"));
        const QStringList aside = folder.entryList({"mapping.json.unreadable-*"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(alerts[0][0].toString().contains(aside[0]));
        QFile kept(folder.filePath(aside[0]));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), text);

        QCOMPARE(mapping.get(0), -1);
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(mapping.get(ids.at(i)), controllers.at(i));
        // The readable mappings are on disk already.
        if (!ids.isEmpty())
            QCOMPARE(ZuMappingManager().get(ids.at(0)), controllers.at(0));

        mapping.set(7, 1);
        ZuMappingManager reread;
        QCOMPARE(reread.get(7), 1);
        QCoreApplication::processEvents();
        QCOMPARE(alerts.count(), 1);
    }

    void saveRefusesADanglingLink()
    {
        // A link planted where the file belongs must not carry the save out
        // of the data folder.
        QTemporaryDir outside;
        const QString target = outside.filePath("planted.json");
        ZuMappingManager mapping;
        QSignalSpy alerts(&mapping, &ZuMappingManager::alert);
        QVERIFY(QFile::link(target, mappingPath()));
        mapping.set(5, 74);
        QTRY_COMPARE(alerts.count(), 1);
        QVERIFY(alerts[0][0].toString().contains("symbolic link"));
        QVERIFY(!QFile::exists(target));
        QVERIFY(QFileInfo(mappingPath()).isSymLink());
        QFile::remove(mappingPath());
    }

    void missingFileIsEmpty()
    {
        LogCapture log;
        ZuMappingManager mapping;
        QCOMPARE(mapping.get(0), -1);
        QVERIFY(log.lines().isEmpty());
        QVERIFY(!QFile::exists(mappingPath()));
    }
};

KORVO_TEST_MAIN(TestZuMappingManager)
#include "tst_zumappingmanager.moc"
