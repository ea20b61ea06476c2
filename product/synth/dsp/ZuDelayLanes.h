#pragma once

// The reads of a delay line over groups of steps side by side, written once
// over a lane type (as ZuDelay::cubic is) and compiled for four steps at a
// time with SSE2, which every x86-64 processor has, and for eight with AVX2
// in functions built for it (flattened, so that every lane operation is
// inlined into them). Included only by the files that compile the reads.

#include "ZuDelay.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

// Every operation of the group reads is inlined into the read it serves.
#define ZU_LANES_INLINE __attribute__((always_inline))

// Four steps side by side.
struct ZuSse2DelayLanes
{
    static constexpr int kCount = 4;
    typedef float Floats __attribute__((vector_size(16)));
    typedef int32_t Ints __attribute__((vector_size(16)));

    static Floats splat(float v) { return Floats(_mm_set1_ps(v)); }
    static Ints splat(int32_t v) { return Ints(_mm_set1_epi32(v)); }
    static Ints steps() { return Ints{0, 1, 2, 3}; }
    static bool all(Ints m) { return _mm_movemask_ps(__m128(m)) == 0xf; }

    // The cubic of each step k through x[slot[k] - 1 .. slot[k] + 2].
    static Floats cubicAt(const float* x, Ints slot, Floats t)
    {
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), __m128i(slot));
        __m128 a = _mm_loadu_ps(x + at[0] - 1);
        __m128 b = _mm_loadu_ps(x + at[1] - 1);
        __m128 c = _mm_loadu_ps(x + at[2] - 1);
        __m128 d = _mm_loadu_ps(x + at[3] - 1);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        return ZuDelay::cubic(Floats(a), Floats(b), Floats(c), Floats(d), t);
    }
};

#pragma GCC push_options
#pragma GCC target("avx2")

// Eight steps side by side, only in functions built for AVX2.
struct ZuAvx2DelayLanes
{
    static constexpr int kCount = 8;
    typedef float Floats __attribute__((vector_size(32)));
    typedef int32_t Ints __attribute__((vector_size(32)));

    static Floats splat(float v) { return Floats(_mm256_set1_ps(v)); }
    static Ints splat(int32_t v) { return Ints(_mm256_set1_epi32(v)); }
    static Ints steps() { return Ints{0, 1, 2, 3, 4, 5, 6, 7}; }
    static bool all(Ints m) { return _mm256_movemask_ps(__m256(m)) == 0xff; }

    static Floats cubicAt(const float* x, Ints slots, Floats t)
    {
        alignas(32) int32_t slot[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(slot), __m256i(slots));
        // Read back from memory, each with its sign extension folded into
        // the load, rather than taken out of the register one by one.
        __asm__("" : "+m"(slot));
        // Row j holds step j's four neighbours; steps j and j + 4 share a
        // register, and the transpose runs within its halves.
        const __m256 r0 = _mm256_set_m128(_mm_loadu_ps(x + slot[4] - 1), _mm_loadu_ps(x + slot[0] - 1));
        const __m256 r1 = _mm256_set_m128(_mm_loadu_ps(x + slot[5] - 1), _mm_loadu_ps(x + slot[1] - 1));
        const __m256 r2 = _mm256_set_m128(_mm_loadu_ps(x + slot[6] - 1), _mm_loadu_ps(x + slot[2] - 1));
        const __m256 r3 = _mm256_set_m128(_mm_loadu_ps(x + slot[7] - 1), _mm_loadu_ps(x + slot[3] - 1));
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 a = _mm256_shuffle_ps(t0, t2, 0x44), b = _mm256_shuffle_ps(t0, t2, 0xee);
        const __m256 c = _mm256_shuffle_ps(t1, t3, 0x44), d = _mm256_shuffle_ps(t1, t3, 0xee);
        return ZuDelay::cubic(Floats(a), Floats(b), Floats(c), Floats(d), t);
    }
};

#pragma GCC pop_options

// What the reads of a run take from the line, held in registers (a store to
// the output could otherwise be taken to change the line's members), and
// where the reads of a group of steps fall: read()'s position and wraps,
// lane by lane.
template <class Lanes>
class ZuDelayGroupReads
{
public:
    using Floats = typename Lanes::Floats;
    using Ints = typename Lanes::Ints;
    static constexpr int kCount = Lanes::kCount;

    // Where each step of a group reads.
    struct Positions
    {
        Floats start; // before the wraps: what readAt() takes
        Ints slot;    // the slot at or before the wrapped position
        Floats t;     // how far past it
        Ints clear;   // all ones where the position and its four neighbours lie in the line
    };

    // A line of at least kCount slots.
    ZU_LANES_INLINE ZuDelayGroupReads(const float* x, int32_t length, int32_t modDepth)
        : m_x(x)
        , m_lengths(Lanes::splat(length))
        , m_lastSlots(Lanes::splat(length - 3))
        , m_lastSlot(length - 3)
        , m_lengthF(Lanes::splat(float(length)))
        , m_depth(Lanes::splat(float(modDepth)))
    {
    }

    // The write positions of the kCount steps from w (0 .. length - 1).
    ZU_LANES_INLINE Ints writesFrom(int32_t w) const
    {
        return wrapped(Lanes::splat(w) + Lanes::steps());
    }
    // Those of the group after `at`.
    ZU_LANES_INLINE Ints nextWrites(Ints at) const { return wrapped(at + kCount); }

