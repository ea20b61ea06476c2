#include "ZuExp2Table.h"

#include <cmath>

ZuExp2Table::ZuExp2Table(int precision)
    : m_precision(precision)
    , m_shift(23 - precision)
    , m_table(size_t(1) << precision)
{
    const int count = 1 << precision;
    const float step = 1.0f / float(count);
    float x = 0.5f * step;
    for (int i = 0; i < count; ++i) {
        float v = (std::exp2(x) - 1.0f) * kScale;
        if (v >= kScale)
            v = kScale - 1.0f;
        m_table[size_t(i)] = static_cast<int32_t>(v);
        x += step;
    }
}
