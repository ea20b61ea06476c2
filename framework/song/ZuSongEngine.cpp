#include "ZuSongEngine.h"

#include "framework/core/ZuHappensBefore.h"

#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuMidiMessage.h"
#include "ZuSong.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

#include <QMetaObject>

#include <algorithm>
#include <cstring>

namespace {
int velocity127(const ZuClipNote* note)
{
    return int(note->velocity() * ZuMidiMessage::kMaxDataByte);
}

int floatBits(float value)
{
    int bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float bitsFloat(int bits)
{
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Queued to the clip's own thread after the step has let go of the lock:
// the note held across the loop end goes on from time 0, unless its key is
// released by then (a note-off that overtakes the continuation would leave
// it recording for ever).
void continueRecording(QObject* clip, int pitch, int velocityBits)
{
    ZuHappensBefore::postQueued(clip, [=] {
        QMetaObject::invokeMethod(clip, "continueRecordingNote", Qt::QueuedConnection, Q_ARG(int, pitch),
                                  Q_ARG(float, bitsFloat(velocityBits)));
    });
}
} // namespace

ZuSongEngine::ZuSongEngine()
    : m_signals(SignalCapacity)
{
}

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
    // One step per attempt. What a stalled callback missed is not played
    // as a burst: at most one interval is carried into the next step.
    m_lastTime = now;
    m_carry = std::min(elapsed - m_stepInterval, m_stepInterval);
    step();
}

void ZuSongEngine::step()
{
    // The signals go out once the lock is released.
    ZuSongLock lock(m_song, &m_signals, ZuSongLock::OtherThread);
    if (m_song->waitingForBar())
        return;
    ZuSongLock::notify<&ZuSong::bang>(m_song);

    if (m_song->launchCounter() >= m_song->launchLength())
        launchBoundary();

    // The lists change only under the lock held here: walked in place,
    // never copied.
    const float tickLength = m_song->tickLength();
    for (ZuTrack* track : qAsConst(m_song->m_tracks)) {
        for (ZuClipSlot* slot : qAsConst(track->m_slots)) {
            ZuClip* clip = slot->m_clip.data();
            if (!slot->m_hasClip || !clip)
                continue;
            clip->bang();
            if (clip->m_playing)
                playClip(track, clip, tickLength);
        }
    }

    if (m_song->playing())
        m_song->m_launchCounter.store(m_song->launchCounter() + tickLength, std::memory_order_relaxed);
}

void ZuSongEngine::launchBoundary()
{
    m_song->m_launchCounter.store(0.0f, std::memory_order_relaxed);
    for (ZuTrack* track : qAsConst(m_song->m_tracks)) {
        for (ZuClipSlot* slot : qAsConst(track->m_slots)) {
            ZuClip* clip = slot->m_clip.data();
            if (slot->m_triggered || slot->m_stopPending) {
                // A slot without a clip only loses its flags: the step never
                // creates the clip the slot's writer would.
                if (!clip) {
                    slot->cancelLaunch();
                    continue;
                }
                const bool start = slot->m_triggered;
                slot->setTriggered(false);
                if (start) {
                    // A clip started again from its top would leave what it
                    // sounds behind the new position.
                    silenceClip(track, clip);
                    clip->setPlayingPosition(clip->m_looping ? clip->m_loopStart : 0.0f);
                    clip->setPlaying(true);
                } else {
                    // Replaced by a scene launch: what it sounds ends here.
                    slot->m_stopPending = false;
                    clip->setPlaying(false);
                    silenceClip(track, clip);
                }
            } else if (slot->m_hasClip && clip && clip->m_stopPending) {
                clip->setPlaying(false);
                silenceClip(track, clip);
            }
        }
    }
}

void ZuSongEngine::playClip(ZuTrack* track, ZuClip* clip, float tickLength)
{
    const bool armedRecording = m_song->recording() && track->m_arm;
    if (armedRecording)
        recordPass(track, clip, clip->m_playingPosition, tickLength);

    ZuTrack* master = m_song->masterTrack();
    const float p = clip->m_playingPosition;
    const bool replacing = armedRecording && !m_song->overdub();
    const bool muted = track->m_mute;
    for (ZuClipNote* note : qAsConst(clip->m_notes)) {
        const float end = float(note->m_end);
        if (note->m_sounding && muted) {
            // Still sounding: a muted track repeats the note-off every step.
            sendNoteOff(track, note);
        } else if (p + tickLength >= end && note->m_sounding) {
            note->m_sounding = false;
            track->setOutputMeterLeft(0.0f);
            track->setOutputMeterRight(0.0f);
            master->setOutputMeterLeft(0.0f);
            master->setOutputMeterRight(0.0f);
            sendNoteOff(track, note);
        } else if (p >= note->m_time && p < end && !replacing) {
            if (note->m_sounding || clip->m_recordingNotes.contains(note))
                continue;
            note->m_sounding = true;
            const float level = track->m_volume * note->m_velocity;
            track->setOutputMeterLeft(level);
            track->setOutputMeterRight(level);
            master->setOutputMeterLeft(level * master->m_volume);
            master->setOutputMeterRight(level * master->m_volume);
            const float velocity = note->m_velocity * ZuMidiMessage::kMaxDataByte;
            ZuSongLock::notify<&ZuTrack::noteOn>(track, note->m_pitch, int(velocity));
            if (!muted)
                track->sendToOutput(ZuMidiMessage::NoteOn, note->m_pitch,
                                    int(track->m_volume * velocity * master->m_volume));
        }
    }

    clip->setPlayingPosition(p + tickLength);
    if (!clip->m_looping && clip->m_playingPosition > clip->m_length) {
        clip->setPlaying(false);
        silenceClip(track, clip);
    }
}

void ZuSongEngine::recordPass(ZuTrack* track, ZuClip* clip, float p, float t)
{
    // Marks on the notes instead of lists, so that nothing is allocated;
    // the clip's lists are changed in place once the walk is done. Every
    // note counts as it stood when the pass began.
    QList<ZuClipNote*>& notes = clip->m_notes;
    const QList<ZuClipNote*>& recording = clip->m_recordingNotes;
    bool anyDropped = false;
    bool anyReleased = false;

    for (ZuClipNote* note : qAsConst(notes)) {
        if (recording.contains(note)) {
            note->setDuration(float(p - note->m_time));
            if (t > note->m_duration)
                note->setDuration(t);
            // What the held note now covers gives way to it.
            for (ZuClipNote* other : qAsConst(notes)) {
                if (other->m_pitch != note->m_pitch || recording.contains(other))
                    continue;
                if (other->m_time >= note->m_time && float(note->m_end) >= other->m_time) {
                    other->m_dropping = true;
                    anyDropped = true;
                } else if (note->m_time > other->m_time && float(other->m_end) > note->m_time) {
                    other->setEnd(float(note->m_time));
                }
            }
            if (clip->m_looping && p >= clip->m_loopEnd - t && !note->m_releasing) {
                note->setEnd(clip->m_loopEnd);
                note->m_sounding = false;
                note->m_releasing = true;
                anyReleased = true;
                ZuSongLock::post(clip, &continueRecording, note->m_pitch, floatBits(note->m_velocity));
            }
        } else if (!m_song->overdub()) {
            if (p >= note->m_time && float(note->m_end) >= p) {
                const float rest = float(note->m_end) - p;
                if (rest > t) {
                    note->setTime(p);
                    note->setDuration(rest);
                } else {
                    note->m_dropping = true;
                    anyDropped = true;
                }
            }
        }
    }

    if (anyReleased) {
        QList<ZuClipNote*>& held = clip->m_recordingNotes;
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [](ZuClipNote* note) {
                                      const bool released = note->m_releasing;
                                      note->m_releasing = false;
                                      return released;
                                  }),
                   held.end());
    }
    if (anyDropped) {
        // A note taken out while it sounds would never get its note-off.
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [track](ZuClipNote* note) {
                                       if (!note->m_dropping)
                                           return false;
                                       note->m_dropping = false;
                                       if (note->m_sounding) {
                                           note->m_sounding = false;
                                           sendNoteOff(track, note);
                                       }
                                       return true;
                                   }),
                    notes.end());
    }
    ZuSongLock::notify<&ZuClip::notesChanged>(clip);
}

void ZuSongEngine::sendNoteOff(ZuTrack* track, const ZuClipNote* note)
{
    ZuSongLock::notify<&ZuTrack::noteOff>(track, note->m_pitch);
    track->sendToOutput(ZuMidiMessage::NoteOff, note->m_pitch, velocity127(note));
}

void ZuSongEngine::silenceClip(ZuTrack* track, ZuClip* clip)
{
    for (ZuClipNote* note : qAsConst(clip->m_notes)) {
        if (!note->m_sounding)
            continue;
        note->m_sounding = false;
        sendNoteOff(track, note);
    }
}
