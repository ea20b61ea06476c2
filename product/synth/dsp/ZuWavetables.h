#pragma once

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
    static constexpr int kBands = 10;

    static const ZuWavetables& instance();

    const float* band(int set, int band) const { return m_data[set][band]; }

    // Highest harmonic of band b: floor(14700 / lowest frequency of the band).
    static int harmonics(int band);

private:
    ZuWavetables();
    float m_data[3][kBands][kSize];
};