    // read() of each step, its write position at, its delay and its
    // modulation: float(at) - delay - depth * modulation, wrapped into the
    // line.
    ZU_LANES_INLINE Positions at(Ints writes, Floats delay, Floats modulation) const
    {
        const Floats zero = {};
        Positions s;
        s.start = __builtin_convertvector(writes, Floats) - delay - m_depth * modulation;
        // Adding or taking away 0 where no wrap is due leaves a position as
        // it is (it is never -0 before the first).
        Floats p = s.start + Floats(Ints(s.start < zero) & Ints(m_lengthF));
        p = p - Floats(Ints(p >= m_lengthF) & Ints(m_lengthF));
        s.slot = __builtin_convertvector(p, Ints);
        s.t = p - __builtin_convertvector(s.slot, Floats);
        // Far outside the line or not a number, or the neighbours straddling
        // an end (as where float(length) rounded up and the slot reached the
        // length): for readAt().
        s.clear = (p >= zero) & (p < m_lengthF) & (s.slot > 0) & (s.slot <= m_lastSlots);
        return s;
    }

    // Whether every step reads inside the line, its neighbours clear of
    // the line's ends.
    ZU_LANES_INLINE bool allClear(const Positions& s) const { return Lanes::all(s.clear); }
    // Whether every step reads inside the line and the steps' neighbours
    // follow slot after slot, as one row each. Slot after slot from a first
    // past the line's start to a last clear of its end, every position
    // lies in the line (one that is not a number gives a slot far outside
    // it): allClear() follows.
    ZU_LANES_INLINE bool inRows(const Positions& s) const
    {
        const int32_t first = s.slot[0];
        return Lanes::all(s.slot == Lanes::splat(first) + Lanes::steps()) && first > 0
               && first <= m_lastSlot - (kCount - 1);
    }

    // The cubic of each step, their neighbours gathered one step at a time.
    ZU_LANES_INLINE Floats cubicAt(const Positions& s) const { return Lanes::cubicAt(m_x, s.slot, s.t); }
    // The cubic of steps inRows(): four rows of neighbours.
    ZU_LANES_INLINE Floats cubicInRows(const Positions& s) const
    {
        const float* row = m_x + s.slot[0];
        return ZuDelay::cubic(load(row - 1), load(row), load(row + 1), load(row + 2), s.t);
    }

    ZU_LANES_INLINE static Floats load(const float* p)
    {
        Floats v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    ZU_LANES_INLINE static void store(float* p, Floats v) { std::memcpy(p, &v, sizeof v); }

private:
    // at - length where at reached it (a group of steps on a line of kCount
    // slots or more wraps at most once).
    ZU_LANES_INLINE Ints wrapped(Ints at) const { return at - ((at >= m_lengths) & m_lengths); }

    const float* m_x;
    Ints m_lengths;
    Ints m_lastSlots;
    int32_t m_lastSlot;
    Floats m_lengthF;
    Floats m_depth;
};

template <class Lanes>
inline int ZuDelay::readGroups(float* out, int k, int n, int32_t& w, const float* mods, float sign,
                               const float* delays) const
{
    if (mods)
        return delays ? readGroupsOf<Lanes, true, true>(out, k, n, w, mods, sign, delays)
                      : readGroupsOf<Lanes, true, false>(out, k, n, w, mods, sign, delays);
    return delays ? readGroupsOf<Lanes, false, true>(out, k, n, w, mods, sign, delays)
                  : readGroupsOf<Lanes, false, false>(out, k, n, w, mods, sign, delays);
}

template <class Lanes, bool Mods, bool Delays>
inline int ZuDelay::readGroupsOf(float* out, int k, int n, int32_t& w, const float* mods, float sign,
                                 const float* delays) const
{
    constexpr int lanes = Lanes::kCount;
    if (k + lanes > n)
        return k;
    const ZuDelayGroupReads<Lanes> reads(m_buffer.data(), m_length, m_modDepth);
    using Floats = typename Lanes::Floats;
    const Floats delay = Lanes::splat(m_delay), modulation = Lanes::splat(m_modulation);
    const Floats signs = Lanes::splat(sign);
    typename Lanes::Ints at = reads.writesFrom(w);
    for (; k + lanes <= n; k += lanes) {
        const auto s = reads.at(at, Delays ? reads.load(delays + k) : delay,
                                Mods ? signs * reads.load(mods + k) : modulation);
        at = reads.nextWrites(at);
        if (reads.allClear(s)) {
            reads.store(out + k, reads.cubicAt(s));
            continue;
        }
        alignas(sizeof(Floats)) float starts[lanes];
        reads.store(starts, s.start);
        for (int j = 0; j < lanes; ++j)
            out[k + j] = readAt(starts[j]);
    }
    w = at[0];
    return k;
}

inline void ZuDelay::readEach(float* out, int k, int n, int32_t w, const float* mods, float sign,
                              const float* delays) const
{
    const float depth = float(m_modDepth);
    for (; k < n; ++k) {
        const float m = mods ? sign * mods[k] : m_modulation;
        out[k] = readAt(float(w) - (delays ? delays[k] : m_delay) - depth * m);
        w = w + 1 < m_length ? w + 1 : 0;
    }
}

#undef ZU_LANES_INLINE
