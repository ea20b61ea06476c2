#include "ZuClip.h"

#include "framework/core/ZuHappensBefore.h"

#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuSong.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

#include <QDebug>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr double kPi = 3.14159265358979323846;

QColor randomColor()
{
    return QColor(std::rand() % 255, std::rand() % 255, std::rand() % 255);
}
} // namespace

ZuClip::ZuClip(QObject* parent, const QString& path)
    : QObject(parent)
    , m_path(path)
{
    setColor(randomColor());
}

ZuClipSlot* ZuClip::slot() const
{
    return qobject_cast<ZuClipSlot*>(parent());
}

ZuSong* ZuClip::song() const
{
    ZuClipSlot* owner = slot();
    ZuTrack* track = owner ? owner->track() : nullptr;
    return track ? track->song() : nullptr;
}

void ZuClip::repaintSlot()
{
    if (ZuClipSlot* owner = slot())
        ZuSongLock::notify<&ZuClipSlot::repaint>(owner);
}

void ZuClip::runSongToJson()
{
    if (ZuSong* owner = song())
        owner->toJson();
}

void ZuClip::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
    repaintSlot();
}

void ZuClip::setColor(const QColor& color)
{
    m_color = color;
    emit colorChanged();
    repaintSlot();
}

void ZuClip::setType(int type)
{
    m_type = type;
    emit typeChanged();
}

void ZuClip::setPlaying(bool playing)
{
    ZuSongLock lock(song());
    m_playing = playing;
    if (!playing) {
        m_playingPosition = m_looping ? m_loopStart : 0.0f;
        m_stopPending = false;
    }
    repaintSlot();
    ZuSongLock::notify<&ZuClip::playingChanged>(this);
}

void ZuClip::setRecording(bool recording)
{
    ZuSongLock lock(song());
    m_recording = recording;
    ZuSongLock::notify<&ZuClip::recordingChanged>(this);
}

void ZuClip::setTriggered(bool triggered)
{
    ZuSongLock lock(song());
    m_triggered = triggered;
    if (triggered) {
        m_stopPending = false;
        m_progress = 0.0;
        m_blinkPhase = 0.0f;
    }
    repaintSlot();
    ZuSongLock::notify<&ZuClip::triggeredChanged>(this);
}

void ZuClip::setLooping(bool looping)
{
    {
        ZuSongLock lock(song());
        m_looping = looping;
        ZuSongLock::notify<&ZuClip::loopingChanged>(this);
    }
    runSongToJson();
}

void ZuClip::setStopPending(bool pending)
{
    ZuSongLock lock(song());
    m_stopPending = pending;
}

void ZuClip::setPlayingPosition(float position)
{
    ZuSongLock lock(song());
    m_playingPosition = position;
    if (m_looping && position >= m_loopEnd)
        m_playingPosition = position - m_loopEnd + m_loopStart;
    // While recording, the loop grows with the unwrapped position.
    if (m_recording)
        setLoopEnd(position);

    ZuSong* owner = song();
    const bool live = owner && owner->state() == ZuSongState::Live;
    if (m_looping || live) {
        float quotient = (m_playingPosition - m_loopStart) / (m_loopEnd - m_loopStart);
        if (m_looping && quotient < 0.0f)
            quotient = 0.0f;
        m_progress = quotient;
    } else {
        m_progress = m_playingPosition / m_length;
    }
    repaintSlot();
    ZuSongLock::notify<&ZuClip::progressChanged>(this);
    ZuSongLock::notify<&ZuClip::playingPositionChanged>(this);
}

void ZuClip::setLength(float length)
{
    // A clip of no length has no loop to play and no progress to show; one
    // longer than the longest loop has steps no editor can count.
    if (!(length > 0.0f))
        return;
    length = std::min(length, MaxLoopEnd);
    ZuSong* owner = song();
    bool shortened = false;
    {
        ZuSongLock lock(owner);
        shortened = !(length > m_length);
        // The new length stands before anything announces the clip.
        m_length = length;
        if (shortened) {
            m_viewport.setRect(0.0, m_viewport.y(), length, m_viewport.height());
            // The start goes first, so that the new end is always above it.
            m_loopStart = 0.0f;
            setLoopEnd(length);
            ZuSongLock::notify<&ZuClip::loopStartChanged>(this);
        }
        ZuSongLock::notify<&ZuClip::viewportChanged>(this);
        ZuSongLock::notify<&ZuClip::lengthChanged>(this);
    }
    if (shortened && owner) {
        owner->updateClipLoopStart(m_path, m_loopStart);
        owner->updateClipLoopEnd(m_path, m_loopEnd);
        owner->toJson();
    }
}

void ZuClip::setLoopStart(float start)
{
    ZuSongLock lock(song());
    const float value = std::max(0.0f, start);
    // Equal ends would divide the progress by zero; a start past the end
    // would push the position forward at every wrap.
    if (!(value < m_loopEnd))
        return;
    m_loopStart = value;
    ZuSongLock::notify<&ZuClip::loopStartChanged>(this);
}

