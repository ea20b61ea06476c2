#include "KorvoTest.h"
#include "ZuFrameReader.h"

#include <QJsonDocument>
#include <QtEndian>

namespace {

// JSON text written with single quotes, for readable tables.
QByteArray json(const char* text)
{
    QByteArray bytes(text);
    bytes.replace('\'', '"');
    return bytes;
}

QByteArray prefix(qint32 length)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(length, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray& text)
{
    return prefix(text.size()) + text;
}

// Every frame the reader gives for the bytes fed in pieces of the given size.
QList<QJsonObject> cutAll(ZuFrameReader& reader, const QByteArray& bytes, int piece,
                          bool* invalid)
{
    QList<QJsonObject> frames;
    *invalid = false;
    for (int at = 0; at < bytes.size() && !*invalid; at += piece) {
        if (!reader.append(bytes.mid(at, piece))) {
            *invalid = true;
            break;
        }
        for (;;) {
            QJsonObject object;
            const ZuFrameReader::Result result = reader.next(&object);
            if (result == ZuFrameReader::Invalid)
                *invalid = true;
            if (result != ZuFrameReader::Frame)
                break;
            frames.append(object);
        }
    }
    return frames;
}

} // namespace

class TestZuFrameReader : public QObject
{
    Q_OBJECT

private slots:
    void cutsFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QStringList>("values"); // "a" member of each frame, "-" for an empty object
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<int>("leftOver");

        const QByteArray one = frame(json("{'a': '1'}"));
        const QByteArray two = frame(json("{'a': '2'}"));
        const QByteArray three = frame(json("{'a': '3'}"));
        QTest::newRow("one frame") << one << 1000 << QStringList{"1"} << false << 0;
        QTest::newRow("split byte by byte") << one << 1 << QStringList{"1"} << false << 0;
        QTest::newRow("split inside the length") << one << 2 << QStringList{"1"} << false << 0;
        QTest::newRow("three at once, in order") << one + two + three << 1000
                                                 << QStringList{"1", "2", "3"} << false << 0;
        QTest::newRow("partial tail waits") << one + two.left(7) << 1000 << QStringList{"1"}
                                            << false << 7;
        QTest::newRow("length 0 gives an empty object") << prefix(0) << 1000 << QStringList{"-"}
                                                        << false << 0;
        QTest::newRow("array is not an object") << frame("[1, 2]") << 1000 << QStringList{"-"}
                                                << false << 0;
        QTest::newRow("garbage text") << frame("{nope") << 1000 << QStringList{"-"} << false << 0;
        QTest::newRow("invalid UTF-8") << frame("{\"a\": \"\xff\xfe\"}") << 1000
                                       << QStringList{"\xef\xbf\xbd\xef\xbf\xbd"} << false << 0;
        QTest::newRow("negative length") << prefix(-1) + QByteArray(10, 'x') << 1000
                                         << QStringList{} << true << 0;
        QTest::newRow("most negative length") << prefix(INT_MIN) << 1000 << QStringList{} << true
                                              << 0;
        QTest::newRow("length above the cap") << prefix(ZuFrameReader::MaxFrameLength + 1) << 1000
                                              << QStringList{} << true << 0;
        QTest::newRow("largest length") << prefix(INT_MAX) << 1000 << QStringList{} << true << 0;
        QTest::newRow("good frame, then a bad length") << one + prefix(-5) << 1000
                                                       << QStringList{"1"} << true << 0;
    }

    void cutsFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, piece);
        QFETCH(QStringList, values);
        QFETCH(bool, invalid);
        QFETCH(int, leftOver);

        ZuFrameReader reader;
        bool failed = false;
        const QList<QJsonObject> frames = cutAll(reader, bytes, piece, &failed);
        QStringList got;
        for (const QJsonObject& object : frames)
            got << (object.isEmpty() ? QStringLiteral("-") : object.value("a").toString());
        QCOMPARE(got, values);
        QCOMPARE(failed, invalid);
        QCOMPARE(reader.buffered(), leftOver);
        if (invalid) {
            // A failed reader takes nothing more.
            QVERIFY(!reader.append(frame(json("{'a': '1'}"))));
            QJsonObject object;
            QCOMPARE(reader.next(&object), ZuFrameReader::Invalid);
        }
    }

    void largestFrameFitsAndOneMoreByteDoesNot()
    {
        ZuFrameReader reader;
        QByteArray text = json("{'a': '");
        text += QByteArray(ZuFrameReader::MaxFrameLength - text.size() - 2, 'x');
        text += "\"}";
        QCOMPARE(text.size(), ZuFrameReader::MaxFrameLength);
        QVERIFY(reader.append(frame(text)));
        QCOMPARE(reader.room(), 0);
        QJsonObject object;
        QCOMPARE(reader.next(&object), ZuFrameReader::Frame);
        QCOMPARE(object.value("a").toString().size(), ZuFrameReader::MaxFrameLength - 9);
        QCOMPARE(reader.room(), ZuFrameReader::Capacity);

        // The buffer never grows past one largest frame.
        QVERIFY(reader.append(QByteArray(ZuFrameReader::Capacity - 1, '\0')));
        QVERIFY(!reader.append(QByteArray(2, '\0')));
        QVERIFY(reader.failed());
        QCOMPARE(reader.buffered(), 0);
    }

    void clearRecoversFromFailure()
    {
        ZuFrameReader reader;
        QVERIFY(reader.append(prefix(-1)));
        QJsonObject object;
        QCOMPARE(reader.next(&object), ZuFrameReader::Invalid);
        reader.clear();
        QVERIFY(reader.append(frame(json("{'a': '1'}"))));
        QCOMPARE(reader.next(&object), ZuFrameReader::Frame);
        QCOMPARE(object.value("a").toString(), QStringLiteral("1"));
    }

    void encodesIndentedWithLittleEndianLength()
    {
        QJsonObject object{{"zeta", 1}, {"alpha", "x"}};
        const QByteArray bytes = ZuFrameReader::encode(object);
        const QByteArray text = "{\n    \"alpha\": \"x\",\n    \"zeta\": 1\n}\n";
        QCOMPARE(bytes.mid(4), text);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData()), qint32(text.size()));

        ZuFrameReader reader;
        QVERIFY(reader.append(bytes));
        QJsonObject back;
        QCOMPARE(reader.next(&back), ZuFrameReader::Frame);
        QCOMPARE(back, object);
    }
};

KORVO_TEST_MAIN(TestZuFrameReader)
#include "tst_zuframereader.moc"
