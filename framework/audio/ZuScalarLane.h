#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// One voice's worth of the operations the per-sample kernels are written in.
// The kernels (the ramps', the envelopes', the oscillators', the filters' and
// the voice's arithmetic) are templates over a lane type: this one renders a
// single voice, the vector lane in KorvoSynthVoiceLanes.cpp eight side by
// side. Both run the same kernel source, so the two give the same samples.
//
// A lane type supplies:
//   Float, Double, Int      the per-lane values
//   Mask                    a test on Float or Int values (a ? b : c chooses)
//   DoubleMask              a test on Double values
//   Values                  the five types above alone: the blocks' State
//                           structs are kept over it, so that a state can be
//                           declared where the lane's operations are not
//   any(mask)               whether any lane's test is true
//   ones(mask)              1 where true, 0 elsewhere
//   notMask(mask)           the opposite test
//   wide, narrow, toInt, toFloat, bitsOf, fromBits   conversions
//   atLeast, below, select, maxOf, minOf, isFinite  on Double values
//   map(values, f)          f lane by lane
//   read(table, index)      table[index] lane by lane
struct ZuScalarLane
{
    using Float = float;
    using Double = double;
    using Int = int32_t;
    using Mask = bool;
    using DoubleMask = bool;
    using Values = ZuScalarLane;

    static bool any(bool m) { return m; }
    static Int ones(bool m) { return m ? 1 : 0; }
    static bool notMask(bool m) { return !m; }

    static Double wide(Float v) { return double(v); }
    static Float narrow(Double v) { return float(v); }
    static Int toInt(Float v) { return int32_t(v); }
    static Int toInt(Double v) { return int32_t(v); }
    static Float toFloat(Int v) { return float(v); }
    static Int bitsOf(Float v)
    {
        Int bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits;
    }
    static Float fromBits(Int bits)
    {
        Float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

    static DoubleMask atLeast(Double a, Double b) { return a >= b; }
    static DoubleMask below(Double a, Double b) { return a < b; }
    static Double select(DoubleMask m, Double a, Double b) { return m ? a : b; }
    // a > b ? a : b and a < b ? a : b: a NaN in a gives b.
    static Double maxOf(Double a, double b) { return a > b ? a : b; }
    static Double minOf(Double a, double b) { return a < b ? a : b; }
    static DoubleMask isFinite(Double v) { return std::isfinite(v); }

    // f applied lane by lane (for the rare cases that need a branch).
    template <class Fn>
    static Double map(Double v, Fn f)
    {
        return f(v);
    }

    template <typename T>
    static T read(const T* table, Int index)
    {
        return table[index];
    }
};

// One field into another, for a block's forEachField(): a state given back
// from the lanes is copied field by field, as its fields were just written
// one by one (a copy of the whole would wait for them to settle).
inline constexpr auto copyField = [](auto& to, const auto& from) { to = from; };