void ZuClip::setLoopEnd(float end)
{
    ZuSongLock lock(song());
    if (!(end <= MaxLoopEnd) || !(end > m_loopStart))
        return;
    m_loopEnd = end;
    if (end > m_length) {
        setLength(end);
        m_viewport.setWidth(m_loopEnd - m_viewport.x());
        ZuSongLock::notify<&ZuClip::viewportChanged>(this);
        ZuSongLock::notify<&ZuClip::lengthChanged>(this);
    } else if (end > m_viewport.x() + m_viewport.width()) {
        m_viewport.setWidth(end - m_viewport.x());
        ZuSongLock::notify<&ZuClip::viewportChanged>(this);
    }
    ZuSongLock::notify<&ZuClip::loopEndChanged>(this);
}

void ZuClip::setSignatureNumerator(int value)
{
    m_signatureNumerator = value;
    emit signatureNumeratorChanged();
}

void ZuClip::setSignatureDenominator(int value)
{
    m_signatureDenominator = value;
    emit signatureDenominatorChanged();
}

void ZuClip::clampViewport()
{
    double x = m_viewport.x();
    double y = m_viewport.y();
    double width = std::min(m_viewport.width(), MaxPitchRange);
    const double height = std::min(m_viewport.height(), MaxPitchRange);
    y = std::max(y, 0.0);
    if (y + height > MaxPitchRange)
        y = MaxPitchRange - height;
    x = std::max(x, 0.0);
    if (x + width > m_length)
        width = m_length - x;
    m_viewport = QRectF(x, y, width, height);
}

QRectF ZuClip::viewport() const
{
    ZuSongLock lock(song());
    return m_viewport;
}

void ZuClip::setViewport(const QRectF& viewport)
{
    {
        ZuSongLock lock(song());
        m_viewport = viewport;
        clampViewport();
    }
    emit viewportChanged();
}

void ZuClip::fitViewport()
{
    ZuSongLock lock(song());
    if (m_notes.isEmpty()) {
        m_viewport = QRectF(m_loopStart, 60.0, m_loopEnd - m_loopStart, 12.0);
    } else {
        int lowest = 128;
        int highest = 0;
        double latestEnd = 0.0;
        double earliestStart = m_length;
        for (const ZuClipNote* note : qAsConst(m_notes)) {
            lowest = std::min(lowest, note->pitch());
            highest = std::max(highest, note->pitch());
            latestEnd = std::max(latestEnd, double(note->end()));
            earliestStart = std::min(earliestStart, note->time());
        }
        const int y = lowest <= 2 ? lowest : lowest - 2;
        const int height = highest >= 124 ? highest - y + 1 : highest - y + 3;
        m_viewport = QRectF(earliestStart, y, latestEnd - earliestStart, height);
    }
    clampViewport();
    ZuSongLock::notify<&ZuClip::viewportChanged>(this);
}

void ZuClip::bang()
{
    ZuSongLock lock(song());
    if (!m_triggered)
        return;
    double phase = double(m_blinkPhase) + kPi / 10.0;
    if (phase >= 2.0 * kPi)
        phase -= 2.0 * kPi;
    m_blinkPhase = float(phase);
    repaintSlot();
}

QRectF ZuClip::selectNotes(QRectF selection)
{
    ZuSongLock lock(song());
    QRectF result = selection;
    for (ZuClipNote* note : qAsConst(m_notes)) {
        if (selection.intersects(note->rect())) {
            note->setSelected(true);
            if (result.x() > note->time())
                result.setLeft(note->time());
            if (result.right() < note->end())
                result.setWidth(note->end() - result.x());
        } else if (!selection.isEmpty()) {
            note->setSelected(false);
        }
    }
    return result;
}

void ZuClip::clearSelection()
{
    ZuSongLock lock(song());
    for (ZuClipNote* note : qAsConst(m_notes))
        note->setSelected(false);
}

namespace {
// A copy that shares nothing with the clip's list, so that the engine's step
// can change the list in place without detaching it.
QList<ZuClipNote*> ownCopy(const QList<ZuClipNote*>& list)
{
    QList<ZuClipNote*> copy;
    copy.reserve(list.size());
    for (ZuClipNote* note : list)
        copy.append(note);
    return copy;
}
} // namespace

QList<ZuClipNote*> ZuClip::notes() const
{
    ZuSongLock lock(song());
    return ownCopy(m_notes);
}

QList<ZuClipNote*> ZuClip::recordingNotes() const
{
    ZuSongLock lock(song());
    return ownCopy(m_recordingNotes);
}

int ZuClip::noteCount() const
{
    ZuSongLock lock(song());
    return m_notes.size();
}

bool ZuClip::hasNoteObject(const ZuClipNote* note) const
{
    ZuSongLock lock(song());
    return m_notes.contains(const_cast<ZuClipNote*>(note));
}

bool ZuClip::addNote(ZuClipNote* note)
{
    {
        // The engine's step walks the note list under the song mutex.
        ZuSongLock lock(song());
        if (!note || m_notes.size() >= MaxNotes)
            return false;
        m_notes.append(note);
    }
    emit notesChanged();
    return true;
}

