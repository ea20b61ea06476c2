#pragma once

#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"
#include "ZuParameterRamp.h"
#include "ZuScalarLane.h"
#include "ZuWavetables.h"

#include <cstring>

// Band-limited wavetable oscillator: saw, pulse (two saws), triangle, sine.
// The pitch is the base frequency shifted by octave, coarse, fine, transpose
// and modulation (all in octaves), held within kMinFrequency ..
// kMaxFrequency; the band is chosen from the frequency so that no harmonic
// reaches Nyquist.
class ZuOscillator final : public ZuAudioGenerator
{
public:
    enum Waveform { Saw = 0, Pulse = 1, Triangle = 2, Sine = 3 };

    static constexpr float kMinFrequency = 20.0f;
    static constexpr float kMaxFrequency = 20000.0f;
    // Band edges at kLowestBandEdge * 2^k up to kHighestBandEdge: bands
    // 0 .. kTopBand.
    static constexpr float kLowestBandEdge = 40.0f;
    static constexpr float kHighestBandEdge = 10240.0f;
    static constexpr int kTopBand = 9;

    ZuOscillator();

    void setSampleRate(int rate) override;

    void setFrequency(float hz)
    {
        if (hz != m_baseFrequency) {
            m_baseFrequency = hz;
            recompute();
        }
    }
    void setModulation(float octaves)
    {
        if (octaves != m_modulation) {
            m_modulation = octaves;
            recompute();
        }
    }
    void setTranspose(float octaves);
    void setCoarse(float octaves);
    void setOctave(float v);       // normalized: int(6v - 3) octaves
    void setOctaves(float octaves); // whole octaves
    void setFine(float v);          // normalized: +-1/12 octave
    void setWaveform(float v);      // normalized: int(3v)
    void setPulseWidth(float width, bool ramp = false);
    void setPulseWidthModulation(float input)
    {
        m_pwmInput = input;
        m_pwRamp.setTarget((1.0f + m_pwmInput) * m_pulseWidth);
    }
    void resetPhase(double value);
    void clearWrapped() { m_wrapped = false; }

    int band() const { return m_band; }
    int waveform() const { return m_waveform; }
    int octave() const { return m_octave; }
    float frequency() const { return m_frequency; }
    float fine() const { return m_fine; }
    float pulseWidth() const { return m_pulseWidth; }
    float pulseWidthModulation() const { return m_pwmInput; }
    ZuParameterRamp& pulseWidthRamp() { return m_pwRamp; }
    const ZuParameterRamp& pulseWidthRamp() const { return m_pwRamp; }
    double phase() const { return m_phase; }
    double increment() const { return m_increment; }
    bool wrapped() const { return m_wrapped; }

    // The number of band edges (40 Hz, 80 Hz ... 10240 Hz) at or below the
    // frequency. An edge is 1.25 * 2^(k + 5): every edge below the binary
    // octave of hz counts, and the one inside it counts from mantissa 1.25.
    template <class Lane>
    static typename Lane::Int bandOf(typename Lane::Float hz)
    {
        static_assert(kLowestBandEdge == 1.25f * 32.0f, "the first edge is 1.25 * 2^5");
        const typename Lane::Int bits = Lane::bitsOf(hz);
        const typename Lane::Int octave = (bits >> 23) - 127;
        typename Lane::Int band = octave - 5 + Lane::ones((bits & 0x7FFFFF) >= 0x200000);
        band = hz >= kHighestBandEdge ? kTopBand : band;
        return hz >= kLowestBandEdge ? band : 0; // NaN too
    }
    static int bandOf(float hz) { return bandOf<ZuScalarLane>(hz); }

    // The frequency of a base shifted by octaves, held within the range
    // (NaN giving the lowest).
    template <class Lane>
    static typename Lane::Float frequencyOf(const ZuExp2Table& exp2, typename Lane::Float base,
                                            typename Lane::Float octaves)
    {
        typename Lane::Float f = base * exp2.exp2<Lane>(octaves);
        f = f > kMinFrequency ? f : kMinFrequency;
        return f < kMaxFrequency ? f : kMaxFrequency;
    }

