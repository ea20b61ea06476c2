#pragma once

#include "ZuScalarLane.h"

#include <cstdint>
#include <vector>

// Fast 2^y: the exponent comes from the integer part of y, the mantissa from a
// table indexed by the top `precision` fraction bits.
class ZuExp2Table
{
public:
    explicit ZuExp2Table(int precision = 12);

    int precision() const { return m_precision; }
    int size() const { return static_cast<int>(m_table.size()); }
    int32_t entry(int index) const { return m_table[static_cast<size_t>(index)]; }
    // The mantissa table and the shift from fraction bits to its index.
    const int32_t* entries() const { return m_table.data(); }
    int shift() const { return m_shift; }

    // The exponent range of a float: y is held inside it, NaN reading as the
    // low end, so no input can turn into an out-of-range conversion.
    static constexpr float kMinExponent = -126.0f;
    static constexpr float kMaxExponent = 127.0f;

    template <class Lane = ZuScalarLane>
    typename Lane::Float exp2(typename Lane::Float y) const
    {
        using Int = typename Lane::Int;
        const Int k = scaled<Lane>(y);
        const Int mantissa = Lane::read(m_table.data(), (k & 0x7FFFFF) >> m_shift);
        return Lane::fromBits((k & ~0x7FFFFF) | mantissa);
    }

    // All of y that exp2(y) depends on: equal keys give equal powers.
    template <class Lane = ZuScalarLane>
    typename Lane::Int key(typename Lane::Float y) const
    {
        return scaled<Lane>(y) >> m_shift;
    }

private:
    static constexpr float kScale = 8388608.0f; // 2^23

    // y held in range, in fixed point with the exponent bias: positive.
    template <class Lane>
    static typename Lane::Int scaled(typename Lane::Float y)
    {
        y = y > kMinExponent ? y : kMinExponent;
        y = y < kMaxExponent ? y : kMaxExponent;
        return Lane::toInt(y * kScale + 127.0f * kScale);
    }

    int m_precision;
    int m_shift;
    std::vector<int32_t> m_table;
};
