#pragma once

#include "ZuChorderKey.h"

#include <QList>
#include <QObject>
#include <QQmlListProperty>

// One row of the chorder's honeycomb: the keys of one preset.
class ZuChorderPreset : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<ZuChorderKey> keys READ keyList NOTIFY keysChanged)

public:
    explicit ZuChorderPreset(QObject* parent = nullptr) : QObject(parent) {}

    QQmlListProperty<ZuChorderKey> keyList() { return QQmlListProperty<ZuChorderKey>(this, &m_keys); }
    const QList<ZuChorderKey*>& keys() const { return m_keys; }
    void append(ZuChorderKey* key) { m_keys.append(key); }

signals:
    void keysChanged();

private:
    QList<ZuChorderKey*> m_keys;
};
