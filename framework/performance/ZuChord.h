#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

// A chord as the chorder plays it: its tones as (semitone, octave offset)
// pairs and the scale it is laid over as twelve (flag, octave offset) pairs,
// one per pitch class C..B.
class ZuChord : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)

public:
    using Pair = QPair<int, int>;

    explicit ZuChord(QObject* parent = nullptr) : QObject(parent) {}

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    QList<Pair> intervals() const { return m_intervals; }
    void setIntervals(const QList<Pair>& intervals) { m_intervals = intervals; }

    const QList<Pair>& scaleNotes() const { return m_scaleNotes; }
    void setScaleNotes(const QList<Pair>& notes) { m_scaleNotes = notes; }

private:
    QString m_name;
    QList<Pair> m_intervals;
    QList<Pair> m_scaleNotes;
};
