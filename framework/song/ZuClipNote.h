#pragma once

#include <QJsonObject>
#include <QObject>
#include <QRectF>

class ZuClip;

// One MIDI note of a clip: a pitch, a velocity, a start and a duration in
// beats. Every creator sets the time and then the duration, so that the end
// becomes time + duration before the note is used. Created on the GUI
// thread; the engine's step writes times, ends and the sounding flag under
// the song mutex.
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

    double time() const { return m_time; }
    void setTime(double time);
    float duration() const { return float(m_duration); }
    void setDuration(float duration);
    int pitch() const { return m_pitch; }
    void setPitch(int pitch);
    float velocity() const { return m_velocity; }
    void setVelocity(float velocity);

    float end() const { return float(m_end); }
    // Moves the end only; the start and duration stay.
    void setEnd(float end) { m_end = end; }

    bool selected() const { return m_selected; }
    void setSelected(bool selected) { m_selected = selected; }
    bool sounding() const { return m_sounding; }
    void setSounding(bool sounding) { m_sounding = sounding; }

    // time, pitch, duration and height 1: what an editor's selection meets.
    QRectF rect() const { return m_rect; }

    static ZuClipNote* fromJson(ZuClip* clip, const QJsonObject& object);
    QJsonObject toJson() const;

signals:
    void timeChanged();
    void velocityChanged();
    void pitchChanged();
    void durationChanged();

private:
    int m_pitch = -1;
    double m_time = -1.0;
    double m_duration = 0.0;
    double m_end = 0.0;
    float m_velocity = DefaultVelocity;
    bool m_selected = false;
    bool m_sounding = false;
    QRectF m_rect;
};
