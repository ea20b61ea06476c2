// What the song's bounds cost: one engine step over a playing clip as full
// as a clip may be (on the audio thread, against a block of 256 frames at
// 44.1 kHz), and one song object written for a song of as many clip slots
// as it may hold (after most edits, on the GUI thread).
//
//   song [repeats]

#include "FakeClock.h"
#include "../tests/framework/song/SongFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    {
        ZuSong song;
        FakeClock clock;
        buildGrid(song, 1, 1);
        ZuClip* clip = addClip(song.tracks().first()->slotAt(0));
        clip->setLoopEnd(64.0f);
        for (int i = 0; i < ZuClip::MaxNotes; ++i)
            addNote(clip, (i % 1000) * 0.064, 0.05f, 36 + i % 60);
        song.engine()->setClock(&clock);
        song.tracks().first()->slotAt(0)->fire();
        song.engine()->tick();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < repeats; ++i) {
            clock.advance(20833334ull);
            song.engine()->tick();
        }
        const double perStep = double(timer.nsecsElapsed()) / repeats / 1e3;
        std::printf("step, one clip of %d notes: %.1f us (a 256-frame block is 5805 us)\n", ZuClip::MaxNotes,
                    perStep);
    }

    {
        ZuSong song;
        buildGrid(song, 128, ZuSong::MaxSlots / 128);
        QElapsedTimer timer;
        timer.start();
        const int writes = std::max(1, repeats / 20);
        for (int i = 0; i < writes; ++i)
            song.toJson();
        std::printf("song object of %d clip slots: %.1f ms per write\n", ZuSong::MaxSlots,
                    double(timer.nsecsElapsed()) / writes / 1e6);
    }
    return 0;
}
