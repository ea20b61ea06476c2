#include "ZuSongEngine.h"

#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuMidiMessage.h"
#include "ZuSong.h"
#include "ZuTrack.h"

#include <QMetaObject>
#include <QVarLengthArray>

namespace {
// Room on the stack for the notes one recording pass changes; more spill to
// the heap, which only a very dense recording reaches.
constexpr int kPassNotes = 64;

struct Continuation
{
    int pitch;
    float velocity;
};

int velocity127(const ZuClipNote* note)
{
    return int(note->velocity() * ZuMidiMessage::kMaxDataByte);
}
} // namespace

void ZuSongEngine::processInterleaved(float*, const float*, int frames)
{
    for (int i = 0; i < frames; ++i)
        tick();
}

void ZuSongEngine::processPlanar(float*, float*, const float*, const float*, int frames)
{
    for (int i = 0; i < frames; ++i)
        tick();
}

void ZuSongEngine::tick()
{
    if (!m_song)
        return;
    m_stepInterval = uint64_t(m_song->tickPeriod() * 1e9f);
    const uint64_t now = m_clock->now();
    if (m_lastTime == 0)
        m_lastTime = now;
    const uint64_t elapsed = now + m_carry - m_lastTime;
    if (elapsed < m_stepInterval)
        return;
    // One step per attempt: a longer delay is paid out one step per frame.
    m_lastTime = now;
    m_carry = elapsed - m_stepInterval;
    step();
}

void ZuSongEngine::step()
{
    std::lock_guard<std::mutex> lock(m_song->mutex());
    if (m_song->waitingForBar())
        return;
    emit m_song->bang();

    if (m_song->launchCounter() >= m_song->launchLength())
        launchBoundary();

    const float tickLength = m_song->tickLength();
    const QList<ZuTrack*> tracks = m_song->tracks();
    for (ZuTrack* track : tracks) {
        const QList<ZuClipSlot*> trackSlots = track->slotList();
        for (ZuClipSlot* slot : trackSlots) {
            ZuClip* clip = slot->clip();
            if (!slot->hasClip() || !clip)
                continue;
            clip->bang();
            if (clip->playing())
                playClip(track, clip, tickLength);
        }
    }

    if (m_song->playing())
        m_song->m_launchCounter.store(m_song->launchCounter() + tickLength, std::memory_order_relaxed);
}

void ZuSongEngine::launchBoundary()
{
    m_song->m_launchCounter.store(0.0f, std::memory_order_relaxed);
    const QList<ZuTrack*> tracks = m_song->tracks();
    for (ZuTrack* track : tracks) {
        const QList<ZuClipSlot*> trackSlots = track->slotList();
        for (ZuClipSlot* slot : trackSlots) {
            ZuClip* clip = slot->clip();
            if (slot->triggered() || slot->stopPending()) {
                // A slot without a clip only loses its flags: the step never
                // creates the clip the slot's writer would.
                if (!clip) {
                    slot->cancelLaunch();
                    continue;
                }
                const bool start = slot->triggered();
                slot->setTriggered(false);
                if (start) {
                    clip->setPlayingPosition(clip->looping() ? clip->loopStart() : 0.0f);
                    clip->setPlaying(true);
                } else {
                    slot->setStopPending(false);
                    clip->setPlaying(false);
                }
            } else if (slot->hasClip() && clip && clip->stopPending()) {
                clip->setPlaying(false);
                silenceClip(track, clip);
            }
        }
    }
}