bool ZuClip::addRecordingNote(ZuClipNote* note)
{
    ZuSongLock lock(song());
    if (!note || m_notes.size() >= MaxNotes)
        return false;
    m_recordingNotes.append(note);
    m_notes.append(note);
    ZuSongLock::notify<&ZuClip::notesChanged>(this);
    return true;
}

void ZuClip::removeNote(ZuClipNote* note)
{
    {
        ZuSongLock lock(song());
        m_notes.removeOne(note);
    }
    notesEdited(true);
}

void ZuClip::removeNotes(const QList<ZuClipNote*>& notes)
{
    ZuSongLock lock(song());
    for (ZuClipNote* note : notes)
        m_notes.removeOne(note);
}

void ZuClip::removeRecordingNote(ZuClipNote* note)
{
    ZuSongLock lock(song());
    m_recordingNotes.removeOne(note);
}

void ZuClip::setNotes(const QList<ZuClipNote*>& notes)
{
    for (ZuClipNote* note : notes)
        note->setParent(this);
    {
        ZuSongLock lock(song());
        m_notes = ownCopy(notes);
    }
    emit notesChanged();
}

void ZuClip::notesEdited(bool withSelection)
{
    ZuSong* owner = song();
    if (!owner)
        return;
    if (withSelection) {
        QList<ZuClipNote*> notes;
        {
            ZuSongLock lock(owner);
            m_selectedNotes.clear();
            for (ZuClipNote* note : qAsConst(m_notes))
                if (note->selected())
                    m_selectedNotes.append(note);
            notes = ownCopy(m_notes);
        }
        owner->updateNotes(m_path, notes);
    }
    emit notesChanged();
}

void ZuClip::createRecordingNote(float time, float duration, int pitch, float velocity)
{
    // Also queued from other threads.
    ZuHappensBefore::acquire(this);
    ZuSongLock lock(song());
    if (m_notes.size() >= MaxNotes) {
        qDebug().noquote() << fullText();
        return;
    }
    ZuClipNote* note = ZuClipNote::create(this, time, duration, pitch, velocity);
    m_recordingNotes.append(note);
    m_notes.append(note);
}

void ZuClip::endRecordingNote(int pitch)
{
    // Also queued from other threads.
    ZuHappensBefore::acquire(this);
    ZuSongLock lock(song());
    for (int i = m_recordingNotes.size() - 1; i >= 0; --i) {
        ZuClipNote* note = m_recordingNotes.at(i);
        if (note->pitch() != pitch)
            continue;
        note->setSounding(false);
        m_recordingNotes.removeAt(i);
    }
}

void ZuClip::continueRecordingNote(int pitch, float velocity)
{
    // Also queued from other threads.
    ZuHappensBefore::acquire(this);
    ZuSongLock lock(song());
    if (pitch < 0 || pitch > 127 || !m_heldPitches[pitch])
        return;
    createRecordingNote(0.0f, 0.0f, pitch, velocity);
}

QString ZuClip::fullText()
{
    return QStringLiteral("Recording refused: a clip holds at most %1 notes").arg(MaxNotes);
}

ZuClipNote* ZuClip::note(float time, int pitch) const
{
    ZuSongLock lock(song());
    for (ZuClipNote* note : m_notes)
        if (note->pitch() == pitch && note->time() <= time && time < note->end())
            return note;
    return nullptr;
}

ZuClipNote* ZuClip::hasNote(float time) const
{
    ZuSongLock lock(song());
    for (ZuClipNote* note : m_notes)
        if (note->time() <= time && time < note->end())
            return note;
    return nullptr;
}

ZuClip* ZuClip::fromJson(ZuClipSlot* slot, const QJsonObject& object)
{
    auto* clip = new ZuClip(slot, object.value("path").toString());
    clip->setColor(QColor(object.value("color").toString()));
    // The end goes first, so that a stored start beyond the default end of
    // a new clip is not refused; a stored start at or past the stored end is.
    clip->setLoopEnd(float(object.value("loop_end").toDouble(0.0)));
    clip->setLoopStart(float(object.value("loop_start").toDouble(0.0)));
    clip->m_looping = object.value("looping").toBool(false);
    emit clip->loopingChanged();
    clip->setLength(float(object.value("length").toDouble(0.0)));

    QList<ZuClipNote*> notes;
    const QJsonArray noteArray = object.value("notes").toArray();
    for (const QJsonValue& value : noteArray)
        notes.append(ZuClipNote::fromJson(clip, value.toObject()));
    clip->setNotes(notes);
    return clip;
}

QJsonObject ZuClip::toJson() const
{
    ZuSongLock lock(song());
    QJsonArray noteArray;
    for (const ZuClipNote* note : m_notes)
        noteArray.append(note->toJson());
    return QJsonObject{{"path", m_path},
                       {"loop_start", double(m_loopStart)},
                       {"loop_end", double(m_loopEnd)},
                       {"color", ZuSong::colorText(m_color)},
                       {"looping", m_looping},
                       {"length", double(m_length)},
                       {"notes", noteArray}};
}
