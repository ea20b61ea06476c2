#include "ZuClipNote.h"

#include "ZuClip.h"
#include "ZuMidiMessage.h"

#include <QtGlobal>

ZuClipNote::ZuClipNote(QObject* parent)
    : QObject(parent)
{
}

ZuClipNote* ZuClipNote::create(QObject* parent, float time, float duration, int pitch, float velocity)
{
    auto* note = new ZuClipNote(parent);
    note->setTime(time);
    note->setDuration(duration);
    note->setPitch(pitch);
    note->setVelocity(velocity);
    return note;
}

void ZuClipNote::setTime(double time)
{
    m_time = time;
    m_end = time + m_duration;
    m_rect.setX(time);
    m_rect.setWidth(m_duration);
    emit timeChanged();
}

void ZuClipNote::setDuration(float duration)
{
    m_duration = duration;
    m_end = m_time + m_duration;
    m_rect.setWidth(m_duration);
    emit durationChanged();
}

void ZuClipNote::setPitch(int pitch)
{
    m_pitch = pitch;
    m_rect.setY(pitch);
    m_rect.setHeight(1);
    emit pitchChanged();
}

void ZuClipNote::setVelocity(float velocity)
{
    m_velocity = velocity;
    emit velocityChanged();
}

ZuClipNote* ZuClipNote::fromJson(ZuClip* clip, const QJsonObject& object)
{
    auto* note = new ZuClipNote(clip);
    note->setPitch(qBound(0, object.value("pitch").toInt(0), ZuMidiMessage::kMaxDataByte));
    note->setVelocity(qBound(0.0f, float(object.value("velocity").toDouble(0.0)), 1.0f));
    note->setTime(object.value("time").toDouble(0.0));
    note->setDuration(float(object.value("duration").toDouble(0.0)));
    note->setEnd(float(object.value("end").toDouble(0.0)));
    return note;
}

QJsonObject ZuClipNote::toJson() const
{
    return QJsonObject{{"pitch", m_pitch},
                       {"velocity", double(m_velocity)},
                       {"time", m_time},
                       {"duration", m_duration},
                       {"end", m_end}};
}