void ZuSongEngine::playClip(ZuTrack* track, ZuClip* clip, float tickLength)
{
    const bool armedRecording = m_song->recording() && track->arm();
    if (armedRecording)
        recordPass(track, clip, clip->playingPosition(), tickLength);

    ZuTrack* master = m_song->masterTrack();
    const float p = clip->playingPosition();
    const bool replacing = armedRecording && !m_song->overdub();
    const QList<ZuClipNote*> notes = clip->notes();
    const QList<ZuClipNote*> recordingNotes = clip->recordingNotes();
    for (ZuClipNote* note : notes) {
        if (note->sounding() && track->mute()) {
            // Still sounding: a muted track repeats the note-off every step.
            sendNoteOff(track, note);
        } else if (p + tickLength >= note->end() && note->sounding()) {
            note->setSounding(false);
            track->setOutputMeterLeft(0.0f);
            track->setOutputMeterRight(0.0f);
            master->setOutputMeterLeft(0.0f);
            master->setOutputMeterRight(0.0f);
            sendNoteOff(track, note);
        } else if (p >= note->time() && p < note->end() && !replacing) {
            if (note->sounding() || recordingNotes.contains(note))
                continue;
            note->setSounding(true);
            const float level = track->volume() * note->velocity();
            track->setOutputMeterLeft(level);
            track->setOutputMeterRight(level);
            master->setOutputMeterLeft(level * master->volume());
            master->setOutputMeterRight(level * master->volume());
            const float velocity = note->velocity() * ZuMidiMessage::kMaxDataByte;
            emit track->noteOn(note->pitch(), int(velocity));
            if (!track->mute())
                track->sendToOutput(ZuMidiMessage::NoteOn, note->pitch(),
                                    int(track->volume() * velocity * master->volume()));
        }
    }

    clip->setPlayingPosition(p + tickLength);
    if (!clip->looping() && clip->playingPosition() > clip->length()) {
        clip->setPlaying(false);
        silenceClip(track, clip);
    }
}

void ZuSongEngine::recordPass(ZuTrack*, ZuClip* clip, float p, float t)
{
    const QList<ZuClipNote*> notes = clip->notes();
    const QList<ZuClipNote*> recordingNotes = clip->recordingNotes();
    QVarLengthArray<ZuClipNote*, kPassNotes> removed;
    QVarLengthArray<ZuClipNote*, kPassNotes> released;
    QVarLengthArray<Continuation, kPassNotes> continued;

    for (ZuClipNote* note : notes) {
        if (recordingNotes.contains(note)) {
            note->setDuration(float(p - note->time()));
            if (t > note->duration())
                note->setDuration(t);
            // What the held note now covers gives way to it.
            for (ZuClipNote* other : notes) {
                if (recordingNotes.contains(other) || other->pitch() != note->pitch())
                    continue;
                if (other->time() >= note->time() && note->end() >= other->time())
                    removed.append(other);
                else if (note->time() > other->time() && other->end() > note->time())
                    other->setEnd(float(note->time()));
            }
            if (clip->looping() && p >= clip->loopEnd() - t) {
                note->setEnd(clip->loopEnd());
                note->setSounding(false);
                released.append(note);
                continued.append({note->pitch(), note->velocity()});
            }
        } else if (!m_song->overdub()) {
            if (p >= note->time() && note->end() >= p) {
                const float rest = note->end() - p;
                if (rest > t) {
                    note->setTime(p);
                    note->setDuration(rest);
                } else {
                    removed.append(note);
                }
            }
        }
    }

    for (ZuClipNote* note : released)
        clip->removeRecordingNote(note);
    if (!removed.isEmpty()) {
        QList<ZuClipNote*> list;
        for (ZuClipNote* note : removed)
            list.append(note);
        clip->removeNotes(list);
    }
    // The held note goes on from the loop start; the clip's own thread
    // creates it.
    for (const Continuation& c : continued)
        QMetaObject::invokeMethod(clip, "createRecordingNote", Qt::QueuedConnection,
                                  Q_ARG(float, 0.0f), Q_ARG(float, 0.0f), Q_ARG(int, c.pitch),
                                  Q_ARG(float, c.velocity));
    emit clip->notesChanged();
}

void ZuSongEngine::sendNoteOff(ZuTrack* track, const ZuClipNote* note)
{
    emit track->noteOff(note->pitch());
    track->sendToOutput(ZuMidiMessage::NoteOff, note->pitch(), velocity127(note));
}

void ZuSongEngine::silenceClip(ZuTrack* track, ZuClip* clip)
{
    const QList<ZuClipNote*> notes = clip->notes();
    for (ZuClipNote* note : notes) {
        if (!note->sounding())
            continue;
        note->setSounding(false);
        sendNoteOff(track, note);
    }
}
