#pragma once

// One-cycle tables of the LFO: sine, square, saw and triangle, 441000 points
// each (ten seconds of table at 44100 Hz, so slow rates step finely). The
// non-sine shapes are band-limited to 689 harmonics. Built once per process
// on first use, read-only afterwards.
class ZuLFOTables
{
public:
    enum Shape { Sine = 0, Square = 1, Saw = 2, Triangle = 3 };

    static constexpr int kSize = 441000;
    static constexpr int kHarmonics = 689;

    static const ZuLFOTables& instance();

    const float* table(int shape) const { return m_data[shape]; }

private:
    ZuLFOTables();
    float m_data[4][kSize];
};
