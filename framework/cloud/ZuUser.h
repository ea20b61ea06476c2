#pragma once

#include <QJsonObject>
#include <QObject>

// Stand-in for the signed-in account: only the fields the patch library reads.
class ZuUser : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(int maxDocs READ maxDocs NOTIFY cloudSyncChanged)

public:
    explicit ZuUser(QObject* parent = nullptr);

    QString id() const { return m_id; }
    void setId(const QString& id);
    int maxDocs() const { return m_maxDocs; }
    void setMaxDocs(int maxDocs);

signals:
    void idChanged();
    void cloudSyncChanged();

private:
    QString m_id;
    int m_maxDocs = 0;
};
