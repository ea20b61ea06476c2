// The lane vectors pass between functions of this file only (the kernels of
// the headers are inlined into them).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "KorvoSynthVoiceLanes.h"

#include "KorvoSynthEngineVoice.h"
#include "ZuEnvelopeExponential.h"
#include "ZuExp2Table.h"
#include "ZuFilter.h"
#include "ZuOscillator.h"
#include "ZuWavetables.h"

#include <cstring>
#include <type_traits>

using F8 = KorvoSynthVoiceLanes::F8;
using D8 = KorvoSynthVoiceLanes::D8;
using I8 = KorvoSynthVoiceLanes::I8;
using L8 = KorvoSynthVoiceLanes::L8;

namespace {

int32_t mask(bool b) { return b ? -1 : 0; }

} // namespace

bool KorvoSynthVoiceLanes::supported()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return avx2;
#else
    return false;
#endif
}

// --- taking and giving back ---------------------------------------------------

void KorvoSynthVoiceLanes::loadEnvelope(Envelope& e, int k, ZuEnvelopeExponential* eg)
{
    e.object[k] = eg;
    e.y[k] = eg->m_filter.m_y;
    e.a[k] = eg->m_filter.m_a;
    e.out[k] = eg->m_output;
    e.sustain[k] = eg->m_sustain;
    e.state[k] = eg->m_state;
    setInput(e, k);
}

void KorvoSynthVoiceLanes::setInput(Envelope& e, int k)
{
    using Eg = ZuEnvelopeExponential;
    const int state = e.state[k];
    e.input[k] = state == Eg::Decay ? double(e.sustain[k]) : state == Eg::Attack ? 1.0 : 0.0;
    e.active[k] = mask(state != Eg::Idle);
    e.running[k] = e.active[k];
}

void KorvoSynthVoiceLanes::storeEnvelope(const Envelope& e, int k)
{
    ZuEnvelopeExponential* eg = e.object[k];
    eg->m_filter.m_y = e.y[k];
    eg->m_filter.m_a = e.a[k];
    eg->m_output = e.out[k];
    eg->m_state = e.state[k];
    if (eg->m_state == int(ZuEnvelopeExponential::Decay))
        eg->m_target = eg->m_sustain;
}

void KorvoSynthVoiceLanes::loadRamp(Ramp& r, int k, const ZuParameterRamp& ramp)
{
    r.current[k] = ramp.m_current;
    r.target[k] = ramp.m_target;
    r.step[k] = ramp.m_step;
    r.start[k] = ramp.m_start;
    r.range[k] = ramp.m_range;
    r.remaining[k] = ramp.m_remaining;
    r.time[k] = ramp.m_timeInSamples;
}

void KorvoSynthVoiceLanes::storeRamp(const Ramp& r, int k, ZuParameterRamp& ramp)
{
    ramp.m_current = r.current[k];
    ramp.m_target = r.target[k];
    ramp.m_step = r.step[k];
    ramp.m_start = r.start[k];
    ramp.m_range = r.range[k];
    ramp.m_remaining = r.remaining[k];
}

void KorvoSynthVoiceLanes::loadOscillator(Oscillator& o, int k, ZuOscillator* osc)
{
    o.object[k] = osc;
    o.phase[k] = osc->m_phase;
    o.increment[k] = osc->m_increment;
    o.frequency[k] = osc->m_frequency;
    o.base[k] = osc->m_baseFrequency;
    o.modulation[k] = osc->m_modulation;
    o.transpose[k] = osc->m_transpose;
    o.octave[k] = float(osc->m_octave);
    o.coarse[k] = osc->m_coarse;
    o.fine[k] = osc->m_fine;
    o.band[k] = osc->m_band;
    o.wrapped[k] = mask(osc->m_wrapped);
    o.pulse[k] = mask(osc->m_pulseMode);
    loadRamp(o.pw, k, osc->m_pwRamp);
    o.width[k] = osc->m_pulseWidth;
    o.pwmInput[k] = osc->m_pwmInput;
    o.table[k] = int32_t(osc->m_table - m_tables);
    o.waveform[k] = osc->m_waveform;
}

