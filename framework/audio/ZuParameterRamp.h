#pragma once

#include "ZuScalarLane.h"

#include <cstdint>

// Smooths a value towards a target over a fixed time, linearly or along a
// logarithmic curve. A plain value type; ticked once per sample by its owner.
class ZuParameterRamp
{
public:
    enum Mode { Linear = 0, Logarithmic = 1 };

    void setValue(float v);
    // Inline: a modulated target is set every sample.
    void setTarget(float v)
    {
        retarget<ZuScalarLane>(m_current, m_target, m_step, m_start, m_range, m_remaining,
                               m_timeInSamples, v, true);
        m_count = 0;
    }
    // A new target v where `on`: reached in `time` steps, or at once
    // without a time.
    template <class Lane>
    static void retarget(typename Lane::Float& current, typename Lane::Float& target,
                         typename Lane::Float& step, typename Lane::Float& start,
                         typename Lane::Float& range, typename Lane::Int& remaining,
                         typename Lane::Int time, typename Lane::Float v, typename Lane::Mask on)
    {
        const typename Lane::Mask ramps = time > 0;
        const typename Lane::Float n = Lane::toFloat(ramps ? time : 1);
        step = (on & ramps) ? (v - current) / n : step;
        start = on ? (ramps ? current : v) : start;
        current = (on & Lane::notMask(ramps)) ? v : current;
        target = on ? v : target;
        range = on ? target - start : range;
        remaining = on ? time : remaining;
    }
    void setTimeMs(int ms);
    void setSampleRate(int rate);
    void setMode(int mode) { m_mode = mode; }
    void setCurve(float curve) { m_curve = curve; }

    float tick()
    {
        if (m_remaining <= 0)
            return m_current;
        if (m_mode != Linear)
            return tickCurve();
        linearStep<ZuScalarLane>(m_current, m_target, m_step, m_remaining, true);
        return m_current;
    }

    // One linear step where `on` and samples remain: towards the target by
    // the step, snapping onto it at the end so float steps never leave a
    // residue.
    template <class Lane>
    static void linearStep(typename Lane::Float& current, typename Lane::Float target,
                           typename Lane::Float step, typename Lane::Int& remaining,
                           typename Lane::Mask on)
    {
        on = on & (remaining > 0);
        const typename Lane::Mask toward =
            ((step > 0.0f) & (current < target)) | ((step < 0.0f) & (current > target));
        current = (on & toward) ? current + step : current;
        remaining = on ? remaining - 1 : remaining;
        const typename Lane::Mask snap = (remaining == 0) | ((step >= 0.0f) & (current >= target))
                                         | ((step <= 0.0f) & (current <= target));
        current = (on & snap) ? target : current;
    }

    float value() const { return m_current; }
    float target() const { return m_target; }
    int timeInSamples() const { return m_timeInSamples; }
    int remaining() const { return m_remaining; }
    bool isRamping() const { return m_remaining > 0; }

private:
    friend class KorvoSynthVoiceLanes;

    float tickCurve();

    float m_target = 0.0f;
    float m_current = 0.0f;
    float m_step = 0.0f;
    float m_start = 0.0f;
    float m_curve = -100.0f;
    float m_range = 0.0f;
    int32_t m_mode = Linear;
    int32_t m_remaining = 0;
    int32_t m_timeMs = 20;
    int32_t m_timeInSamples = 1;
    int32_t m_count = 0;
    int32_t m_sampleRate = 44100;
};
