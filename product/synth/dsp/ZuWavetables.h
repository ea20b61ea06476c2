#pragma once

#include "ZuHugePages.h"

// Band-limited single-cycle tables of the voice oscillator: saw, triangle and
// sine, ten bands each. Band b holds the harmonics that stay below about
// 14.7 kHz when the band's lowest note plays, so higher bands hold fewer.
// Built once per process on first use (from the GUI thread, when the first
// oscillator is made), read-only afterwards.
class ZuWavetables
{
public:
    enum Set { Saw = 0, Triangle = 1, Sine = 2 };

    static constexpr int kSize = 16384;
    static constexpr int kMask = kSize - 1;
    static constexpr int kSets = 3;
    static constexpr int kBands = 10;
    // Floats in every band of every set, set after set, band after band.
    static constexpr int kValues = kSets * kBands * kSize;

    static const ZuWavetables& instance();

    // On huge pages: the voices read the tables in every block.
    static void* operator new(std::size_t size) { return ZuHugePages::allocate(size); }
    static void operator delete(void* memory) { ZuHugePages::release(memory); }

    const float* band(int set, int band) const { return m_data[set][band]; }

    // Highest harmonic of band b: floor(14700 / lowest frequency of the band).
    static int harmonics(int band);

    // Sums the tables into out (kValues floats), as the first instance()
    // does.
    static void compute(float* out);
    // The tables as compute() gives them, made ahead of time: the first
    // instance() copies them instead. Call before it, on the GUI thread;
    // the data must outlive the call.
    static void usePrecomputed(const float* data);

private:
    ZuWavetables();
    float m_data[kSets][kBands][kSize];
};
