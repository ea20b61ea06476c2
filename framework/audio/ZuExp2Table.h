#pragma once

#include <cstdint>
#include <cstring>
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

    // y is clamped to the float exponent range; NaN reads as the low end, so
    // no input can turn into an out-of-range conversion.
    float exp2(float y) const
    {
        y = y > -126.0f ? y : -126.0f;
        y = y < 127.0f ? y : 127.0f;
        const int32_t k = static_cast<int32_t>(y * kScale + 127.0f * kScale);
        const uint32_t mantissa = static_cast<uint32_t>(k) & 0x7FFFFFu;
        const uint32_t bits = (static_cast<uint32_t>(k) & ~0x7FFFFFu)
                              | static_cast<uint32_t>(m_table[mantissa >> m_shift]);
        float result;
        std::memcpy(&result, &bits, sizeof result);
        return result;
    }

private:
    static constexpr float kScale = 8388608.0f; // 2^23
    int m_precision;
    int m_shift;
    std::vector<int32_t> m_table;
};