void KorvoSynthVoiceLanes::storeOscillator(const Oscillator& o, int k)
{
    ZuOscillator* osc = o.object[k];
    osc->m_phase = o.phase[k];
    osc->m_frequency = o.frequency[k];
    osc->m_baseFrequency = o.base[k];
    osc->m_modulation = o.modulation[k];
    osc->m_band = o.band[k];
    osc->m_table = m_tables + o.table[k];
    osc->m_wrapped = o.wrapped[k] != 0;
    storeRamp(o.pw, k, osc->m_pwRamp);
    if (o.retargeted[k])
        osc->m_pwRamp.m_count = 0;
    osc->m_pwmInput = o.pwmInput[k];
}

bool KorvoSynthVoiceLanes::acquire(KorvoSynthEngineVoice* const* voices, int count,
                                   ZuParameterRamp* cutoffRamp, ZuParameterRamp* resonanceRamp)
{
    if (!m_enabled) {
        release();
        return false;
    }
    if (m_held) {
        if (count == m_count && !m_lost)
            return true;
        release();
    }

    KorvoSynthEngineVoice* sounding[kLanes];
    int n = 0;
    for (int i = 0; i < count && i < kLanes; ++i) {
        KorvoSynthEngineVoice* v = voices[i];
        // Every voice steps its glide and mixer ramps: the lanes step a
        // sounding voice's linear glide, the voice itself everything else.
        if (v->mixerRemaining() != 0)
            return false;
        if (!v->isSounding()) {
            if (v->m_glide.remaining() != 0)
                return false;
            continue;
        }
        if (v->m_glide.m_mode != ZuParameterRamp::Linear)
            return false;
        for (const ZuOscillator* osc : {&v->m_osc1, &v->m_osc2, &v->m_sub})
            if (osc->m_pwRamp.m_mode != ZuParameterRamp::Linear)
                return false;
        if (n > 0 && v->m_filter.m_mode != sounding[0]->m_filter.m_mode)
            return false;
        sounding[n++] = v;
    }
    // render() hands each lane its cutoff and resonance (and the filter's
    // feedback from them) in its first sample, and again while the ramps move.
    m_cutoffRamp = cutoffRamp;
    m_resonanceRamp = resonanceRamp;
    m_settle = true;

    m = State{};
    m_tables = ZuWavetables::instance().band(0, 0);
    m_lanes = n;
    m_count = count;
    m_lost = false;
    m_held = true;
    m_filterMode = n > 0 ? sounding[0]->m_filter.m_mode : ZuFilter::Ladder;
    for (int k = 0; k < n; ++k) {
        KorvoSynthEngineVoice* v = sounding[k];
        m_voice[k] = v;

        // What the voice sets every sample; constant while held.
        ZuFilter& f = v->m_filter;
        f.setExponent(v->m_sum[KorvoSynthEngineVoice::CutoffDestination]
                      + (v->m_bendFilter ? v->m_bendOctaves : 0.0f));
        m_exp2 = v->m_osc1.m_exp2;

        loadEnvelope(m.eg1, k, v->m_eg1);
        loadEnvelope(m.eg2, k, v->m_eg2);
        loadOscillator(m.osc1, k, &v->m_osc1);
        loadOscillator(m.osc2, k, &v->m_osc2);
        loadOscillator(m.sub, k, &v->m_sub);

        using V = KorvoSynthEngineVoice;
        m.source1Lfo[k] = mask(v->m_pitchSource1 & V::LfoSource);
        m.source1Env[k] = mask(v->m_pitchSource1 & V::EnvelopeSource);
        m.source2Lfo[k] = mask(v->m_pitchSource2 & V::LfoSource);
        m.source2Env[k] = mask(v->m_pitchSource2 & V::EnvelopeSource);
        m.toOsc1[k] = mask(v->m_pitchDestinations & 1);
        m.toOsc2[k] = mask(v->m_pitchDestinations & 2);
        m.bendOsc1[k] = mask(v->m_bendOsc1);
        m.bendOsc2[k] = mask(v->m_bendOsc2);
        m.sync[k] = mask(v->m_osc2Sync != 0);
        m.live[k] = -1;
        m.osc2Heard[k] = mask(audible(v->m_mixer[1]) || audible(v->m_mixer[3])
                              || v->m_filterOsc2 != 0.0f);
        m.subHeard[k] = mask(audible(v->m_mixer[2]));
        m.pitchAmount1[k] = v->m_pitchAmount1;
        m.pitchAmount2[k] = v->m_pitchAmount2;
        m.oscModulationFactor[k] = v->m_oscModulationFactor;
        m.vibrato[k] = v->m_sum[V::VibratoDestination];
        m.pitchSum[k] = v->m_sum[V::PitchDestination];
        m.bendOctaves[k] = v->m_bendOctaves;
        m.pwm[k] = v->m_pwm;
        for (int j = 0; j < 5; ++j)
            m.mixer[j][k] = v->m_mixer[j].value();
        loadRamp(m.glide, k, v->m_glide);
        m.lastGlide[k] = v->m_lastGlide;
        m.filterEg2[k] = v->m_filterEg2;
        m.eg2Lfo2Depth[k] = v->m_eg2Lfo2Depth;
        m.filterModulationFactor[k] = v->m_filterModulationFactor;
        m.filterLfo1[k] = v->m_filterLfo1;
        m.filterLfo2[k] = v->m_filterLfo2;
        m.filterOsc2[k] = v->m_filterOsc2;
        m.filterNoise[k] = v->m_filterNoise;
        m.filterVelocity[k] = v->m_filterVelocity;
        m.velocityOffset[k] = v->m_velocityOffset;
        m.ampLfo1[k] = v->m_ampLfo1;
        m.ampLfo2[k] = v->m_ampLfo2;
        m.ampEg1[k] = v->m_ampEg1;
        m.ampEg2[k] = v->m_ampEg2;
        m.ampKeyFactor[k] = v->m_ampKeyFactor;
        m.ampVelocity[k] = v->m_ampVelocity;

        m.cutoffModulation[k] = f.m_cutoffModulation;
        m.exponentFactor[k] = f.m_exponentFactor;
        m.keyFactor[k] = f.m_keyFactor;
        m.span[k] = f.m_span;
        m.minCoefficient[k] = f.m_minCoefficient;
        ZuFilter::Poles<double>::pair(m.poles, f.m_poles, [k](D8& lanes, double one) { lanes[k] = one; });
    }
    return true;
}

