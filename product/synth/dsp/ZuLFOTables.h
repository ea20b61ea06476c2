#pragma once

#include "ZuHugePages.h"

// One-cycle tables of the LFO: sine, square, saw and triangle, 441000 points
// each (ten seconds of table at 44100 Hz, so slow rates step finely). The
// non-sine shapes are band-limited to 689 harmonics. Built once per process
// on first use, read-only afterwards.
class ZuLFOTables
{
public:
    enum Shape { Sine = 0, Square = 1, Saw = 2, Triangle = 3 };

    static constexpr int kShapes = 4;
    static constexpr int kSize = 441000;
    static constexpr int kHarmonics = 689;
    // Floats in the four tables together, shape after shape.
    static constexpr int kValues = kShapes * kSize;

    static const ZuLFOTables& instance();

    // On huge pages: the voices read the tables in every block.
    static void* operator new(std::size_t size) { return ZuHugePages::allocate(size); }
    static void operator delete(void* memory) { ZuHugePages::release(memory); }

    const float* table(int shape) const { return m_data[shape]; }

    // Sums the tables into out (kValues floats), as the first instance()
    // does: hundreds of millions of multiply-adds.
    static void compute(float* out);
    // The tables as compute() gives them, made ahead of time: the first
    // instance() copies them instead. Call before it, on the GUI thread;
    // the data must outlive the call.
    static void usePrecomputed(const float* data);

private:
    ZuLFOTables();
    float m_data[kShapes][kSize];
};
