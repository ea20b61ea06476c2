#pragma once

#include <QObject>
#include <QStringList>

// Chord pads; each row plays one chord preset.
class ZuChorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList layoutPresets READ layoutPresets NOTIFY layoutPresetsChanged)

public:
    explicit ZuChorder(QObject* parent = nullptr) : QObject(parent) {}

    QStringList layoutPresets() const { return m_layoutPresets; }
    void setLayoutPresets(const QStringList& names) { m_layoutPresets = names; }

signals:
    void layoutPresetsChanged();

private:
    QStringList m_layoutPresets;
};