    // The phase one step on; true where it wrapped.
    template <class Lane>
    static typename Lane::DoubleMask stepPhase(typename Lane::Double& phase,
                                               typename Lane::Float frequency,
                                               typename Lane::Double increment)
    {
        constexpr double N = ZuWavetables::kSize;
        typename Lane::Double p = phase + Lane::wide(frequency) * increment;
        const typename Lane::DoubleMask wrapped = Lane::atLeast(p, N);
        p = Lane::select(wrapped, p - N, p);
        // Only a rate far below the audio range steps more than a cycle.
        if (Lane::any(Lane::atLeast(p, N)))
            p = Lane::map(p, [](double v) { return v >= N ? v - N * double(int64_t(v / N)) : v; });
        phase = p;
        return wrapped;
    }

    // The table index of a phase, and of the phase a pulse's width later
    // (the modulated width may leave 0..1: it is wrapped into one cycle, so
    // that the second read stays inside the band).
    template <class Lane>
    static typename Lane::Int indexOf(typename Lane::Double phase)
    {
        return Lane::toInt(phase) & ZuWavetables::kMask;
    }
    template <class Lane>
    static typename Lane::Int pulseIndexOf(typename Lane::Double phase, typename Lane::Float w)
    {
        constexpr double N = ZuWavetables::kSize;
        typename Lane::Double width = Lane::wide(w);
        const typename Lane::DoubleMask inside =
            Lane::atLeast(width, 0.0) & Lane::below(width, 1.0);
        if (Lane::any(Lane::notMask(inside)))
            width = Lane::map(width, [](double v) { return v >= 0.0 && v < 1.0 ? v : wrapWidth(v); });
        typename Lane::Double second = width * N + phase;
        second = Lane::select(Lane::atLeast(second, N), second - N, second);
        return indexOf<Lane>(second);
    }

    float tick() override
    {
        advancePhase();
        const int index = indexOf<ZuScalarLane>(m_phase);
        if (!m_pulseMode)
            return m_table[index];
        // Pulse of width w: the saw less the saw w of a cycle later.
        return m_table[index] - m_table[pulseIndexOf<ZuScalarLane>(m_phase, m_pwRamp.tick())];
    }

    // A sample nobody hears: the phase (and a pulse's width ramp) moves on
    // as in tick(), the table is not read.
    float skip()
    {
        advancePhase();
        if (m_pulseMode)
            m_pwRamp.tick();
        return 0.0f;
    }

    // The table a waveform reads in a band.
    static const float* tableFor(int waveform, int band);

private:
    friend class KorvoSynthVoiceLanes;

    void advancePhase()
    {
        if (stepPhase<ZuScalarLane>(m_phase, m_frequency, m_increment))
            m_wrapped = true;
    }
    static double wrapWidth(double width);
    // Under pitch modulation this runs every sample.
    void recompute()
    {
        const float octaves = m_transpose + m_modulation + float(m_octave) + m_coarse + m_fine;
        m_frequency = frequencyOf<ZuScalarLane>(*m_exp2, m_baseFrequency, octaves);
        const int band = bandOf(m_frequency);
        if (band != m_band) {
            m_band = band;
            selectTable();
        }
    }
    void selectTable();

    int32_t m_band = 0;
    int32_t m_waveform = Saw;
    float m_baseFrequency = 0.0f;
    float m_modulation = 0.0f;
    float m_transpose = 0.0f;
    float m_frequency = 0.0f;
    int32_t m_octave = 0;
    float m_coarse = 0.0f;
    float m_fine = 0.0f;
    float m_pulseWidth = 0.5f;
    float m_pwmInput = 0.0f;
    ZuParameterRamp m_pwRamp;
    double m_phase = 0.0;
    double m_increment = 0.0;
    bool m_pulseMode = false;
    bool m_wrapped = false;
    const float* m_table = nullptr;
    const ZuExp2Table* m_exp2 = nullptr;
};
