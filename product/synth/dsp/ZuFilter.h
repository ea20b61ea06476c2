#pragma once

#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"
#include "ZuSaturator.h"
#include "ZuScalarLane.h"

#include <algorithm>
#include <cmath>

// Voice filter. Mode 0: four-pole ladder low-pass with saturated resonance
// feedback (self-oscillates near full resonance). Modes 1..4: state-variable
// filter taking its low-pass, band-pass, high-pass or notch output. The
// cutoff maps linearly onto kMinFrequency .. kMaxFrequency.
class ZuFilter final : public ZuAudioGenerator
{
public:
    enum Mode { Ladder = 0, LowPass = 1, BandPass = 2, HighPass = 3, Notch = 4 };

    // The cutoff's range.
    static constexpr double kMinFrequency = 8.0;
    static constexpr double kMaxFrequency = 16000.0;

    // What the filter remembers from sample to sample, on any lane: the
    // ladder's four poles and the state-variable filter's outputs.
    template <typename Double>
    struct Poles
    {
        Double s1{}, s2{}, s3{}, s4{};
        Double low{}, band{}, high{}, notch{}, bandState{}, lowState{};
    };

    // What a filter reads and carries every sample, on any lane: one filter
    // (ZuScalarLane) or several side by side. c is the ladder's feedback or
    // the state-variable filter's damping.
    template <class Lane>
    struct State
    {
        typename Lane::Double cutoff{}, cutoffModulation{}, exponentFactor{}, keyFactor{};
        typename Lane::Double span{}, minCoefficient{}, c{};
        Poles<typename Lane::Double> poles;
    };

    // Every field of a and b in turn: the one list that copies a filter's
    // state between lanes and filters.
    template <class A, class B, class Fn>
    static void forEachField(A& a, B& b, Fn fn)
    {
        fn(a.cutoff, b.cutoff), fn(a.cutoffModulation, b.cutoffModulation);
        fn(a.exponentFactor, b.exponentFactor), fn(a.keyFactor, b.keyFactor);
        fn(a.span, b.span), fn(a.minCoefficient, b.minCoefficient), fn(a.c, b.c);
        auto& p = a.poles;
        auto& q = b.poles;
        fn(p.s1, q.s1), fn(p.s2, q.s2), fn(p.s3, q.s3), fn(p.s4, q.s4);
        fn(p.low, q.low), fn(p.band, q.band), fn(p.high, q.high), fn(p.notch, q.notch);
        fn(p.bandState, q.bandState), fn(p.lowState, q.lowState);
    }

    // The cutoff coefficient from the cutoff and its modulation, held
    // within the range (a NaN gives the lowest cutoff).
    template <class Lane>
    static typename Lane::Double coefficientOf(const State<typename Lane::Values>& s)
    {
        typename Lane::Double c = (s.cutoff + s.cutoffModulation) * s.exponentFactor * s.keyFactor;
        c = Lane::minOf(Lane::maxOf(c, 0.0), 1.0);
        return c * s.span + s.minCoefficient;
    }

    // One ladder step of input x with feedback c and coefficient g.
    template <class Lane>
    static typename Lane::Double ladder(Poles<typename Lane::Double>& p, typename Lane::Double x,
                                        typename Lane::Double c, typename Lane::Double g)
    {
        const typename Lane::Double u = saturate<Lane>(x - p.s4 * c);
        p.s1 += (u - p.s1) * g;
        p.s2 += (p.s1 - p.s2) * g;
        p.s3 += (p.s2 - p.s3) * g;
        p.s4 += (p.s3 - p.s4) * g;
        return (c * 0.5 + 1.0) * p.s4;
    }

    // One state-variable step of input x with damping c and coefficient g;
    // the output of a mode is then output(p, mode).
    template <class Lane>
    static void stateVariable(Poles<typename Lane::Double>& p, typename Lane::Double x, typename Lane::Double c,
                              typename Lane::Double g)
    {
        p.low = p.bandState * g + p.lowState;
        p.lowState = p.low;
        p.high = saturate<Lane>(x - p.low - p.bandState * c);
        p.notch = p.low + p.high;
        p.band = p.high * g + p.bandState;
        p.bandState = p.band;
    }

