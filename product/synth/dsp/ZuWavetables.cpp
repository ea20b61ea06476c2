#include "ZuWavetables.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {
const float* g_precomputed = nullptr;
}

int ZuWavetables::harmonics(int band)
{
    const double lowest = band == 0 ? 20.0 : 40.0 * std::ldexp(1.0, band - 1);
    return int(std::floor(14700.0 / lowest));
}

const ZuWavetables& ZuWavetables::instance()
{
    // Two megabytes: kept off the stack and built exactly once.
    static const std::unique_ptr<ZuWavetables> tables(new ZuWavetables);
    return *tables;
}

void ZuWavetables::usePrecomputed(const float* data)
{
    g_precomputed = data;
}

ZuWavetables::ZuWavetables()
{
    // A copy, not the pointer: the audio thread then never reads pages of
    // the program file that the system may have to fetch again.
    if (g_precomputed)
        std::memcpy(m_data, g_precomputed, sizeof m_data);
    else
        compute(m_data[0][0]);
}

void ZuWavetables::compute(float* out)
{
    // sin(2 pi j / N) for every j: harmonic k at sample i is sine[(k i) mod N],
    // exact to double rounding, so no error builds up across 735 harmonics.
    std::vector<double> sine(kSize);
    for (int j = 0; j < kSize; ++j)
        sine[size_t(j)] = std::sin(2.0 * M_PI * j / kSize);

    // Lower bands hold every harmonic of the higher ones, so the sums are built
    // from band 9 down, adding only the new harmonics at each band.
    std::vector<double> saw(kSize, 0.0), triangle(kSize, 0.0);
    int done = 0;
    double triangleAtZero = 0.0;
    for (int b = kBands - 1; b >= 0; --b) {
        const int top = harmonics(b);
        for (int k = done + 1; k <= top; ++k) {
            const double sawGain = 1.0 / k;
            unsigned index = 0;
            for (int i = 0; i < kSize; ++i, index += unsigned(k))
                saw[size_t(i)] += sine[index & kMask] * sawGain;
            if (k & 1) {
                const double triangleGain = 1.0 / (double(k) * k);
                triangleAtZero += triangleGain;
                unsigned cosine = kSize / 4; // cos x = sin(x + pi / 2)
                for (int i = 0; i < kSize; ++i, cosine += unsigned(k))
                    triangle[size_t(i)] += sine[cosine & kMask] * triangleGain;
            }
        }
        done = top;

        double peak = 0.0;
        for (double v : saw)
            peak = std::max(peak, std::fabs(v));
        float* sawBand = out + (Saw * kBands + b) * kSize;
        float* triangleBand = out + (Triangle * kBands + b) * kSize;
        float* sineBand = out + (Sine * kBands + b) * kSize;
        for (int i = 0; i < kSize; ++i) {
            // Negated: a rising ramp with its jump at phase 0.
            sawBand[i] = float(-saw[size_t(i)] / peak);
            triangleBand[i] = float(triangle[size_t(i)] / triangleAtZero);
            sineBand[i] = float(sine[size_t(i)]);
        }
    }
}