void KorvoSynthVoiceLanes::release()
{
    if (!m_held)
        return;
    m_held = false;
    for (int k = 0; k < m_lanes; ++k) {
        KorvoSynthEngineVoice* v = m_voice[k];
        storeEnvelope(m.eg1, k);
        storeEnvelope(m.eg2, k);
        storeOscillator(m.osc1, k);
        storeOscillator(m.osc2, k);
        storeOscillator(m.sub, k);
        v->m_lastGlide = m.lastGlide[k];
        storeRamp(m.glide, k, v->m_glide);

        ZuFilter& f = v->m_filter;
        f.m_cutoffModulation = m.cutoffModulation[k];
        f.m_c = m.c[k];
        ZuFilter::Poles<double>::pair(m.poles, f.m_poles,
                                      [k](const D8& lanes, double& one) { one = lanes[k]; });
    }
}


// --- one sample ------------------------------------------------------------------
//
// Compiled for AVX2 (without FMA, so every product and sum rounds as in the
// voice's own code); called only where the processor has it.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)

#pragma GCC push_options
#pragma GCC target("avx2")

#include <immintrin.h>

#define LANES_INLINE inline __attribute__((always_inline))

namespace {

// Eight voices' worth of the operations the kernels are written in (see
// ZuScalarLane). Eight doubles are two AVX registers; the compiler takes
// tests and choices on them lane by lane, so they go through the
// instructions here.
struct Avx2Lane
{
    using Float = F8;
    using Double = D8;
    using Int = I8;
    using Mask = I8;
    using DoubleMask = L8;

    static bool any(I8 m)
    {
        const __m256i v = (__m256i)m;
        return !_mm256_testz_si256(v, v);
    }
    static bool any(L8 m)
    {
        __m256i half[2];
        std::memcpy(half, &m, sizeof half);
        const __m256i v = _mm256_or_si256(half[0], half[1]);
        return !_mm256_testz_si256(v, v);
    }
    static I8 ones(I8 m) { return m & 1; } // a true test is -1
    static I8 notMask(I8 m) { return ~m; }
    static L8 notMask(L8 m) { return ~m; }

