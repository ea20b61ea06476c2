#include "KorvoTest.h"
#include "ZuFiles.h"
#include "ZuMappingManager.h"

#include <QFile>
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
        QTest::newRow("key not a number") << QByteArray(R"([{"volume": 3}])") << QList<int>{0} << QList<int>{3};
        QTest::newRow("value not a number") << QByteArray(R"([{"5": "x"}])") << QList<int>{5} << QList<int>{0};
        QTest::newRow("later entry wins") << QByteArray(R"([{"5": 1}, {"5": 2}])") << QList<int>{5} << QList<int>{2};
        QTest::newRow("element not an object") << QByteArray(R"([7, {"8": 9}])") << QList<int>{8} << QList<int>{9};
        QTest::newRow("not an array") << QByteArray(R"({"5": 74})") << QList<int>{} << QList<int>{};
        QTest::newRow("compact form") << QByteArray(R"([{"3":4}])") << QList<int>{3} << QList<int>{4};
    }

    void load()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, ids);
        QFETCH(QList<int>, controllers);
        writeFile(text);
        ZuMappingManager mapping;
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(mapping.get(ids.at(i)), controllers.at(i));
        if (ids.isEmpty())
            QCOMPARE(mapping.get(5), -1);
    }

    void damagedFileIsKept()
    {
        const QByteArray damaged = R"([{"5": 74}, {"6": )";
        writeFile(damaged);
        LogCapture log;
        ZuMappingManager mapping;
        QCOMPARE(mapping.get(5), -1);
        QVERIFY(log.contains("mapping.json"));
        mapping.set(7, 1);
        QCOMPARE(mapping.get(7), 1);
        QCOMPARE(fileText(), damaged);
        QVERIFY(log.contains("not saved"));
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
