#include "ZuOptionsEncoder.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <QtGlobal>

void ZuJsonOptionsEncoder::beginDict(int count)
{
    Q_UNUSED(count);
    m_open.append(Open{true, QString(), QJsonObject()});
}

void ZuJsonOptionsEncoder::writeKey(const QString& key)
{
    if (!m_open.isEmpty())
        m_open.last().key = key;
}

void ZuJsonOptionsEncoder::beginArray(int count)
{
    Q_UNUSED(count);
    m_open.append(Open{false, QString(), QJsonArray()});
}

void ZuJsonOptionsEncoder::endDict()
{
    endArray();
}

void ZuJsonOptionsEncoder::endArray()
{
    if (m_open.isEmpty())
        return;
    const QJsonValue finished = m_open.takeLast().value;
    write(finished);
}

void ZuJsonOptionsEncoder::write(const QJsonValue& value)
{
    if (m_open.isEmpty()) {
        m_result = value;
        return;
    }
    Open& open = m_open.last();
    if (open.isDict) {
        QJsonObject object = open.value.toObject();
        object.insert(open.key, value);
        open.value = object;
    } else {
        QJsonArray array = open.value.toArray();
        array.append(value);
        open.value = array;
    }
}

void ZuJsonOptionsEncoder::writeNull() { write(QJsonValue::Null); }
void ZuJsonOptionsEncoder::writeBool(bool value) { write(value); }
void ZuJsonOptionsEncoder::writeInt(qint64 value) { write(value); }
void ZuJsonOptionsEncoder::writeUInt(quint64 value) { write(double(value)); }
void ZuJsonOptionsEncoder::writeFloat(float value) { write(double(value)); }
void ZuJsonOptionsEncoder::writeDouble(double value) { write(value); }
void ZuJsonOptionsEncoder::writeString(const QString& value) { write(value); }
void ZuJsonOptionsEncoder::writeData(const QByteArray& value) { write(QString::fromLatin1(value.toBase64())); }

void flEncodeVariant(ZuOptionsEncoder& encoder, const QVariant& value)
{
    switch (int(value.type())) {
    case QMetaType::Bool:
        encoder.writeBool(value.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        encoder.writeInt(value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        encoder.writeUInt(value.toULongLong());
        return;
    case QMetaType::Double:
        encoder.writeDouble(value.toDouble());
        return;
    case QMetaType::Float:
        encoder.writeFloat(value.toFloat());
        return;
    case QMetaType::QString:
    case QMetaType::QChar:
        encoder.writeString(value.toString());
        return;
    case QMetaType::QByteArray:
        encoder.writeData(value.toByteArray());
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        encoder.beginDict(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            encoder.writeKey(it.key());
            flEncodeVariant(encoder, it.value());
        }
        encoder.endDict();
        return;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        encoder.beginDict(hash.size());
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
            encoder.writeKey(it.key());
            flEncodeVariant(encoder, it.value());
        }
        encoder.endDict();
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        encoder.beginArray(list.size());
        for (const QVariant& element : list)
            flEncodeVariant(encoder, element);
        encoder.endArray();
        return;
    }
    case QMetaType::Nullptr:
        encoder.writeNull();
        return;
    default:
        qWarning("flEncodeVariant: unable to encode type %s (%d).", value.typeName() ? value.typeName() : "invalid",
                 value.userType());
        encoder.writeNull();
        return;
    }
}
