#include "KorvoTest.h"

#include "ZuOptionsEncoder.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>

namespace {

// Writes every call as one word, so that a value's encoding reads as a line.
class RecordingEncoder : public ZuOptionsEncoder
{
public:
    QStringList calls;

    void beginDict(int count) override { calls << QString("dict(%1)").arg(count); }
    void writeKey(const QString& key) override { calls << QString("key:%1").arg(key); }
    void endDict() override { calls << "end-dict"; }
    void beginArray(int count) override { calls << QString("array(%1)").arg(count); }
    void endArray() override { calls << "end-array"; }
    void writeNull() override { calls << "null"; }
    void writeBool(bool value) override { calls << QString("bool:%1").arg(value); }
    void writeInt(qint64 value) override { calls << QString("int:%1").arg(value); }
    void writeUInt(quint64 value) override { calls << QString("uint:%1").arg(value); }
    void writeFloat(float value) override { calls << QString("float:%1").arg(double(value)); }
    void writeDouble(double value) override { calls << QString("double:%1").arg(value); }
    void writeString(const QString& value) override { calls << QString("string:%1").arg(value); }
    void writeData(const QByteArray& value) override { calls << QString("data:%1").arg(QString::fromLatin1(value.toHex())); }
};

} // namespace

class TestZuOptionsEncoder : public QObject
{
    Q_OBJECT

private slots:
    void eachTypeHasItsEncoding_data();
    void eachTypeHasItsEncoding();
    void replicatorOptionsAsJson();
};

void TestZuOptionsEncoder::eachTypeHasItsEncoding_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<QString>("warning");

    QTest::newRow("bool") << QVariant(true) << "bool:1" << QString();
    QTest::newRow("int") << QVariant(int(-3)) << "int:-3" << QString();
    QTest::newRow("64-bit int") << QVariant(qlonglong(-1099511627776LL)) << "int:-1099511627776" << QString();
    QTest::newRow("unsigned") << QVariant(uint(7)) << "uint:7" << QString();
    QTest::newRow("unsigned 64-bit") << QVariant(qulonglong(1) << 63) << "uint:9223372036854775808" << QString();
    QTest::newRow("double") << QVariant(0.25) << "double:0.25" << QString();
    QTest::newRow("float") << QVariant(0.5f) << "float:0.5" << QString();
    QTest::newRow("text") << QVariant(QString("héllo")) << "string:héllo" << QString();
    QTest::newRow("character") << QVariant(QChar('x')) << "string:x" << QString();
    QTest::newRow("bytes") << QVariant(QByteArray("\x01\xff", 2)) << "data:01ff" << QString();
    QTest::newRow("null pointer") << QVariant::fromValue(nullptr) << "null" << QString();
    QTest::newRow("map") << QVariant(QVariantMap{{"a", 1}, {"b", QVariantList{true}}})
                         << "dict(2) key:a int:1 key:b array(1) bool:1 end-array end-dict" << QString();
    QTest::newRow("hash") << QVariant(QVariantHash{{"k", "v"}}) << "dict(1) key:k string:v end-dict" << QString();
    QTest::newRow("text list") << QVariant(QStringList{"x", "y"}) << "array(2) string:x string:y end-array" << QString();
    QTest::newRow("unknown type") << QVariant(QDate(2020, 1, 2)) << "null"
                                  << "flEncodeVariant: unable to encode type QDate (14).";
    QTest::newRow("unknown inside a list") << QVariant(QVariantList{QDate(2020, 1, 2), 1})
                                           << "array(2) null int:1 end-array"
                                           << "flEncodeVariant: unable to encode type QDate (14).";
}

void TestZuOptionsEncoder::eachTypeHasItsEncoding()
{
    QFETCH(QVariant, value);
    QFETCH(QString, calls);
    QFETCH(QString, warning);

    LogCapture log;
    RecordingEncoder encoder;
    flEncodeVariant(encoder, value);
    QCOMPARE(encoder.calls.join(' '), calls);
    if (warning.isEmpty())
        QVERIFY(!log.contains("flEncodeVariant"));
    else
        QVERIFY(log.lines().contains(warning));
}

void TestZuOptionsEncoder::replicatorOptionsAsJson()
{
    const QVariantMap options{{"auth", QVariantMap{{"type", "Session"}}},
                              {"channels", QStringList{"u1-korvo"}},
                              {"cookies", "SyncGatewaySession=abc"},
                              {"blob", QByteArray("hi")}};
    ZuJsonOptionsEncoder encoder;
    flEncodeVariant(encoder, options);
    const QJsonObject expected{{"auth", QJsonObject{{"type", "Session"}}},
                               {"channels", QJsonArray{"u1-korvo"}},
                               {"cookies", "SyncGatewaySession=abc"},
                               {"blob", "aGk="}};
    QCOMPARE(encoder.result().toObject(), expected);
}

KORVO_TEST_MAIN(TestZuOptionsEncoder)
#include "tst_zuoptionsencoder.moc"