    template <typename Double>
    static Double output(const Poles<Double>& p, int mode)
    {
        switch (mode) {
        case BandPass:
            return p.band;
        case HighPass:
            return p.high;
        case Notch:
            return p.notch;
        default:
            return p.low;
        }
    }

    ZuFilter();

    void setSampleRate(int rate) override;

    void setMode(int mode) { m_mode = mode >= Ladder && mode <= Notch ? mode : LowPass; }
    void setCutoff(double v) { m_state.cutoff = v; }
    void setResonance(double v) { m_resonance = v; }
    void setCutoffModulation(double v) { m_state.cutoffModulation = v; }
    void setResonanceModulation(double v) { m_resonanceModulation = v; }
    void setKeyFactor(double v) { m_state.keyFactor = v; }
    void setExponent(double octaves)
    {
        // Mostly constant (bend and controller offsets): 2^ is taken on change.
        if (octaves != m_exponent) {
            m_exponent = octaves;
            m_state.exponentFactor = double(m_exp2->exp2(float(octaves)));
        }
    }

    int mode() const { return m_mode; }
    double cutoff() const { return m_state.cutoff; }
    double cutoffModulation() const { return m_state.cutoffModulation; }
    double minimumCoefficient() const { return m_state.minCoefficient; }
    double maximumCoefficient() const { return m_maxCoefficient; }
    // The cutoff coefficient of the next sample.
    double coefficient() const { return coefficientOf<ZuScalarLane>(m_state); }

    void clear() { m_state.poles = Poles<double>{}; }

    // The ladder's resonance feedback for a resonance q.
    static double ladderFeedback(double q) { return 6.0 * q + 0.001; }

    // The resonance of the next sample, 0..1.
    double resonanceAmount() const
    {
        const double q = m_resonance + m_resonanceModulation;
        return q > 0.0 ? (q < 1.0 ? q : 1.0) : 0.0;
    }

    // The ladder's feedback or the state-variable filter's damping for the
    // next sample's resonance.
    double feedback()
    {
        const double q = resonanceAmount();
        if (m_mode == Ladder)
            return ladderFeedback(q);
        updateDamping(q);
        return m_damping;
    }

    double process(double x) { return process(x, feedback()); }
    // process() with the feedback() it would take, where that stands still
    // over many samples.
    double process(double x, double feedback)
    {
        m_state.c = feedback;
        const double g = coefficient();
        if (m_mode == Ladder)
            return ladder<ZuScalarLane>(m_state.poles, x, m_state.c, g);
        stateVariable<ZuScalarLane>(m_state.poles, x, m_state.c, g);
        return output(m_state.poles, m_mode);
    }

    float tick() override { return float(process(0.0)); }

    // The state as a whole, to render it elsewhere and take it back.
    const State<ZuScalarLane>& snapshot() const { return m_state; }
    void restore(const State<ZuScalarLane>& s) { forEachField(m_state, s, copyField); }

private:
    // Damping from 2.05 at no resonance down to 0.05 from q = 0.9 up; the
    // logarithm is taken only when the resonance moves.
    void updateDamping(double q)
    {
        if (q != m_dampingQ) {
            m_dampingQ = q;
            m_damping = 2.0 - 2.0 * std::min(1.0, std::log10(q + 0.1) + 1.0) + 0.05;
        }
    }

    State<ZuScalarLane> m_state = initialState();
    int32_t m_mode = LowPass;
    double m_resonance = 0.0;
    double m_resonanceModulation = 0.0;
    double m_exponent = 0.0;
    const ZuExp2Table* m_exp2 = nullptr;
    double m_damping = 2.05;
    double m_dampingQ = 0.0;
    double m_maxCoefficient = 0.0;

    static State<ZuScalarLane> initialState()
    {
        State<ZuScalarLane> s;
        s.cutoff = 1.0;
        s.exponentFactor = 1.0;
        s.keyFactor = 1.0;
        return s;
    }
};
