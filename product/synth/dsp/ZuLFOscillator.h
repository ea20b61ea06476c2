#pragma once

#include "ZuAudioGenerator.h"
#include "ZuFilterRC.h"
#include "ZuLFOTables.h"

#include <cstdint>

// Low-frequency oscillator: sine, square, saw, triangle tables, sample and
// hold and smoothed random; a free rate or one synced to the tempo; a rate
// modulation input; a delayed fade-in after each note-on.
class ZuLFOscillator final : public ZuAudioGenerator
{
public:
    enum Waveform { Sine = 0, Square = 1, Saw = 2, Triangle = 3, SampleAndHold = 4, SmoothRandom = 5 };

    ZuLFOscillator();

    void setSampleRate(int rate) override;

    void setWaveform(int w);
    void setRate(float x, bool normalized = true);
    void setSync(bool on);
    void setLongDivisions(bool on) { m_longDivisions = on; }
    void setTempo(float bpm);
    void setLfoDelay(float v);
    void setPhaseMode(int m) { m_phaseMode = m; }
    void setPhase(double fraction);
    void setRateLimits(float maximum, float minimum);
    void setRateModulation(float v)
    {
        m_rateModulation = v;
        updateStep();
    }
    void setRandomInput(float v) { m_randomInput = v; }
    void noteOn();

    int waveform() const { return m_waveform; }
    float rate() const { return m_rate; }
    float normalizedRate() const { return m_normalizedRate; }
    float tempo() const { return m_tempo; }
    bool synced() const { return m_synced; }
    int fadeLength() const { return m_fadeLength; }
    int fadeCounter() const { return m_fadeCounter; }
    float fadeCutoff() const { return m_fadeFilter.cutoff(); }
    double phase() const { return m_phase; }
    float heldValue() const { return m_held; }

    float tick() override
    {
        constexpr double N = ZuLFOTables::kSize;
        const float f = m_frequency;
        m_phase += m_phaseStep;
        if (m_phase >= N) {
            m_phase -= N;
            if (m_phase >= N) // more than a cycle per sample: an absurd rate
                m_phase = wrapPhase(m_phase);
            if (m_waveform >= SampleAndHold)
                m_held = m_randomInput;
        }

        float out;
        if (m_waveform < SampleAndHold) {
            out = m_table[int(m_phase)];
        } else if (m_waveform == SampleAndHold) {
            out = m_held;
        } else {
            if (f != m_randomSmoother.cutoff())
                m_randomSmoother.setCutoff(f);
            out = float(m_randomSmoother.process(m_held));
        }

        if (m_fadeLength > 0) {
            // Saturates at the fade length: the fade stays open however long
            // the note is held.
            if (m_fadeCounter < m_fadeLength)
                ++m_fadeCounter;
            out *= float(m_fadeFilter.process(m_fadeCounter >= m_fadeLength ? 1.0 : 0.0));
        }
        return out;
    }

    // n ticks whose outputs nobody reads: the phase, the held value and the
    // smoothing and fade filters end where n tick() calls leave them.
    void skip(int n)
    {
        if (!phaseOnly()) {
            for (int i = 0; i < n; ++i)
                tick();
            return;
        }
        double phase = m_phase;
        bool wrapped = false;
        for (int i = 0; i < n; ++i)
            wrapped |= stepPhase(phase, m_phaseStep);
        finishSkip(phase, wrapped);
    }

    // skip() on two oscillators at once (their phases step side by side).
    static void skip(ZuLFOscillator& a, ZuLFOscillator& b, int n)
    {
        if (!a.phaseOnly() || !b.phaseOnly()) {
            a.skip(n);
            b.skip(n);
            return;
        }
        double pa = a.m_phase, pb = b.m_phase;
        const double sa = a.m_phaseStep, sb = b.m_phaseStep;
        bool wa = false, wb = false;
        for (int i = 0; i < n; ++i) {
            wa |= stepPhase(pa, sa);
            wb |= stepPhase(pb, sb);
        }
        a.finishSkip(pa, wa);
        b.finishSkip(pb, wb);
    }

    // Whether a tick only steps the phase and reads the table (the random
    // input and the rate's output then go unread).
    bool tableOnly() const { return m_waveform < SampleAndHold && m_fadeLength <= 0; }

