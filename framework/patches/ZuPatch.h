#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// One sound of the library: parameter values keyed by parameter id, plus the
// modified flag that interface edits raise. GUI thread only.
class ZuPatch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(bool modified READ modified WRITE setModified NOTIFY modifiedChanged)

public:
    explicit ZuPatch(QObject* parent = nullptr, const QString& id = QString());

    QString id() const { return m_id; }
    bool modified() const { return m_modified; }
    void setModified(bool modified);

    QList<int> parameterIds() const { return m_parameters.keys(); }
    QJsonObject resources() const { return m_resources; }
    void setResources(const QJsonObject& resources) { m_resources = resources; }

public slots:
    // The stored value, or the integer -1 for an id the patch does not hold.
    QVariant getParameter(int id) const { return m_parameters.value(id, QVariant(-1)); }
    void setParameter(int id, QVariant value, bool triggeredByUserInterface = true);

signals:
    void modifiedChanged();
    void nameChanged();

private:
    bool m_modified = false;
    QString m_id;
    QJsonObject m_resources;
    QHash<int, QVariant> m_parameters;
};
