#pragma once

#include <QObject>
#include <QString>

// One key of the on-screen keyboard: a MIDI note, or a pitch class for the
// scale editor's keys. Writes always notify, so the screen can re-read.
class ZuKeyboardKey : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int note READ note CONSTANT)
    Q_PROPERTY(bool black READ black CONSTANT)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString labelWithoutOctave READ labelWithoutOctave CONSTANT)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)

public:
    explicit ZuKeyboardKey(QObject* parent = nullptr) : QObject(parent) {}

    int note() const { return m_note; }
    void setNote(int note) { m_note = note; }
    bool black() const { return m_black; }
    void setBlack(bool black) { m_black = black; }

    // "C4" for note 60; empty for a key without a note.
    QString label() const;
    QString labelWithoutOctave() const;

    bool active() const { return m_active; }
    void setActive(bool active)
    {
        m_active = active;
        emit activeChanged();
    }
    bool pressed() const { return m_pressed; }
    void setPressed(bool pressed)
    {
        m_pressed = pressed;
        emit pressedChanged();
    }

    static bool isBlack(int note);
    static QString noteName(int note);

signals:
    void activeChanged();
    void pressedChanged();

private:
    int m_note = -1;
    bool m_black = false;
    bool m_pressed = false;
    bool m_active = false;
};
