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

        // Every field of a and b in turn: the one list that copies poles
        // between lanes and filters.
        template <class A, class B, class Fn>
        static void pair(A& a, B& b, Fn fn)
        {
            fn(a.s1, b.s1), fn(a.s2, b.s2), fn(a.s3, b.s3), fn(a.s4, b.s4);
            fn(a.low, b.low), fn(a.band, b.band), fn(a.high, b.high), fn(a.notch, b.notch);
            fn(a.bandState, b.bandState), fn(a.lowState, b.lowState);
        }
    };

    // The cutoff coefficient from the cutoff and its modulation, held
    // within the range (a NaN gives the lowest cutoff).
    template <class Lane>
    static typename Lane::Double coefficientOf(typename Lane::Double cutoff,
                                               typename Lane::Double modulation,
                                               typename Lane::Double exponentFactor,
                                               typename Lane::Double keyFactor,
                                               typename Lane::Double span,
                                               typename Lane::Double minCoefficient)
    {
        typename Lane::Double c = (cutoff + modulation) * exponentFactor * keyFactor;
        c = Lane::minOf(Lane::maxOf(c, 0.0), 1.0);
        return c * span + minCoefficient;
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
    void setCutoff(double v) { m_cutoff = v; }
    void setResonance(double v) { m_resonance = v; }
    void setCutoffModulation(double v) { m_cutoffModulation = v; }
    void setResonanceModulation(double v) { m_resonanceModulation = v; }
    void setKeyFactor(double v) { m_keyFactor = v; }
    void setExponent(double octaves)
    {
        // Mostly constant (bend and controller offsets): 2^ is taken on change.
        if (octaves != m_exponent) {
            m_exponent = octaves;
            m_exponentFactor = double(m_exp2->exp2(float(octaves)));
        }
    }

    int mode() const { return m_mode; }
    double minimumCoefficient() const { return m_minCoefficient; }
    double maximumCoefficient() const { return m_maxCoefficient; }
    // The cutoff coefficient of the next sample.
    double coefficient() const
    {
        return coefficientOf<ZuScalarLane>(m_cutoff, m_cutoffModulation, m_exponentFactor,
                                           m_keyFactor, m_span, m_minCoefficient);
    }

    void clear() { m_poles = Poles<double>{}; }

    // The ladder's resonance feedback for a resonance q.
    static double ladderFeedback(double q) { return 6.0 * q + 0.001; }

    // The resonance of the next sample, 0..1.
    double resonanceAmount() const
    {
        const double q = m_resonance + m_resonanceModulation;
        return q > 0.0 ? (q < 1.0 ? q : 1.0) : 0.0;
    }

    double process(double x)
    {
        const double q = resonanceAmount();
        const double g = coefficient();

        if (m_mode == Ladder) {
            m_c = ladderFeedback(q);
            return ladder<ZuScalarLane>(m_poles, x, m_c, g);
        }

        updateDamping(q);
        m_c = m_damping;
        stateVariable<ZuScalarLane>(m_poles, x, m_c, g);
        return output(m_poles, m_mode);
    }

    float tick() override { return float(process(0.0)); }

private:
    friend class KorvoSynthVoiceLanes;

    // Damping from 2.05 at no resonance down to 0.05 from q = 0.9 up; the
    // logarithm is taken only when the resonance moves.
    void updateDamping(double q)
    {
        if (q != m_dampingQ) {
            m_dampingQ = q;
            m_damping = 2.0 - 2.0 * std::min(1.0, std::log10(q + 0.1) + 1.0) + 0.05;
        }
    }

    int32_t m_mode = LowPass;
    double m_cutoff = 1.0;
    double m_resonance = 0.0;
    double m_cutoffModulation = 0.0;
    double m_resonanceModulation = 0.0;
    double m_keyFactor = 1.0;
    double m_exponent = 0.0;
    double m_exponentFactor = 1.0;
    Poles<double> m_poles;
    const ZuExp2Table* m_exp2 = nullptr;
    double m_c = 0.0;
    double m_damping = 2.05;
    double m_dampingQ = 0.0;
    double m_minCoefficient = 0.0;
    double m_maxCoefficient = 0.0;
    double m_span = 0.0;
};