    static D8 wide(F8 v) { return __builtin_convertvector(v, D8); }
    static F8 narrow(D8 v) { return __builtin_convertvector(v, F8); }
    static I8 toInt(F8 v) { return __builtin_convertvector(v, I8); }
    static I8 toInt(D8 v) { return __builtin_convertvector(v, I8); }
    static F8 toFloat(I8 v) { return __builtin_convertvector(v, F8); }
    static I8 bitsOf(F8 v) { return (I8)v; }
    static F8 fromBits(I8 v) { return (F8)v; }

    static void split(D8 v, __m256d* half) { std::memcpy(half, &v, sizeof v); }
    static D8 join(const __m256d* half)
    {
        D8 v;
        std::memcpy(&v, half, sizeof v);
        return v;
    }
    template <int Test>
    static L8 compare(D8 a, double b)
    {
        __m256d x[2];
        split(a, x);
        const __m256d y = _mm256_set1_pd(b);
        const __m256d r[2] = {_mm256_cmp_pd(x[0], y, Test), _mm256_cmp_pd(x[1], y, Test)};
        return (L8)join(r);
    }
    static L8 atLeast(D8 a, double b) { return compare<_CMP_GE_OQ>(a, b); }
    static L8 below(D8 a, double b) { return compare<_CMP_LT_OQ>(a, b); }
    // on ? a : b
    static D8 select(L8 on, D8 a, D8 b)
    {
        __m256d m[2], x[2], y[2];
        split((D8)on, m);
        split(a, x);
        split(b, y);
        const __m256d r[2] = {_mm256_blendv_pd(y[0], x[0], m[0]), _mm256_blendv_pd(y[1], x[1], m[1])};
        return join(r);
    }
    // a > b ? a : b and a < b ? a : b, NaN in a giving b.
    static D8 maxOf(D8 a, double b)
    {
        __m256d x[2];
        split(a, x);
        const __m256d r[2] = {_mm256_max_pd(x[0], _mm256_set1_pd(b)), _mm256_max_pd(x[1], _mm256_set1_pd(b))};
        return join(r);
    }
    static D8 minOf(D8 a, double b)
    {
        __m256d x[2];
        split(a, x);
        const __m256d r[2] = {_mm256_min_pd(x[0], _mm256_set1_pd(b)), _mm256_min_pd(x[1], _mm256_set1_pd(b))};
        return join(r);
    }
    static L8 isFinite(D8 v) { return compare<_CMP_EQ_OQ>(v - v, 0.0); }

    template <class Fn>
    static D8 map(D8 v, Fn f)
    {
        for (int k = 0; k < 8; ++k)
            v[k] = f(v[k]);
        return v;
    }

    // table[index] lane by lane: eight plain loads beat the gather
    // instruction on the processors at hand.
    template <typename T>
    static auto read(const T* table, I8 index)
    {
        using V = std::conditional_t<std::is_same_v<T, float>, F8, I8>;
        alignas(32) int32_t at[8];
        std::memcpy(at, &index, sizeof at);
        alignas(32) T values[8];
        for (int k = 0; k < 8; ++k)
            values[k] = table[at[k]];
        V v;
        std::memcpy(&v, values, sizeof v);
        return v;
    }
};

using A = Avx2Lane;

LANES_INLINE F8 splat(float v) { return F8{} + v; }

// table[index] where on, else 0. Every lane's index is inside the tables,
// so all eight are read.
LANES_INLINE F8 gather(const float* table, I8 index, I8 on)
{
    if (!A::any(on))
        return F8{};
    return (F8)((I8)A::read(table, index) & on);
}

} // namespace

LANES_INLINE void KorvoSynthVoiceLanes::tickEnvelope(Envelope& e)
{
    using Eg = ZuEnvelopeExponential;
    const D8 y = ZuFilterRC::step(e.y, e.a, e.input);
    e.y = A::select(e.running, y, e.y);
    e.out = e.active ? A::narrow(y) : e.out;

    const I8 attackDone = (e.state == int(Eg::Attack)) & (e.out >= Eg::kAttackEnd);
    const I8 faded =
        ((e.state == int(Eg::Release)) | (e.state == int(Eg::QuickFade))) & (e.out < Eg::kSilence);
    if (!A::any(attackDone | faded))
        return;
    for (int k = 0; k < m_lanes; ++k) {
        Eg* eg = e.object[k];
        if (attackDone[k]) {
            eg->m_filter.setCutoff(eg->m_decayCutoff);
            e.a[k] = eg->m_filter.m_a;
            e.state[k] = Eg::Decay;
        } else if (faded[k] && e.state[k] == int(Eg::Release)) {
            e.state[k] = Eg::Idle;
        } else if (faded[k]) {
            eg->gateOn(); // a quick fade hands over to the new note's attack
            e.a[k] = eg->m_filter.m_a;
            e.state[k] = eg->m_state;
        } else {
            continue;
        }
        setInput(e, k);
    }
}

