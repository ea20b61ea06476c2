#pragma once

#include "ZuScalarLane.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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
    void setTarget(float v)
    {
        retarget<ZuScalarLane>(m_state, v, true);
        m_settled = false;
    }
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
    // retarget() to v, then linearStep(), where `on`, for a ramp whose time
    // is positive wherever `on`: the same state to the bit, without the
    // tests on the time and with the step's values at hand (a modulated
    // target is set every sample).
    template <class Lane>
    static void retargetAndStep(State<typename Lane::Values>& s, typename Lane::Float v,
                                typename Lane::Mask on)
    {
        const typename Lane::Float c = s.current;
        const typename Lane::Float step = (v - c) / Lane::toFloat(s.time);
        // A step against the way to the target is a zero (a difference
        // too small to divide): the snap below takes the target either way.
        const typename Lane::Mask toward = (c < v) | (c > v);
        const typename Lane::Float next = toward ? c + step : c;
        const typename Lane::Int remaining = s.time - 1;
        const typename Lane::Mask snap = (remaining == 0) | ((step >= 0.0f) & (next >= v))
                                         | ((step <= 0.0f) & (next <= v));
        s.step = on ? step : s.step;
        s.start = on ? c : s.start;
        s.current = on ? (snap ? v : next) : s.current;
        s.target = on ? v : s.target;
        s.range = on ? v - c : s.range;
        s.remaining = on ? remaining : s.remaining;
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
    void tickRun(float* out, int n) { run<false>(nullptr, out, n); }

    // A target that may move every tick (a modulated one): setTarget() then
    // tick(), but where that would leave the ramp as it stands, nothing.
    float follow(float target)
    {
        if (settledOn(target))
            return m_state.current;
        const State<ZuScalarLane> before = m_state;
        setTarget(target);
        const float v = tick();
        m_settled = same(before, m_state);
        return v;
    }
    // follow() of targets[0], ..., targets[n - 1] in turn, the values into
    // out.
    void followRun(const float* targets, float* out, int n) { run<true>(targets, out, n); }
    // Whether follow(target) leaves the ramp as it stands: it is settled on
    // this very target, or stands on it (a ramp started from there stays
    // put). A ramp that restarts every tick towards the same target can
    // also come to a stop short of it, where the step no longer moves it.
    bool settledOn(float target) const
    {
        const auto bits = [](float v) { return ZuScalarLane::bitsOf(v); };
        return bits(target) == bits(m_state.target)
               && (m_settled || bits(target) == bits(m_state.current));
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
    void restore(const State<ZuScalarLane>& s)
    {
        forEachField(m_state, s, copyField);
        m_settled = false;
    }

private:
    float tickCurve();

    static bool same(const State<ZuScalarLane>& a, const State<ZuScalarLane>& b)
    {
        bool same = true;
        forEachField(a, b, [&same](const auto& x, const auto& y) {
            same = same && std::memcmp(&x, &y, sizeof x) == 0;
        });
        return same;
    }

    // The one run form of the ramp: n ticks into out, each following
    // targets[k] first where Follow. A linear ramp keeps its state at hand
    // between the ticks.
    template <bool Follow>
    void run(const float* targets, float* out, int n)
    {
        int k = 0;
        if (Follow) {
            if (m_mode != Linear) {
                for (; k < n; ++k)
                    out[k] = follow(targets[k]);
                return;
            }
            State<ZuScalarLane> s = m_state;
            if (s.time > 0)
                followLinear<true>(s, targets, out, n);
            else
                followLinear<false>(s, targets, out, n);
            m_state = s;
            return;
        }
        if (m_mode == Linear && isRamping()) {
            State<ZuScalarLane> s = m_state;
            k = s.step > 0.0f ? rampLinear<true>(s, out, n) : rampLinear<false>(s, out, n);
            m_state = s;
        }
        for (; k < n && isRamping(); ++k)
            out[k] = tick();
        const float v = m_state.current;
        for (; k < n; ++k)
            out[k] = v;
    }

    // Linear ticks while the ramp moves (Up: upwards); how many it took.
    // From a finite value by a finite step, linearStep() comes to one sum
    // and one choice a tick: a step beyond the target is the target, and a
    // value already there steps beyond it.
    template <bool Up>
    __attribute__((always_inline)) static int rampLinear(State<ZuScalarLane>& s, float* out, int n)
    {
        const int m = n < s.remaining ? n : s.remaining;
        const float step = s.step, target = s.target;
        float c = s.current;
        if (!(std::isfinite(c) && std::isfinite(step) && step != 0.0f)) {
            int k = 0;
            for (; k < m; ++k) {
                linearStep<ZuScalarLane>(s, true);
                out[k] = s.current;
            }
            return k;
        }
        for (int k = 0; k < m; ++k) {
            const float next = c + step;
            c = Up ? (next < target ? next : target) : (next > target ? next : target);
            out[k] = c;
        }
        s.remaining -= m;
        // The last step snaps onto the target.
        if (s.remaining == 0)
            c = out[m - 1] = target;
        s.current = c;
        return m;
    }

    // A linear ramp's retarget() to v and step; whether they left it as it
    // stood. A new target always moves it: only the same target needs the
    // ramp compared with what it was (a modulated target is new most
    // ticks).
    __attribute__((always_inline)) static bool stepTowards(State<ZuScalarLane>& s, float v)
    {
        if (ZuScalarLane::bitsOf(v) != ZuScalarLane::bitsOf(s.target)) {
            retarget<ZuScalarLane>(s, v, true);
            linearStep<ZuScalarLane>(s, true);
            return false;
        }
        const State<ZuScalarLane> before = s;
        retarget<ZuScalarLane>(s, v, true);
        linearStep<ZuScalarLane>(s, true);
        return same(before, s);
    }

    // follow() over n ticks of a linear ramp, Ramps: with a ramp time.
    template <bool Ramps>
    __attribute__((always_inline)) void followLinear(State<ZuScalarLane>& s, const float* targets, float* out,
                                                    int n)
    {
        const auto bits = [](float v) { return ZuScalarLane::bitsOf(v); };
        bool settled = m_settled;
        for (int k = 0; k < n; ++k) {
            // The time stands over the run: retarget() and linearStep()
            // fold their tests on it.
            if (Ramps != (s.time > 0))
                __builtin_unreachable();
            const float v = targets[k];
            if (!(bits(v) == bits(s.target) && (settled || bits(v) == bits(s.current))))
                settled = stepTowards(s, v);
            out[k] = s.current;
        }
        m_settled = settled;
    }

    State<ZuScalarLane> m_state{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0, 1, 0};
    float m_curve = -100.0f;
    int32_t m_mode = Linear;
    int32_t m_timeMs = 20;
    int32_t m_sampleRate = 44100;
    // Whether the last follow() left the ramp as it stood (see settledOn()).
    bool m_settled = false;
};
