#pragma once

#include <QObject>
#include <QString>

// One word of the patch manager's tag list.
class ZuPatchTag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString tag READ tag CONSTANT)

public:
    explicit ZuPatchTag(QObject* parent = nullptr, const QString& tag = QString());

    QString tag() const { return m_tag; }

private:
    QString m_tag;
};
