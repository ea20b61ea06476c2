#pragma once

#include "ZuAudioGenerator.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// Circular delay line with a modulated read position and a 4-point cubic
// (Catmull-Rom) read. An integer delay d reads the sample written d writes
// ago; `process` writes first, so it returns the input delayed by d - 1.
// Fractional delays read cleanly from 2 samples up (the read needs the
// sample after its position).
class ZuDelay : public ZuAudioGenerator
{
public:
    ZuDelay();

    void setLength(int samples);
    void setDelay(float samples) { m_delay = samples; }
    void setModDepth(int samples) { m_modDepth = samples; }
    void setModulation(float input) { m_modulation = input; }
    void clear();
    // Whether every slot of the line holds +0 (beyond the length too, so
    // that a longer length later finds it so).
    bool isSilent() const;

    int length() const { return m_length; }
    float delay() const { return m_delay; }
    int modDepth() const { return m_modDepth; }

    void write(float x)
    {
        // The write index stays in 0 .. length - 1 (setLength resets it).
        const int32_t i = m_writeIndex;
        m_buffer[size_t(i)] = x;
        const int32_t next = i + 1;
        m_writeIndex = next < m_length ? next : 0;
    }

    // write() of each of the n values in turn, a slice at a time between
    // the wraps.
    void writeRun(const float* x, int n)
    {
        while (n > 0) {
            const int32_t i = m_writeIndex;
            const int32_t room = m_length - i;
            const int32_t part = n < room ? n : room;
            std::memcpy(m_buffer.data() + i, x, size_t(part) * sizeof *x);
            m_writeIndex = part < room ? i + part : 0;
            x += part;
            n -= part;
        }
    }

    // n writes of +0 into a line that holds only +0: the write position
    // moves, nothing else changes.
    void skipSilentWrites(int n)
    {
        int64_t next = int64_t(m_writeIndex) + n;
        if (next >= m_length)
            next = next - m_length < m_length ? next - m_length : next % m_length;
        m_writeIndex = int32_t(next);
    }

    float read() const { return readAt(float(m_writeIndex) - m_delay - float(m_modDepth) * m_modulation); }

    float process(float x)
    {
        write(x);
        return read();
    }

    float tick() override { return read(); }

    // Whether n steps of reads (each after `ahead` writes of its own: 0 or 1),
    // with modulations up to maxModulation either way, stay clear of the
    // slots the writes of those steps fill: then they may all be read before
    // any of those writes.
    bool readsClearOf(int n, float maxModulation, int ahead) const
    {
        const float spread = float(m_modDepth) * maxModulation;
        // Two slots' room either side for the cubic read's neighbours.
        return m_delay - spread >= float(n + ahead + 3) && m_delay + spread <= float(m_length - 3);
    }
    // The most steps readsClearOf() lets go together (0: none, not even
    // one).
    int clearRun(float maxModulation, int ahead) const
    {
        const float room = m_delay - float(m_modDepth) * maxModulation;
        if (!(room >= float(ahead + 4)) || !readsClearOf(1, maxModulation, ahead))
            return 0;
        const float most = room - float(ahead + 3);
        int n = most < 4096.0f ? int(most) : 4096;
        while (n > 0 && !readsClearOf(n, maxModulation, ahead))
            --n;
        return n;
    }

    // What read() will give at each of the next n steps, where step k reads
    // after k writes (and `ahead` more: 0 or 1), with the modulation
    // sign * mods[k] (or the line's own where mods is null) and the delay
    // delays[k] (or the line's own where delays is null); for a caller that
    // makes sure no read reaches a slot those writes fill. wide: eight
    // steps at a time with AVX2 (for a caller whose instructions allow it).
    void readRun(float* out, int n, int ahead, const float* mods, float sign,
                 const float* delays = nullptr, bool wide = false) const;

    // Anything below 1e-8 (-160 dBFS, far below any converter) becomes +0,
    // without a branch: decaying loops then reach exact zeros, and rest,
    // within 160 dB of their decay instead of running on denormal numbers
    // or circling for ever on a few tiny steps.
    static float flushTiny(float v)
    {
        constexpr float floor = 1e-8f;
        return std::fabs(v) < floor ? 0.0f : v;
    }

    // The cubic through the four neighbours at t between b and c, on any
    // lane of floats: one read, or four or eight side by side (inlined into
    // their instruction sets), every product and sum in the same order.
    template <typename Float>
    __attribute__((always_inline)) static inline Float cubic(Float a, Float b, Float c, Float d,
                                                             Float t)
    {
        return ((a - 2.5f * b + 2.0f * c - 0.5f * d + (1.5f * (b - c) + 0.5f * (d - a)) * t) * t
                + 0.5f * (c - a)) * t
               + b;
    }

protected:
    float readAt(float p) const
    {
        const float length = float(m_length);
        // Wrapped into 0 .. length, so that the fraction is never negative:
        // a position just below 0 would otherwise take its last neighbour from
        // the slot about to be overwritten, the oldest sample of the line.
        if (p < 0.0f)
            p += length;
        if (p >= length)
            p -= length;
        // A delay beyond the line (or a non-finite one) would index outside
        // it: wrap it fully, never leaving a negative index.
        if (!(p >= 0.0f && p < length))
            p = wrapPosition(p);

        // Past 2^24 samples float(length) may round up to length.
        const int i = int(p) < m_length ? int(p) : m_length - 1; // 0 .. length - 1
        const float t = p - float(i);
        const float* x = m_buffer.data();
        const int last = m_length - 1;
        if (i > 0 && i < last - 1) // the four neighbours side by side
            return cubic(x[i - 1], x[i], x[i + 1], x[i + 2], t);
        const int im1 = i > 0 ? i - 1 : last;
        const int ip1 = i < last ? i + 1 : 0;
        const int ip2 = ip1 < last ? ip1 + 1 : 0;
        return cubic(x[im1], x[i], x[ip1], x[ip2], t);
    }

    float wrapPosition(float p) const;
    // readRun() from step k, a group of steps side by side at a time
    // (ZuDelayLanes.h), as far as whole groups go: returns the step after
    // them and leaves w at its write position.
    template <class Lanes>
    __attribute__((always_inline)) int readGroups(float* out, int k, int n, int32_t& w,
                                                  const float* mods, float sign,
                                                  const float* delays) const;
    // readGroups() with the run's modulations (Mods) and delays (Delays)
    // step by step, or the line's own: one loop for each kind of run, so
    // that none tests which it is at every group.
    template <class Lanes, bool Mods, bool Delays>
    __attribute__((always_inline)) int readGroupsOf(float* out, int k, int n, int32_t& w,
                                                    const float* mods, float sign,
                                                    const float* delays) const;
    // readGroups() of eight steps with AVX2, for a line of eight slots or
    // more.
    int readEights(float* out, int k, int n, int32_t& w, const float* mods, float sign,
                   const float* delays) const;
    // readRun() from step k to n one step at a time.
    void readEach(float* out, int k, int n, int32_t w, const float* mods, float sign,
                  const float* delays) const;

    float m_modulation = 0.0f;
    float m_delay = 0.0f;
    int32_t m_length = 0;
    int32_t m_writeIndex = 0;
    int32_t m_modDepth = 0;
    std::vector<float> m_buffer;
};