    // n ticks, their outputs into out.
    void tickRun(float* out, int n)
    {
        if (!tableOnly()) {
            for (int i = 0; i < n; ++i)
                out[i] = tick();
            return;
        }
        double phase = m_phase;
        const double step = m_phaseStep;
        // Well short of the table's end (the sums' rounding included), no
        // step of the run wraps.
        if (phase + double(n) * step * 1.001 + 1.0 < ZuLFOTables::kSize) {
            for (int i = 0; i < n; ++i) {
                phase += step;
                out[i] = m_table[int64_t(phase)];
            }
            m_phase = phase;
            return;
        }
        for (int i = 0; i < n; ++i) {
            stepPhase(phase, step);
            // A wide index of the same value spares a sign extension.
            out[i] = m_table[int64_t(phase)];
        }
        m_phase = phase;
    }

    // tickRun() on two oscillators at once (their phases step side by
    // side).
    static void tickRun(ZuLFOscillator& a, ZuLFOscillator& b, float* outA, float* outB, int n)
    {
        if (!a.tableOnly() || !b.tableOnly()) {
            a.tickRun(outA, n);
            b.tickRun(outB, n);
            return;
        }
        double pa = a.m_phase, pb = b.m_phase;
        const double sa = a.m_phaseStep, sb = b.m_phaseStep;
        const float* ta = a.m_table;
        const float* tb = b.m_table;
#pragma GCC unroll 4
        for (int i = 0; i < n; ++i) {
            stepPhase(pa, sa);
            stepPhase(pb, sb);
            outA[i] = ta[int64_t(pa)];
            outB[i] = tb[int64_t(pb)];
        }
        a.m_phase = pa;
        b.m_phase = pb;
    }

private:
    static double wrapPhase(double phase);


    // Whether a tick changes nothing but the phase and the held value.
    bool phaseOnly() const
    {
        return m_waveform != SmoothRandom && (m_fadeLength <= 0 || fadeSettled());
    }

    // The phase step of tick(); true where the phase wrapped.
    static bool stepPhase(double& phase, double step)
    {
        constexpr double N = ZuLFOTables::kSize;
        phase += step;
        if (phase < N)
            return false;
        phase -= N;
        if (phase >= N)
            phase = wrapPhase(phase);
        return true;
    }

    // The held value takes the random input at every wrap; the input does
    // not change while skipping.
    void finishSkip(double phase, bool wrapped)
    {
        m_phase = phase;
        if (wrapped && m_waveform >= SampleAndHold)
            m_held = m_randomInput;
    }

    // Whether the fade is open for good: its counter at the length and its
    // filter at a value that a step towards 1 leaves where it is.
    bool fadeSettled() const
    {
        if (m_fadeCounter < m_fadeLength)
            return false;
        const double y = m_fadeFilter.state();
        return ZuFilterRC::step(y, m_fadeFilter.coefficient(), 1.0) == y;
    }

    // The rate with its modulation and the phase step it gives, kept
    // whenever one of their inputs changes.
    void updateStep()
    {
        float f = m_rateModulation * 5.0f + m_rate;
        if (!(f >= 0.0f)) // negative or NaN
            f = 0.01f;
        m_frequency = f;
        m_phaseStep = double(f) * m_tableStep;
    }

    float m_rateModulation = 0.0f;
    float m_randomInput = 0.0f;
    bool m_synced = false;
    bool m_longDivisions = false;
    float m_normalizedRate = 0.0f;
    float m_rate = 1.0f;
    float m_tempo = 120.0f;
    float m_held = 0.0f;
    float m_minRate = 0.01f;
    float m_maxRate = 40.0f;
    double m_tableStep = 0.0;
    double m_phaseStep = 0.0;
    float m_frequency = 1.0f;
    double m_phase = 0.0;
    int32_t m_fadeCounter = 0;
    int32_t m_fadeLength = 0;
    int32_t m_phaseMode = 0;
    int32_t m_waveform = Sine;
    ZuFilterRC m_fadeFilter;
    ZuFilterRC m_randomSmoother;
    const float* m_table = nullptr;
};
