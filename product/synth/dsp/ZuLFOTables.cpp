#include "ZuLFOTables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int N = ZuLFOTables::kSize;
constexpr int kBlock = 64;

// Sums sum_{m=0}^{M-1} c[m] * f((first + m * stride) * theta_i) for the points
// i in [from, to), f = sin or cos, by Clenshaw's recurrence: one multiply-add
// per harmonic and point instead of a sine per term. The inner loop runs
// across points, so it vectorises.
void clenshaw(const std::vector<double>& c, int stride, bool cosine, int from, int to, double* out)
{
    const int M = int(c.size());
    double twoCos[kBlock], b1[kBlock], b2[kBlock], first[kBlock];
    for (int start = from; start < to; start += kBlock) {
        const int n = std::min(kBlock, to - start);
        for (int j = 0; j < n; ++j) {
            const double theta = 2.0 * M_PI * double(start + j) / N;
            twoCos[j] = 2.0 * std::cos(stride * theta);
            first[j] = cosine ? std::cos(theta) : std::sin(theta);
            b1[j] = b2[j] = 0.0;
        }
        for (int j = n; j < kBlock; ++j)
            twoCos[j] = first[j] = b1[j] = b2[j] = 0.0;
        for (int m = M - 1; m >= 0; --m) {
            const double a = c[size_t(m)];
            for (int j = 0; j < kBlock; ++j) {
                const double b0 = a + twoCos[j] * b1[j] - b2[j];
                b2[j] = b1[j];
                b1[j] = b0;
            }
        }
        // The term before the first harmonic is f(-theta) for the odd series
        // (stride 2) and f(0) for the full one (stride 1).
        for (int j = 0; j < n; ++j) {
            double before;
            if (stride == 1)
                before = cosine ? 1.0 : 0.0;
            else
                before = cosine ? first[j] : -first[j];
            out[start + j] = b1[j] * first[j] - b2[j] * before;
        }
    }
}

void normalizePeak(std::vector<double>& v, float* out, double sign)
{
    double peak = 0.0;
    for (double x : v)
        peak = std::max(peak, std::fabs(x));
    for (int i = 0; i < N; ++i)
        out[i] = float(sign * v[size_t(i)] / peak);
}

const float* g_precomputed = nullptr;

} // namespace

const ZuLFOTables& ZuLFOTables::instance()
{
    static const std::unique_ptr<ZuLFOTables> tables(new ZuLFOTables);
    return *tables;
}

void ZuLFOTables::usePrecomputed(const float* data)
{
    g_precomputed = data;
}

ZuLFOTables::ZuLFOTables()
{
    // A copy, not the pointer: the audio thread then never reads pages of
    // the program file that the system may have to fetch again.
    if (g_precomputed)
        std::memcpy(m_data, g_precomputed, sizeof m_data);
    else
        compute(m_data[0]);
}

void ZuLFOTables::compute(float* out)
{
    const int half = N / 2;    // theta = pi
    const int quarter = N / 4; // theta = pi / 2

    std::vector<double> all, odd, oddSquared;
    for (int k = 1; k <= kHarmonics; ++k) {
        all.push_back(1.0 / k);
        if (k & 1) {
            odd.push_back(1.0 / k);
            oddSquared.push_back(1.0 / (double(k) * k));
        }
    }

    std::vector<double> saw(N), square(N), triangle(N);
    // Each shape is symmetric, so only part of the cycle is summed: the saw is
    // odd about pi, the square and triangle are also (anti)symmetric about pi/2.
    // The ranges are cut into chunks that every hardware thread takes from.
    struct Job
    {
        const std::vector<double>* coefficients;
        int stride;
        bool cosine;
        int from, to;
        double* out;
    };
    std::vector<Job> jobs;
    auto addJobs = [&](const std::vector<double>& c, int stride, bool cosine, int to, double* out) {
        constexpr int kChunk = 8192;
        for (int from = 0; from < to; from += kChunk)
            jobs.push_back({&c, stride, cosine, from, std::min(to, from + kChunk), out});
    };
    addJobs(all, 1, false, half + 1, saw.data());
    addJobs(odd, 2, false, quarter + 1, square.data());
    addJobs(oddSquared, 2, true, quarter + 1, triangle.data());

    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t j; (j = next.fetch_add(1)) < jobs.size();)
            clenshaw(*jobs[j].coefficients, jobs[j].stride, jobs[j].cosine, jobs[j].from, jobs[j].to, jobs[j].out);
    };
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool)
        t.join();

    for (int i = 1; i < half; ++i)
        saw[size_t(N - i)] = -saw[size_t(i)];
    for (int i = 0; i <= quarter; ++i) {
        square[size_t(half - i)] = square[size_t(i)];
        triangle[size_t(half - i)] = -triangle[size_t(i)];
    }
    for (int i = 1; i < half; ++i) {
        square[size_t(N - i)] = -square[size_t(i)];
        triangle[size_t(N - i)] = triangle[size_t(i)];
    }

    float* const sineTable = out + Sine * N;
    float* const triangleTable = out + Triangle * N;
    for (int i = 0; i < N; ++i)
        sineTable[i] = float(std::sin(2.0 * M_PI * i / N));
    normalizePeak(square, out + Square * N, 1.0);
    normalizePeak(saw, out + Saw * N, -1.0); // rising, jump at phase 0
    const double triangleAtZero = triangle[0];
    for (int i = 0; i < N; ++i)
        triangleTable[i] = float(triangle[size_t(i)] / triangleAtZero);
}
