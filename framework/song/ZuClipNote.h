#pragma once

#include <QJsonObject>
#include <QObject>
#include <QRectF>

class ZuClip;

// One MIDI note of a clip: a pitch, a velocity, a start and a duration in
// beats. Every creator sets the time and then the duration, so that the end
// becomes time + duration before the note is used. Created on the GUI
// thread; the engine's step writes times, ends and the sounding flag under
// the song mutex, which the accessors of those take too while the note is in
// a clip of a song.
class ZuClipNote : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double time READ time WRITE setTime NOTIFY timeChanged)
    Q_PROPERTY(float velocity READ velocity WRITE setVelocity NOTIFY velocityChanged)
    Q_PROPERTY(int pitch READ pitch WRITE setPitch NOTIFY pitchChanged)
    Q_PROPERTY(float duration READ duration WRITE setDuration NOTIFY durationChanged)

public:
    static constexpr float DefaultVelocity = 100.0f / 127.0f;

    explicit ZuClipNote(QObject* parent = nullptr);

    // A note with time, duration, pitch and velocity written in that order.
    static ZuClipNote* create(QObject* parent, float time, float duration, int pitch, float velocity);

    double time() const;
    void setTime(double time);
    float duration() const;
    void setDuration(float duration);
    int pitch() const { return m_pitch; }
    void setPitch(int pitch);
    float velocity() const { return m_velocity; }
    void setVelocity(float velocity);

    float end() const;
    // Moves the end only; the start and duration stay.
    void setEnd(float end);

    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    bool sounding() const;
    void setSounding(bool sounding);

    // time, pitch, duration and height 1: what an editor's selection meets.
    QRectF rect() const;

    static ZuClipNote* fromJson(ZuClip* clip, const QJsonObject& object);
    QJsonObject toJson() const;

signals:
    void timeChanged();
    void velocityChanged();
    void pitchChanged();
    void durationChanged();

private:
    // The step reads the fields it walks at every tick directly: it holds
    // the song mutex already.
    friend class ZuSongEngine;

    int m_pitch = -1;
    double m_time = -1.0;
    double m_duration = 0.0;
    double m_end = 0.0;
    float m_velocity = DefaultVelocity;
    bool m_selected = false;
    bool m_sounding = false;
    // The step's marks while it changes a clip's lists.
    bool m_dropping = false;
    bool m_releasing = false;
    QRectF m_rect;
};