LANES_INLINE void KorvoSynthVoiceLanes::setModulation(Oscillator& o, F8 octaves, I8 glideMoved,
                                                      F8 g)
{
    const I8 modulationChanged = octaves != o.modulation;
    const I8 baseChanged = glideMoved & (g != o.base);
    const I8 changed = (modulationChanged | baseChanged) & m.live;
    if (!A::any(changed))
        return;
    o.modulation = modulationChanged ? octaves : o.modulation;
    o.base = baseChanged ? g : o.base;

    const F8 sum = o.transpose + o.modulation + o.octave + o.coarse + o.fine;
    const F8 f = ZuOscillator::frequencyOf<A>(*m_exp2, o.base, sum);
    o.frequency = changed ? f : o.frequency;
    const I8 band = changed ? ZuOscillator::bandOf<A>(f) : o.band;
    if (A::any(band != o.band)) {
        for (int k = 0; k < m_lanes; ++k)
            if (band[k] != o.band[k])
                o.table[k] =
                    int32_t(ZuOscillator::tableFor(o.waveform[k], band[k]) - m_tables);
        o.band = band;
    }
}

LANES_INLINE void KorvoSynthVoiceLanes::tickRamp(Ramp& r, I8 on)
{
    ZuParameterRamp::linearStep<A>(r.current, r.target, r.step, r.remaining, on);
}

LANES_INLINE F8 KorvoSynthVoiceLanes::read(Oscillator& o, I8 heard)
{
    o.wrapped |= ZuOscillator::stepPhase<A>(o.phase, o.frequency, o.increment);
    heard &= m.live;
    const F8 first = gather(m_tables, o.table + ZuOscillator::indexOf<A>(o.phase), heard);
    if (!A::any(o.pulse))
        return first;

    tickRamp(o.pw, o.pulse);
    const I8 second = ZuOscillator::pulseIndexOf<A>(o.phase, o.pw.current);
    // A lane that plays no pulse reads 0 here, and t - 0 is t.
    return first - gather(m_tables, o.table + second, heard & o.pulse);
}

