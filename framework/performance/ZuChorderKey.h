#pragma once

#include "ZuChord.h"

#include <QObject>
#include <QString>

// One hexagonal key of the chorder: a pitch class and the chord it plays.
// Every write notifies, also when the value is unchanged.
class ZuChorderKey : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(int octave READ octave WRITE setOctave NOTIFY octaveChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(ZuChord* chord READ chord WRITE setChord NOTIFY chordChanged)

public:
    explicit ZuChorderKey(QObject* parent = nullptr) : QObject(parent) {}

    int note() const { return m_note; }
    void setNote(int note)
    {
        m_note = note;
        emit noteChanged();
    }
    int octave() const { return m_octave; }
    void setOctave(int octave)
    {
        m_octave = octave;
        emit octaveChanged();
    }
    QString label() const { return m_label; }
    void setLabel(const QString& label)
    {
        m_label = label;
        emit labelChanged();
    }
    ZuChord* chord() const { return m_chord; }
    void setChord(ZuChord* chord)
    {
        m_chord = chord;
        emit chordChanged();
    }

signals:
    void noteChanged();
    void octaveChanged();
    void labelChanged();
    void chordChanged();

private:
    int m_note = 0;
    int m_octave = 0;
    QString m_label;
    ZuChord* m_chord = nullptr;
};
