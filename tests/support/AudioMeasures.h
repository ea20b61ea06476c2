#pragma once

#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

// What a listener would measure in rendered audio, for every audio test:
// level, peak, the largest sample-to-sample step (a click), whether every
// sample is a number, and the pitch.

// Empty where two stereo samples agree to the bit, else both, to be shown.
inline QString stereoMismatch(int sample, float l1, float r1, float l2, float r2)
{
    if (std::memcmp(&l1, &l2, sizeof l1) == 0 && std::memcmp(&r1, &r2, sizeof r1) == 0)
        return QString();
    return QStringLiteral("sample %1: %2 %3 against %4 %5")
        .arg(sample)
        .arg(double(l1), 0, 'g', 9)
        .arg(double(r1), 0, 'g', 9)
        .arg(double(l2), 0, 'g', 9)
        .arg(double(r2), 0, 'g', 9);
}

inline double rms(const QVector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += double(v) * v;
    return x.isEmpty() ? 0.0 : std::sqrt(sum / x.size());
}

inline float peak(const QVector<float>& x)
{
    float m = 0.0f;
    for (float v : x)
        m = std::max(m, std::fabs(v));
    return m;
}

inline float largestStep(const QVector<float>& x)
{
    float m = 0.0f;
    for (int i = 1; i < x.size(); ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

inline bool allFinite(const QVector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Frequency from the rising zero crossings, interpolated between samples;
// 0 with fewer than two crossings.
inline double zeroCrossingPitch(const QVector<float>& x, int rate)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (int i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * double(rate) / (last - first);
}

// The lag (in samples, within lo..hi) at which the signal best matches
// itself: the period of a sound whose zero crossings are not to be trusted.
inline int bestLag(const QVector<float>& x, int lo, int hi)
{
    int best = lo;
    double bestScore = -1e300;
    const int n = x.size() - hi;
    for (int lag = lo; lag <= hi; ++lag) {
        double num = 0.0, a = 0.0, b = 0.0;
        for (int i = 0; i < n; ++i) {
            num += double(x[i]) * x[i + lag];
            a += double(x[i]) * x[i];
            b += double(x[i + lag]) * x[i + lag];
        }
        const double score = num / std::sqrt(a * b + 1e-30);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Radix-2 FFT in place; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> u(1.0, 0.0);
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * u;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
                u *= w;
            }
        }
    }
}