__attribute__((flatten)) float KorvoSynthVoiceLanes::render(float l1, float l2, float noise)
{
    using V = KorvoSynthEngineVoice;
    ++m_frames;
    if (m_lanes == 0)
        return 0.0f;

    // The engine's cutoff and resonance: one step per sounding voice, in
    // voice order (KorvoSynthEngine::renderVoices).
    const bool moving = m_cutoffRamp->isRamping() || m_resonanceRamp->isRamping();
    if (moving || m_settle) {
        for (int k = 0; k < m_lanes; ++k) {
            KorvoSynthEngineVoice* v = m_voice[k];
            v->setFilterCutoff(advance(*m_cutoffRamp));
            v->setFilterResonance(advance(*m_resonanceRamp));
            ZuFilter& f = v->m_filter;
            m.cutoff[k] = f.m_cutoff;
            const double q = f.resonanceAmount();
            if (m_filterMode == ZuFilter::Ladder) {
                m.c[k] = ZuFilter::ladderFeedback(q);
            } else {
                f.updateDamping(q);
                m.c[k] = f.m_damping;
            }
        }
        m_settle = moving;
    }

    // KorvoSynthEngineVoice::advanceRamps (the mixer levels rest).
    if (A::any(m.glide.remaining > 0))
        tickRamp(m.glide, m.glide.remaining > 0);

    tickEnvelope(m.eg1);
    tickEnvelope(m.eg2);
    const F8 e1 = m.eg1.out;
    const F8 e2 = m.eg2.out;
    const F8 lfo1 = splat(l1);
    const F8 lfo2 = splat(l2);
    const F8 noise8 = splat(noise);

    // Pitch modulation in octaves.
    const F8 source1 = V::pitchSource<A>(m.source1Lfo, m.source1Env, lfo1, e1);
    const F8 source2 = V::pitchSource<A>(m.source2Lfo, m.source2Env, lfo2, e2);
    const F8 pitch = V::pitchModulation<A>(source1, m.pitchAmount1, source2, m.pitchAmount2,
                                           m.oscModulationFactor, m.vibrato, lfo1);
    const F8 d1 = V::oscillatorOctaves<A>(m.toOsc1, pitch, m.pitchSum, m.bendOsc1, m.bendOctaves);
    const F8 d2 = V::oscillatorOctaves<A>(m.toOsc2, pitch, m.pitchSum, m.bendOsc2, m.bendOctaves);

    // The glide steps twice a sample while it moves: once with the mixer
    // levels, once for the pitch.
    if (A::any(m.glide.remaining > 0))
        tickRamp(m.glide, m.glide.remaining > 0);
    const F8 g = m.glide.current;
    const I8 glideMoved = g != m.lastGlide;
    setModulation(m.osc1, d1, glideMoved, g);
    setModulation(m.sub, d1, glideMoved, g);
    setModulation(m.osc2, d2, glideMoved, g);
    m.lastGlide = glideMoved ? g : m.lastGlide;

    // Oscillator 1's width follows LFO 1 while it plays a pulse.
    Oscillator& o1 = m.osc1;
    if (A::any(o1.pulse)) {
        const F8 input = m.pwm * l1;
        Ramp& r = o1.pw;
        o1.pwmInput = o1.pulse ? input : o1.pwmInput;
        ZuParameterRamp::retarget<A>(r.current, r.target, r.step, r.start, r.range, r.remaining,
                                     r.time, (1.0f + input) * o1.width, o1.pulse);
        o1.retargeted |= o1.pulse;
    }

    const F8 a = read(m.osc1, m.live);
    const F8 b = read(m.osc2, m.osc2Heard);
    const F8 s = read(m.sub, m.subHeard);
    const F8 ring = a * b;

    // Hard sync: oscillator 1's wrap restarts oscillator 2.
    m.osc2.phase = A::select(m.osc1.wrapped & m.sync, D8{}, m.osc2.phase);
    m.osc1.wrapped = L8{};

    const F8 mix = a * m.mixer[0] + b * m.mixer[1] + s * m.mixer[2] + ring * m.mixer[3]
                   + noise * m.mixer[4];

    const F8 eg2Amount = V::envelopeAmount<A>(m.filterEg2, lfo2, m.eg2Lfo2Depth);
    m.cutoffModulation = A::wide(V::cutoffModulation<A>(
        m.filterModulationFactor, lfo1, m.filterLfo1, lfo2, m.filterLfo2, b, m.filterOsc2, noise8,
        m.filterNoise, e2, eg2Amount, m.filterVelocity, m.velocityOffset));

    // ZuFilter::process: the coefficient, then the ladder or the state
    // variable filter.
    const D8 gain = ZuFilter::coefficientOf<A>(m.cutoff, m.cutoffModulation, m.exponentFactor,
                                               m.keyFactor, m.span, m.minCoefficient);
    const D8 x = A::wide(mix);
    D8 y;
    if (m_filterMode == ZuFilter::Ladder) {
        y = ZuFilter::ladder<A>(m.poles, x, m.c, gain);
    } else {
        ZuFilter::stateVariable<A>(m.poles, x, m.c, gain);
        y = ZuFilter::output(m.poles, m_filterMode);
    }

    const F8 amp = V::amplifier<A>(A::narrow(y), lfo1, m.ampLfo1, lfo2, m.ampLfo2, e1, m.ampEg1, e2,
                                   m.ampEg2, m.ampKeyFactor, m.ampVelocity, m.velocityOffset);

    // A voice whose envelopes both ended leaves the lanes.
    m_lost = m_lost || A::any(~(m.eg1.active | m.eg2.active) & m.live);
    float dry = 0.0f;
    for (int k = 0; k < m_lanes; ++k)
        dry += amp[k];
    return dry;
}

#pragma GCC pop_options

#else

float KorvoSynthVoiceLanes::render(float, float, float)
{
    return 0.0f; // never held: supported() is false
}

#endif
