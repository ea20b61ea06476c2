#pragma once

// The audio path's vector code is written for x86-64 with GCC's builtins
// and target attributes.
#if !defined(__x86_64__) || !defined(__GNUC__) || defined(__clang__)
#error "the audio path is built for x86-64 with GCC"
#endif

// What this processor offers the audio path, asked of it once for the whole
// program. The blocks never ask it themselves: each takes the one
// Instructions value its owner hands down (the engine's render paths).
class ZuProcessor
{
public:
    static bool hasAvx2();
    // AVX-512 F, VL and DQ: what the voice lanes' wide renderer needs.
    static bool hasAvx512();

    // The instruction sets the audio path is built for, narrowest first:
    // the baseline (SSE2), AVX2, and AVX-512 (only the voice lanes have a
    // renderer for it; the rest take AVX2 there).
    enum Instructions { Baseline, Avx2, Avx512 };
    // The widest the processor has.
    static Instructions available();
    // The widest the audio path takes unless told otherwise: available(),
    // but AVX2 where the environment variable KORVO_AVX512 is 0.
    static Instructions widest();
    static constexpr const char* kAvx512Variable = "KORVO_AVX512";
    // i as far as the processor goes.
    static Instructions within(Instructions i) { return i < available() ? i : available(); }
    // What the renderer for i is called (in test and benchmark lines).
    static const char* name(Instructions i);
};
