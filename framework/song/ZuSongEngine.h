#pragma once

#include "ZuAudioObject.h"

#include <QObject>

class ZuClipSlot;
class ZuScene;
class ZuSong;
class ZuTrack;

// Lets qobject_cast find the audio part of the song and its engine.
Q_DECLARE_INTERFACE(ZuAudioObject, "ZuAudioObject")

// Plays a song: advances its playing clips by one tick per step, launches
// and stops clips at the launch boundaries and records into the selected
// slot. For now a stand-in that takes the song's launch requests and plays
// nothing; the song keeps its own transport flags.
class ZuSongEngine : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_INTERFACES(ZuAudioObject)

public:
    ZuSongEngine() = default;

    ZuSong* song() const { return m_song; }
    void setSong(ZuSong* song) { m_song = song; }

    // One step attempt; the stand-in takes none.
    void tick() {}

    // Launch requests of the song, carried out at the next boundary once
    // the engine plays.
    void fireSlot(ZuClipSlot*) {}
    void fireScene(ZuScene*) {}
    void stopTrackClips(ZuTrack*) {}
    void midiIn(const QString&, int, int, int) {}

    // One step attempt per frame; the buffers are left alone and nothing
    // is forwarded.
    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

private:
    ZuSong* m_song = nullptr;
};
