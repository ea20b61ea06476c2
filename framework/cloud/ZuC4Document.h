#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

class ZuC4Database;
struct ZuStoredDocument;

// One document of the user's cloud database as the patches and QML see it:
// its id, the revision it shows and its body. Owned by its database, which
// releases it when it rebuilds its list. GUI thread.
class ZuC4Document : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString revision READ revision WRITE setRevision NOTIFY revisionChanged)
    Q_PROPERTY(QString currentRevision READ currentRevision WRITE setCurrentRevision NOTIFY currentRevisionChanged)
    Q_PROPERTY(quint64 sequenceNumber READ sequenceNumber WRITE setSequenceNumber NOTIFY sequenceNumberChanged)
    Q_PROPERTY(bool isCurrentRevision READ isCurrentRevision NOTIFY revisionChanged)
    Q_PROPERTY(QJsonObject data READ data WRITE setData NOTIFY dataChanged)

public:
    // The parent is the owning database, when it is one.
    explicit ZuC4Document(QObject* parent = nullptr, const QString& id = QString());

    // A new object for a stored document, its data read from the database;
    // null for an invalid one.
    static ZuC4Document* fromC4Document(ZuC4Database* database, const ZuStoredDocument& document);

    QString id() const { return m_id; }
    QString revision() const { return m_revision; }
    void setRevision(const QString& revision);
    QString currentRevision() const { return m_currentRevision; }
    void setCurrentRevision(const QString& revision);
    quint64 sequenceNumber() const { return m_sequenceNumber; }
    void setSequenceNumber(quint64 sequence);
    bool isCurrentRevision() const { return m_revision == m_currentRevision; }
    QJsonObject data() const { return m_data; }
    void setData(const QJsonObject& data);
    ZuC4Database* database() const { return m_database; }

    // The sum of the "length" of every "attached" entry.
    int attachmentsSize() const;

public slots:
    QString addToBlobStore(const QByteArray& bytes);
    QByteArray getAttachment(const QString& key);
    bool deleteAttachment(const QString& key);
    bool updateAttachments(const QJsonObject& data, const QStringList& keysToAdd, const QStringList& keysToRemove);

signals:
    void revisionChanged();
    void currentRevisionChanged();
    void sequenceNumberChanged();
    void dataChanged();

private:
    QString m_id;
    QString m_revision;
    quint64 m_sequenceNumber = 0;
    QString m_currentRevision;
    QJsonObject m_data;
    ZuC4Database* m_database = nullptr;
};
