#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

// Stand-in for the cloud database's document: holds its data in memory and
// stores no attachments. Only what the patch library calls.
class ZuC4Document : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QJsonObject data READ data WRITE setData NOTIFY dataChanged)

public:
    explicit ZuC4Document(QObject* parent = nullptr, const QString& id = QString());

    QString id() const { return m_id; }
    QJsonObject data() const { return m_data; }
    void setData(const QJsonObject& data);

    QString addToBlobStore(const QByteArray& bytes);
    QByteArray getAttachment(const QString& key);
    bool deleteAttachment(const QString& key);
    bool updateAttachments(const QJsonObject& data, const QStringList& keysToAdd, const QStringList& keysToRemove);

signals:
    void dataChanged();

private:
    QString m_id;
    QJsonObject m_data;
};
