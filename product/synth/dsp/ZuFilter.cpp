#include "ZuFilter.h"

namespace {

const ZuExp2Table& exp2Table()
{
    static const ZuExp2Table table(12);
    return table;
}

} // namespace

ZuFilter::ZuFilter()
    : m_exp2(&exp2Table())
{
    m_state.exponentFactor = double(m_exp2->exp2(float(m_exponent)));
    setSampleRate(m_sampleRate);
}

void ZuFilter::setSampleRate(int rate)
{
    ZuAudioGenerator::setSampleRate(rate);
    const int half = rate / 2 > 0 ? rate / 2 : 1;
    m_state.minCoefficient = kMinFrequency / half;
    m_maxCoefficient = kMaxFrequency / half;
    m_state.span = m_maxCoefficient - m_state.minCoefficient;
}
