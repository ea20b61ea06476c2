#include "ZuClipNote.h"

#include "ZuClip.h"
#include "ZuMidiMessage.h"
#include "ZuSongLock.h"

#include <QtGlobal>

namespace {
// The song of the clip holding the note; null for a note in no clip.
ZuSong* songOf(const ZuClipNote* note)
{
    const auto* clip = qobject_cast<const ZuClip*>(note->parent());
    return clip ? clip->song() : nullptr;
}
} // namespace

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

double ZuClipNote::time() const
{
    ZuSongLock lock(songOf(this));
    return m_time;
}

float ZuClipNote::duration() const
{
    ZuSongLock lock(songOf(this));
    return float(m_duration);
}

float ZuClipNote::end() const
{
    ZuSongLock lock(songOf(this));
    return float(m_end);
}

bool ZuClipNote::sounding() const
{
    ZuSongLock lock(songOf(this));
    return m_sounding;
}

QRectF ZuClipNote::rect() const
{
    ZuSongLock lock(songOf(this));
    return m_rect;
}

void ZuClipNote::setEnd(float end)
{
    ZuSongLock lock(songOf(this));
    m_end = end;
}

void ZuClipNote::setSounding(bool sounding)
{
    ZuSongLock lock(songOf(this));
    m_sounding = sounding;
}

void ZuClipNote::setTime(double time)
{
    ZuSongLock lock(songOf(this));
    m_time = time;
    m_end = time + m_duration;
    m_rect.setX(time);
    m_rect.setWidth(m_duration);
    ZuSongLock::notify<&ZuClipNote::timeChanged>(this);
}

void ZuClipNote::setDuration(float duration)
{
    ZuSongLock lock(songOf(this));
    m_duration = duration;
    m_end = m_time + m_duration;
    m_rect.setWidth(m_duration);
    ZuSongLock::notify<&ZuClipNote::durationChanged>(this);
}

void ZuClipNote::setPitch(int pitch)
{
    ZuSongLock lock(songOf(this));
    m_pitch = pitch;
    m_rect.setY(pitch);
    m_rect.setHeight(1);
    ZuSongLock::notify<&ZuClipNote::pitchChanged>(this);
}

void ZuClipNote::setVelocity(float velocity)
{
    ZuSongLock lock(songOf(this));
    m_velocity = velocity;
    ZuSongLock::notify<&ZuClipNote::velocityChanged>(this);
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
    ZuSongLock lock(songOf(this));
    return QJsonObject{{"pitch", m_pitch},
                       {"velocity", double(m_velocity)},
                       {"time", m_time},
                       {"duration", m_duration},
                       {"end", m_end}};
}
