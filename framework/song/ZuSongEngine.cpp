#include "ZuSongEngine.h"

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
