#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// Flushes denormals for its lifetime, as the audio thread does.
struct AudioThreadFloats
{
#if defined(__SSE__)
    AudioThreadFloats() { _mm_setcsr(m_saved | 0x8040); }
    ~AudioThreadFloats() { _mm_setcsr(m_saved); }
    const unsigned int m_saved = _mm_getcsr();
#endif
};
