#pragma once

#include "ZuAudioObject.h"

#include <QObject>

class ZuSong;

// Lets qobject_cast find the audio part of the song and its engine.
Q_DECLARE_INTERFACE(ZuAudioObject, "ZuAudioObject")

// Plays a song: advances its playing clips by one tick per step, launches
// and stops clips at the launch boundaries and records into the selected
// slot. For now a stand-in that takes no step; the song leaves its launch
// requests and transport flags in the model.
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

    // One step attempt per frame; the buffers are left alone and nothing
    // is forwarded.
    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

private:
    ZuSong* m_song = nullptr;
};
