#pragma once

// The audio path's vector code is written for x86-64 with GCC's builtins
// and target attributes.
#if !defined(__x86_64__) || !defined(__GNUC__) || defined(__clang__)
#error "the audio path is built for x86-64 with GCC"
#endif

// What this processor offers the audio path, asked of it once for the whole
// program: the voice lanes and the delay lines choose their instructions
// from the same answers.
class ZuProcessor
{
public:
    static bool hasAvx2();
    // AVX-512 F, VL and DQ: what the voice lanes' wide renderer needs.
    static bool hasAvx512();
};
