#pragma once

#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"
#include "ZuSaturator.h"

#include <algorithm>
#include <cmath>

// Voice filter. Mode 0: four-pole ladder low-pass with saturated resonance
// feedback (self-oscillates near full resonance). Modes 1..4: state-variable
// filter taking its low-pass, band-pass, high-pass or notch output. The
// cutoff maps linearly onto 8 .. 16000 Hz.
class ZuFilter final : public ZuAudioGenerator
{
public:
    enum Mode { Ladder = 0, LowPass = 1, BandPass = 2, HighPass = 3, Notch = 4 };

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
        double c = (m_cutoff + m_cutoffModulation) * m_exponentFactor * m_keyFactor;
        c = c > 0.0 ? c : 0.0; // NaN -> the lowest cutoff
        c = c < 1.0 ? c : 1.0;
        return c * m_span + m_minCoefficient;
    }

    void clear() { m_low = m_band = m_high = m_notch = m_bandState = m_lowState = m_s1 = m_s2 = m_s3 = m_s4 = 0.0; }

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
            const double c = ladderFeedback(q);
            m_c = c;
            const double u = saturate(x - m_s4 * c);
            m_s1 += (u - m_s1) * g;
            m_s2 += (m_s1 - m_s2) * g;
            m_s3 += (m_s2 - m_s3) * g;
            m_s4 += (m_s3 - m_s4) * g;
            return (c * 0.5 + 1.0) * m_s4;
        }

        updateDamping(q);
        const double c = m_damping;
        m_c = c;
        m_low = m_bandState * g + m_lowState;
        m_lowState = m_low;
        m_high = saturate(x - m_low - m_bandState * c);
        m_notch = m_low + m_high;
        m_band = m_high * g + m_bandState;
        m_bandState = m_band;
        switch (m_mode) {
        case BandPass:
            return m_band;
        case HighPass:
            return m_high;
        case Notch:
            return m_notch;
        default:
            return m_low;
        }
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
    double m_low = 0.0, m_band = 0.0, m_high = 0.0, m_notch = 0.0;
    double m_bandState = 0.0, m_lowState = 0.0;
    const ZuExp2Table* m_exp2 = nullptr;
    double m_c = 0.0;
    double m_damping = 2.05;
    double m_dampingQ = 0.0;
    double m_maxFrequency = 16000.0;
    double m_minFrequency = 8.0;
    double m_minCoefficient = 0.0;
    double m_maxCoefficient = 0.0;
    double m_span = 0.0;
    double m_s1 = 0.0, m_s2 = 0.0, m_s3 = 0.0, m_s4 = 0.0;
};
