#pragma once

#include "ZuScalarLane.h"

#include <cmath>
#include <cstdint>

// Smooths a value towards a target over a fixed time, linearly or along a
// logarithmic curve. A plain value type; ticked once per sample by its owner.
class ZuParameterRamp
{
public:
    enum Mode { Linear = 0, Logarithmic = 1 };

    // What a ramp carries from sample to sample, on any lane: one ramp
    // (ZuScalarLane) or several side by side.
    template <class Lane>
    struct State
    {
        typename Lane::Float current{}, target{}, step{}, start{}, range{};
        typename Lane::Int remaining{};
        typename Lane::Int time{}; // samples from a new target to reaching it
        typename Lane::Int count{}; // steps taken along the curve
    };

    // Every field of a and b in turn: the one list that copies a ramp's
    // state between lanes and ramps.
    template <class A, class B, class Fn>
    static void forEachField(A& a, B& b, Fn fn)
    {
        fn(a.current, b.current), fn(a.target, b.target), fn(a.step, b.step);
        fn(a.start, b.start), fn(a.range, b.range), fn(a.remaining, b.remaining);
        fn(a.time, b.time), fn(a.count, b.count);
    }

    void setValue(float v);
    // Inline: a modulated target is set every sample.
    void setTarget(float v) { retarget<ZuScalarLane>(m_state, v, true); }
    // A new target v where `on`: reached in `time` steps, or at once
    // without a time.
    template <class Lane>
    static void retarget(State<typename Lane::Values>& s, typename Lane::Float v, typename Lane::Mask on)
    {
        const typename Lane::Mask ramps = s.time > 0;
        const typename Lane::Float n = Lane::toFloat(ramps ? s.time : 1);
        s.step = (on & ramps) ? (v - s.current) / n : s.step;
        s.start = on ? (ramps ? s.current : v) : s.start;
        s.current = (on & Lane::notMask(ramps)) ? v : s.current;
        s.target = on ? v : s.target;
        s.range = on ? s.target - s.start : s.range;
        s.remaining = on ? s.time : s.remaining;
        s.count = on ? 0 : s.count;
    }
    void setTimeMs(int ms);
    void setSampleRate(int rate);
    void setMode(int mode) { m_mode = mode; }
    void setCurve(float curve) { m_curve = curve; }

    float tick()
    {
        if (m_state.remaining <= 0)
            return m_state.current;
        if (m_mode != Linear)
            return tickCurve();
        linearStep<ZuScalarLane>(m_state, true);
        return m_state.current;
    }

    // One linear step where `on` and samples remain: towards the target by
    // the step, snapping onto it at the end so float steps never leave a
    // residue.
    template <class Lane>
    static void linearStep(State<typename Lane::Values>& s, typename Lane::Mask on)
    {
        on = on & (s.remaining > 0);
        // A ramp at rest stays as it is (most pulse widths, most samples).
        if (!Lane::any(on))
            return;
        const typename Lane::Mask toward = ((s.step > 0.0f) & (s.current < s.target))
                                           | ((s.step < 0.0f) & (s.current > s.target));
        s.current = (on & toward) ? s.current + s.step : s.current;
        s.remaining = on ? s.remaining - 1 : s.remaining;
        const typename Lane::Mask snap = (s.remaining == 0)
                                         | ((s.step >= 0.0f) & (s.current >= s.target))
                                         | ((s.step <= 0.0f) & (s.current <= s.target));
        s.current = (on & snap) ? s.target : s.current;
    }

    // n ticks, their values into out.
    void tickRun(float* out, int n)
    {
        int k = 0;
        if (m_mode == Linear && isRamping())
            k = linearRun(out, n);
        for (; k < n && isRamping(); ++k)
            out[k] = tick();
        const float v = m_state.current;
        for (; k < n; ++k)
            out[k] = v;
    }

    // n ticks whose values nobody reads.
    void skip(int n)
    {
        for (; n > 0 && isRamping(); --n)
            tick();
    }

    float value() const { return m_state.current; }
    float target() const { return m_state.target; }
    int timeInSamples() const { return m_state.time; }
    int remaining() const { return m_state.remaining; }
    bool isRamping() const { return m_state.remaining > 0; }
    int mode() const { return m_mode; }

    // The state as a whole, to render it elsewhere and take it back.
    const State<ZuScalarLane>& snapshot() const { return m_state; }
    void restore(const State<ZuScalarLane>& s) { forEachField(m_state, s, copyField); }

private:
    float tickCurve();

    // Linear ticks of tickRun() while the ramp moves one way or stands:
    // linearStep() with that direction's tests alone. How many it took.
    int linearRun(float* out, int n)
    {
        State<ZuScalarLane>& s = m_state;
        const int m = n < s.remaining ? n : s.remaining;
        const float step = s.step, target = s.target;
        float c = s.current;
        if (std::isfinite(c) && std::isfinite(step) && step != 0.0f) {
            // From a finite value by a finite step, a step beyond the
            // target is the target and a value already there steps beyond
            // it: one sum and one choice a tick.
            if (step > 0.0f) {
                for (int k = 0; k < m; ++k) {
                    const float next = c + step;
                    c = next < target ? next : target;
                    out[k] = c;
                }
            } else {
                for (int k = 0; k < m; ++k) {
                    const float next = c + step;
                    c = next > target ? next : target;
                    out[k] = c;
                }
            }
        } else if (step > 0.0f) {
            for (int k = 0; k < m; ++k) {
                c = c < target ? c + step : c;
                c = c >= target ? target : c;
                out[k] = c;
            }
        } else if (step < 0.0f) {
            for (int k = 0; k < m; ++k) {
                c = c > target ? c + step : c;
                c = c <= target ? target : c;
                out[k] = c;
            }
        } else if (step == 0.0f) {
            // No step: every tick snaps onto the target (the step is only
            // 0 where the target is a number).
            for (int k = 0; k < m; ++k)
                out[k] = target;
            c = target;
        } else {
            return 0;
        }
        s.remaining -= m;
        // The last step snaps onto the target.
        if (s.remaining == 0)
            c = out[m - 1] = target;
        s.current = c;
        return m;
    }

    State<ZuScalarLane> m_state{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 1, 0};
    float m_curve = -100.0f;
    int32_t m_mode = Linear;
    int32_t m_timeMs = 20;
    int32_t m_sampleRate = 44100;
};
