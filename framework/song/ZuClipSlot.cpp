#include "ZuClipSlot.h"

#include "ZuClip.h"
#include "ZuSong.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

#include <QJsonValue>

namespace {
ZuSong* songOf(const ZuTrack* track)
{
    return track ? track->song() : nullptr;
}
} // namespace

ZuClipSlot::ZuClipSlot(QObject* parent, const QString& path)
    : QObject(parent)
    , m_index(path.section(QLatin1Char(','), -1).toInt())
    , m_path(path)
{
}

ZuClipSlot::~ZuClipSlot()
{
    if (m_clip)
        m_clip->deleteLater();
}

ZuTrack* ZuClipSlot::track() const
{
    return qobject_cast<ZuTrack*>(parent());
}

int ZuClipSlot::position() const
{
    ZuTrack* owner = track();
    return owner ? owner->slotList().indexOf(const_cast<ZuClipSlot*>(this)) : -1;
}

ZuClip* ZuClipSlot::clip() const
{
    ZuSongLock lock(songOf(track()));
    return m_clip.data();
}

bool ZuClipSlot::hasClip() const
{
    ZuSongLock lock(songOf(track()));
    return m_hasClip;
}

bool ZuClipSlot::triggered() const
{
    ZuSongLock lock(songOf(track()));
    return m_triggered;
}

bool ZuClipSlot::stopPending() const
{
    ZuSongLock lock(songOf(track()));
    return m_stopPending;
}

void ZuClipSlot::setStopPending(bool pending)
{
    ZuSongLock lock(songOf(track()));
    m_stopPending = pending;
}

void ZuClipSlot::setClip(ZuClip* clip)
{
    // The engine's step reads the clip under the song mutex.
    ZuSongLock lock(songOf(track()));
    m_clip = clip;
    m_hasClip = clip != nullptr;
    ZuSongLock::notify<&ZuClipSlot::repaint>(this);
    ZuSongLock::notify<&ZuClipSlot::hasClipChanged>(this);
    ZuSongLock::notify<&ZuClipSlot::repaint>(this);
    ZuSongLock::notify<&ZuClipSlot::clipChanged>(this);
}

void ZuClipSlot::setControlsOtherClips(bool value)
{
    m_controlsOtherClips = value;
    emit repaint();
    emit controlsOtherClipsChanged();
}

void ZuClipSlot::setHasClip(bool value)
{
    ZuSongLock lock(songOf(track()));
    m_hasClip = value;
    ZuSongLock::notify<&ZuClipSlot::repaint>(this);
    ZuSongLock::notify<&ZuClipSlot::hasClipChanged>(this);
}

void ZuClipSlot::setHasStopButton(bool value)
{
    m_hasStopButton = value;
    emit repaint();
    emit hasStopButtonChanged();
}

void ZuClipSlot::setPlaying(bool value)
{
    m_playing = value;
    emit repaint();
    emit playingChanged();
}

void ZuClipSlot::setRecording(bool value)
{
    m_recording = value;
    emit repaint();
    emit recordingChanged();
}

void ZuClipSlot::setPressed(bool value)
{
    m_pressed = value;
    emit repaint();
    emit pressedChanged();
}

void ZuClipSlot::setTriggered(bool value)
{
    // The step reads the flag and the clip; the clip made here must not
    // appear under a step walking the slot.
    ZuSongLock lock(songOf(track()));
    m_triggered = value;
    if (m_clip) {
        m_clip->setTriggered(value);
    } else {
        // A launch or stop at the boundary always finds a clip; the slot
        // still does not count as holding one.
        m_clip = new ZuClip(this, m_path);
    }
    ZuSongLock::notify<&ZuClipSlot::repaint>(this);
    ZuSongLock::notify<&ZuClipSlot::triggeredChanged>(this);
}

void ZuClipSlot::cancelLaunch()
{
    ZuSongLock lock(songOf(track()));
    m_triggered = false;
    m_stopPending = false;
    ZuSongLock::notify<&ZuClipSlot::repaint>(this);
    ZuSongLock::notify<&ZuClipSlot::triggeredChanged>(this);
}

QColor ZuClipSlot::color() const
{
    if (!m_controlsOtherClips)
        return m_clip ? m_clip->color() : QColor();
    ZuTrack* own = track();
    ZuSong* song = songOf(own);
    if (!song)
        return QColor();
    const QList<ZuTrack*> tracks = song->tracks();
    for (int i = qMax(0, tracks.indexOf(own)); i < tracks.size(); ++i) {
        // The index comes from the path, which a song file may set to anything.
        ZuClipSlot* slot = tracks.at(i)->slotAt(m_index);
        if (slot && slot->hasClip() && slot->clip())
            return slot->clip()->color();
    }
    return QColor();
}

void ZuClipSlot::fire()
{
    if (ZuSong* song = songOf(track()))
        song->fireSlot(this);
}

void ZuClipSlot::stop()
{
    if (ZuTrack* owner = track())
        owner->stop();
}

void ZuClipSlot::createClip()
{
    if (ZuSong* song = songOf(track()))
        song->createClip(this);
}

void ZuClipSlot::deleteClip()
{
    if (ZuSong* song = songOf(track()))
        song->deleteClip(this);
}

ZuClipSlot* ZuClipSlot::fromJson(ZuTrack* track, const QJsonObject& object)
{
    auto* slot = new ZuClipSlot(track, object.value("path").toString());
    const QJsonObject clipObject = object.value("clip").toObject();
    // Only a stored clip makes the slot hold one.
    slot->setHasClip(object.value("has_clip").toBool(false) && !clipObject.isEmpty());
    slot->setHasStopButton(object.value("has_stop_button").toBool(false));
    if (!clipObject.isEmpty())
        slot->setClip(ZuClip::fromJson(slot, clipObject));
    return slot;
}

QJsonObject ZuClipSlot::toJson() const
{
    ZuSongLock lock(songOf(track()));
    QJsonObject object{{"id", m_index},
                       {"path", m_path},
                       {"has_clip", m_hasClip},
                       {"has_stop_button", m_hasStopButton}};
    if (m_hasClip && m_clip)
        object.insert("clip", m_clip->toJson());
    return object;
}
