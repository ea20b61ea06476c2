// Cost of the DSP blocks: table build times at start-up and ns per sample of
// each block, plus the reverb's silent tail after a burst (denormal-prone).
#include "ZuChorus.h"
#include "ZuDelayTape.h"
#include "ZuEnvelopeExponential.h"
#include "ZuFilter.h"
#include "ZuNoise.h"
#include "ZuLFOTables.h"
#include "ZuLFOscillator.h"
#include "ZuOscillator.h"
#include "ZuReverbQ.h"
#include "ZuWavetables.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Volatile, so the store of each run's sum must happen and the compiler cannot drop the work that
// led to it.
volatile float sink;

// Calls f with 0 to samples - 1 in order and divides the elapsed time by the count: 441 ms over
// 441000 samples prints 1000 ns. The call and the addition are part of the figure.
template <typename F>
void perSample(const char* name, int samples, F&& f)
{
    const auto start = Clock::now();
    float acc = 0.0f;
    for (int i = 0; i < samples; ++i)
        acc += f(i);
    sink = acc;
    std::printf("%-28s %8.2f ns/sample\n", name, msSince(start) * 1e6 / samples);
}

} // namespace

int main()
{
    // Both tables are timed before any oscillator or LFO exists, so that none of these can set off
    // a build outside the timing. Nothing here calls useBuiltTables.
    auto start = Clock::now();
    ZuWavetables::instance();
    std::printf("wavetables build            %8.2f ms\n", msSince(start));
    start = Clock::now();
    ZuLFOTables::instance();
    std::printf("LFO tables build            %8.2f ms\n", msSince(start));

    // Ten seconds of audio, 441000 samples.
    const int n = 44100 * 10;
    ZuOscillator saw;
    saw.setSampleRate(44100);
    saw.setFrequency(220.0f);
    perSample("oscillator saw", n, [&](int) { return saw.tick(); });
    ZuOscillator pulse;
    pulse.setSampleRate(44100);
    pulse.setWaveform(1.0f / 3.0f);
    pulse.setFrequency(220.0f);
    perSample("oscillator pulse", n, [&](int) { return pulse.tick(); });

    ZuFilter filter;
    filter.setSampleRate(44100);
    filter.setCutoff(0.3);
    filter.setResonance(0.5);
    ZuNoise noise;
    // The noise source's own tick is counted in both filter figures.
    perSample("filter state-variable", n, [&](int) { return float(filter.process(noise.tick())); });
    filter.setMode(ZuFilter::Ladder);
    perSample("filter ladder", n, [&](int) { return float(filter.process(noise.tick())); });

    ZuEnvelopeExponential env;
    env.setSampleRate(44100);
    env.setAttack(0.1f);
    env.setDecay(0.3f);
    env.setSustain(0.5f);
    // The gate is never released, so no release stage is measured.
    env.gateOn();
    perSample("envelope", n, [&](int) { return env.tick(); });

    ZuLFOscillator lfo;
    lfo.setSampleRate(44100);
    perSample("LFO sine", n, [&](int) { return lfo.tick(); });

    ZuDelayTape tape;
    tape.setSampleRate(44100);
    tape.setTime(0.5f);
    tape.setFeedback(0.4f);
    tape.setFlutter(0.5f);
    // An impulse every 5000 samples, 89 in this run, keeps feeding the delay.
    perSample("tape delay", n, [&](int i) {
        float l, r;
        tape.process(i % 5000 == 0 ? 1.0f : 0.0f, &l, &r);
        return l + r;
    });

    ZuReverbQ reverb;
    reverb.setSampleRate(44100);
    reverb.setDecay(0.8f);
    reverb.setWet(1.0f);
    reverb.setModulation(0.5f);
    // Noise for the first 4410 samples, a tenth of the run, then silence.
    perSample("reverb with a burst", 44100, [&](int i) {
        float l, r;
        reverb.process(i < 4410 ? noise.tick() : 0.0f, &l, &r);
        return l + r;
    });
    // Must follow the burst on the same reverb: the tail is what that run left inside it.
    perSample("reverb silent tail (120 s)", 44100 * 120, [&](int) {
        float l, r;
        reverb.process(0.0f, &l, &r);
        return l + r;
    });

    ZuChorus chorus;
    chorus.setSampleRate(44100);
    chorus.setRate(0.38f);
    chorus.setDepth(0.5f);
    perSample("chorus", n, [&](int) {
        float l, r;
        // Drawn once, so that both inputs get the same sample.
        const float x = noise.tick();
        chorus.process(x, x, &l, &r);
        return l + r;
    });
    return 0;
}
