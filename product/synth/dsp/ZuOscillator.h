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

    // What an oscillator carries from sample to sample and reads every
    // sample, on any lane: one oscillator (ZuScalarLane) or several side by
    // side. The table read follows from the waveform and the band.
    template <class Lane>
    struct State
    {
        typename Lane::Double phase{}, increment{};
        typename Lane::DoubleMask wrapped{};
        typename Lane::Float frequency{}, base{}, modulation{}, transpose{}, coarse{}, fine{};
        typename Lane::Int octave{}, band{}, waveform{};
        typename Lane::Mask pulse{};
        typename Lane::Float width{}, pwmInput{}; // the pulse width and its modulation
    };

    // Every field of a and b in turn: the one list that copies an
    // oscillator's state between lanes and oscillators.
    template <class A, class B, class Fn>
    static void forEachField(A& a, B& b, Fn fn)
    {
        fn(a.phase, b.phase), fn(a.increment, b.increment), fn(a.wrapped, b.wrapped);
        fn(a.frequency, b.frequency), fn(a.base, b.base), fn(a.modulation, b.modulation);
        fn(a.transpose, b.transpose), fn(a.coarse, b.coarse), fn(a.fine, b.fine);
        fn(a.octave, b.octave), fn(a.band, b.band), fn(a.waveform, b.waveform);
        fn(a.pulse, b.pulse), fn(a.width, b.width), fn(a.pwmInput, b.pwmInput);
    }

    ZuOscillator();

    void setSampleRate(int rate) override;

    void setFrequency(float hz)
    {
        if (hz != m_state.base) {
            m_state.base = hz;
            recompute();
        }
    }
    void setModulation(float octaves)
    {
        if (octaves != m_state.modulation) {
            m_state.modulation = octaves;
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
        m_state.pwmInput = input;
        m_pwRamp.setTarget(pulseWidthTarget<ZuScalarLane>(m_state));
    }
    // Where the width ramp heads: the width moved by the modulation input.
    template <class Lane>
    static typename Lane::Float pulseWidthTarget(const State<typename Lane::Values>& s)
    {
        return (1.0f + s.pwmInput) * s.width;
    }
    void resetPhase(double value);
    void clearWrapped() { m_state.wrapped = false; }

    int band() const { return m_state.band; }
    int waveform() const { return m_state.waveform; }
    int octave() const { return m_state.octave; }
    float frequency() const { return m_state.frequency; }
    float fine() const { return m_state.fine; }
    float pulseWidth() const { return m_state.width; }
    float pulseWidthModulation() const { return m_state.pwmInput; }
    ZuParameterRamp& pulseWidthRamp() { return m_pwRamp; }
    const ZuParameterRamp& pulseWidthRamp() const { return m_pwRamp; }
    double phase() const { return m_state.phase; }
    double increment() const { return m_state.increment; }
    bool wrapped() const { return m_state.wrapped; }

    // The state as a whole, to render it elsewhere and take it back (the table follows from it).
    const State<ZuScalarLane>& snapshot() const { return m_state; }
    void restore(const State<ZuScalarLane>& s)
    {
        forEachField(m_state, s, copyField);
        selectTable();
    }
    // The 2^x table every oscillator shares.
    static const ZuExp2Table& exp2Table();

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
        return stepPhaseBy<Lane>(phase, phaseStepOf<Lane>(frequency, increment));
    }
    // The step a frequency takes the phase on by.
    template <class Lane>
    static typename Lane::Double phaseStepOf(typename Lane::Float frequency,
                                             typename Lane::Double increment)
    {
        return Lane::wide(frequency) * increment;
    }
    // stepPhase() with the step phaseStepOf() gives, taken while the
    // frequency stands.
    template <class Lane>
    static typename Lane::DoubleMask stepPhaseBy(typename Lane::Double& phase,
                                                 typename Lane::Double step)
    {
        constexpr double N = ZuWavetables::kSize;
        typename Lane::Double p = phase + step;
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
        const int index = indexOf<ZuScalarLane>(m_state.phase);
        if (!m_state.pulse)
            return m_table[index];
        // Pulse of width w: the saw less the saw w of a cycle later.
        return m_table[index] - m_table[pulseIndexOf<ZuScalarLane>(m_state.phase, m_pwRamp.tick())];
    }

    // A sample nobody hears: the phase (and a pulse's width ramp) moves on
    // as in tick(), the table is not read.
    float skip()
    {
        advancePhase();
        if (m_state.pulse)
            m_pwRamp.tick();
        return 0.0f;
    }

    // The offset in octaves from the base frequency.
    template <class Lane>
    static typename Lane::Float octavesOf(const State<typename Lane::Values>& s)
    {
        return s.transpose + s.modulation + Lane::toFloat(s.octave) + s.coarse + s.fine;
    }

    // The table a waveform reads in a band.
    static const float* tableFor(int waveform, int band);

private:
    void advancePhase()
    {
        if (stepPhase<ZuScalarLane>(m_state.phase, m_state.frequency, m_state.increment))
            m_state.wrapped = true;
    }
    static double wrapWidth(double width);
    // Under pitch modulation this runs every sample.
    void recompute()
    {
        m_state.frequency = frequencyOf<ZuScalarLane>(*m_exp2, m_state.base, octavesOf<ZuScalarLane>(m_state));
        const int band = bandOf(m_state.frequency);
        if (band != m_state.band) {
            m_state.band = band;
            selectTable();
        }
    }
    void selectTable();

    State<ZuScalarLane> m_state = initialState();
    ZuParameterRamp m_pwRamp;
    const float* m_table = nullptr;
    const ZuExp2Table* m_exp2 = nullptr;

    static State<ZuScalarLane> initialState()
    {
        State<ZuScalarLane> s;
        s.waveform = Saw;
        s.width = 0.5f;
        return s;
    }
};
