#pragma once

#include "ZuAudioObject.h"
#include "ZuClock.h"
#include "ZuSongLock.h"

#include <QObject>

#include <cstdint>

class ZuClip;
class ZuClipNote;
class ZuClipSlot;
class ZuSong;
class ZuTrack;

// Lets qobject_cast find the audio part of the song and its engine.
Q_DECLARE_INTERFACE(ZuAudioObject, "ZuAudioObject")

// Plays a song: advances its playing clips by one tick (1/24 beat) per
// step, launches and stops clips at the launch boundaries, sends the clips'
// notes to the tracks' output devices and records into the selected slot.
//
// Audio thread: a step attempt runs once per frame of a block; the model is
// walked only when a tick period has passed on the clock, at most one step
// per attempt. A step holds the song mutex throughout and walks the lists in
// place (they change only under that mutex); it allocates nothing and never
// creates a QObject (loop-recording continuations are created by a queued
// call on the clip's thread). The signals a step raises wait in a queue
// of fixed size and go out once it has released the mutex. setSong and
// setClock run on the GUI thread while no block runs.
class ZuSongEngine : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_INTERFACES(ZuAudioObject)

public:
    // Room for the signals of one step; what goes beyond is dropped (the
    // views miss a refresh, the devices miss nothing).
    static constexpr std::size_t SignalCapacity = 16384;

    ZuSongEngine();

    ZuSong* song() const { return m_song; }
    void setSong(ZuSong* song) { m_song = song; }

    // The clock that paces the steps; the engine's own unless replaced.
    // Not owned.
    ZuClock* clock() const { return m_clock; }
    void setClock(ZuClock* clock) { m_clock = clock ? clock : &m_ownClock; }

    // The tick period in nanoseconds, as the last step attempt computed it.
    uint64_t stepInterval() const { return m_stepInterval; }
    // Signals that did not fit into a step's queue, since construction.
    std::size_t droppedSignals() const { return m_signals.dropped(); }

    // One step attempt.
    void tick();

    // One step attempt per frame; the buffers are left alone and nothing
    // is forwarded.
    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

private:
    void step();
    void launchBoundary();
    void playClip(ZuTrack* track, ZuClip* clip, float tickLength);
    void recordPass(ZuTrack* track, ZuClip* clip, float position, float tickLength);
    // Ends a note that sounds: the track's noteOff and the output's note-off.
    static void sendNoteOff(ZuTrack* track, const ZuClipNote* note);
    static void silenceClip(ZuTrack* track, ZuClip* clip);

    ZuSong* m_song = nullptr;
    ZuClock m_ownClock;
    ZuClock* m_clock = &m_ownClock;
    uint64_t m_stepInterval = 0;
    uint64_t m_carry = 0;
    uint64_t m_lastTime = 0;
    ZuSongSignalQueue m_signals;
};
