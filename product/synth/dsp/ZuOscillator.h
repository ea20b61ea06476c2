#pragma once

#include "ZuAudioGenerator.h"
#include "ZuExp2Table.h"
#include "ZuParameterRamp.h"
#include "ZuWavetables.h"

#include <cstring>

// Band-limited wavetable oscillator: saw, pulse (two saws), triangle, sine.
// The pitch is the base frequency shifted by octave, coarse, fine, transpose
// and modulation (all in octaves), held within 20 .. 20000 Hz; the band is
// chosen from the frequency so that no harmonic reaches Nyquist.
class ZuOscillator final : public ZuAudioGenerator
{
public:
    enum Waveform { Saw = 0, Pulse = 1, Triangle = 2, Sine = 3 };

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
    static int bandOf(float hz)
    {
        if (!(hz >= 40.0f)) // NaN too
            return 0;
        if (hz >= 10240.0f)
            return 9;
        uint32_t bits;
        std::memcpy(&bits, &hz, sizeof bits);
        const int octave = int(bits >> 23) - 127;
        return octave - 5 + ((bits & 0x7FFFFFu) >= 0x200000u ? 1 : 0);
    }

    float tick() override
    {
        advancePhase();
        constexpr double N = ZuWavetables::kSize;
        const double position = m_phase;
        const int index = int(position) & ZuWavetables::kMask;
        if (!m_pulseMode)
            return m_table[index];

        // Pulse of width w: the saw less the saw w of a cycle later. The
        // modulated width may leave 0..1, so it is wrapped into one cycle and
        // the second read stays inside the band.
        double width = double(m_pwRamp.tick());
        if (!(width >= 0.0 && width < 1.0))
            width = wrapWidth(width);
        double second = width * N + position;
        second = second >= N ? second - N : second;
        return m_table[index] - m_table[int(second) & ZuWavetables::kMask];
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
        constexpr double N = ZuWavetables::kSize;
        m_phase += double(m_frequency) * m_increment;
        if (m_phase >= N) {
            m_phase -= N;
            m_wrapped = true;
            // Only a rate far below the audio range steps more than a cycle.
            if (m_phase >= N)
                m_phase -= N * double(int64_t(m_phase / N));
        }
    }
    static double wrapWidth(double width);
    // Under pitch modulation this runs every sample.
    void recompute()
    {
        const float octaves = m_transpose + m_modulation + float(m_octave) + m_coarse + m_fine;
        float f = m_baseFrequency * m_exp2->exp2(octaves);
        f = f > 20.0f ? f : 20.0f; // also catches NaN
        f = f < 20000.0f ? f : 20000.0f;
        m_frequency = f;
        const int band = bandOf(f);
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
