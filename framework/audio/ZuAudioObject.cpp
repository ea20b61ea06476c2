#include "ZuAudioObject.h"

void ZuAudioObject::processInterleaved(float* output, const float* input, int frames)
{
    if (m_next)
        m_next->processInterleaved(output, input, frames);
}

void ZuAudioObject::processPlanar(float* leftOut, float* rightOut, const float* leftIn,
                                  const float* rightIn, int frames)
{
    if (m_next)
        m_next->processPlanar(leftOut, rightOut, leftIn, rightIn, frames);
}
