#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

// Writes one structured value the way the replicator reads its options:
// dictionaries and arrays announced with their size, then keys and values in
// turn.
class ZuOptionsEncoder
{
public:
    virtual ~ZuOptionsEncoder() = default;

    virtual void beginDict(int count) = 0;
    virtual void writeKey(const QString& key) = 0;
    virtual void endDict() = 0;
    virtual void beginArray(int count) = 0;
    virtual void endArray() = 0;
    virtual void writeNull() = 0;
    virtual void writeBool(bool value) = 0;
    virtual void writeInt(qint64 value) = 0;
    virtual void writeUInt(quint64 value) = 0;
    virtual void writeFloat(float value) = 0;
    virtual void writeDouble(double value) = 0;
    virtual void writeString(const QString& value) = 0;
    virtual void writeData(const QByteArray& value) = 0;
};

// The options as a JSON value; bytes become Base64 text.
class ZuJsonOptionsEncoder : public ZuOptionsEncoder
{
public:
    void beginDict(int count) override;
    void writeKey(const QString& key) override;
    void endDict() override;
    void beginArray(int count) override;
    void endArray() override;
    void writeNull() override;
    void writeBool(bool value) override;
    void writeInt(qint64 value) override;
    void writeUInt(quint64 value) override;
    void writeFloat(float value) override;
    void writeDouble(double value) override;
    void writeString(const QString& value) override;
    void writeData(const QByteArray& value) override;

    // The finished value.
    QJsonValue result() const { return m_result; }

private:
    struct Open
    {
        bool isDict = false;
        QString key;
        QJsonValue value;
    };
    void write(const QJsonValue& value);

    QList<Open> m_open;
    QJsonValue m_result;
};

// Writes value to encoder by its type; a type with no encoding is written as
// null with a warning.
void flEncodeVariant(ZuOptionsEncoder& encoder, const QVariant& value);
