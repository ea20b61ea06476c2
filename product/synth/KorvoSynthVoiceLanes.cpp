// The lane vectors pass between functions of this file only (the kernels of
// the headers are inlined into them).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "KorvoSynthVoiceLanes.h"

#include "ZuExp2Table.h"
#include "ZuProcessor.h"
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

// --- taking and giving back ---------------------------------------------------

namespace {

// One lane's value of a field, and back; a true test is -1 in a lane.
template <class Lanes, class T>
void put(Lanes& lanes, int k, T one)
{
    if constexpr (std::is_same_v<T, bool>)
        lanes[k] = mask(one);
    else
        lanes[k] = one;
}

template <class Lanes, class T>
void take(const Lanes& lanes, int k, T& one)
{
    if constexpr (std::is_same_v<T, bool>)
        one = lanes[k] != 0;
    else
        one = T(lanes[k]);
}

// Lane k of a block's state on the lanes, as the block's own state: read
// through the block's field list.
template <class Block, class Lanes>
auto laneOf(const Lanes& lanes, int k)
{
    typename Block::template State<ZuScalarLane> one{};
    Block::forEachField(lanes, one, [k](const auto& lane, auto& value) { take(lane, k, value); });
    return one;
}

// Copies a block's state into lane k, through the same list.
struct Load
{
    int k;
    template <class Lanes, class Block>
    void operator()(Lanes& lanes, Block& block) const
    {
        Block::forEachField(lanes, block.snapshot(),
                            [k = k](auto& lane, const auto& value) { put(lane, k, value); });
    }
};

// Gives lane k's state back to a block.
struct Store
{
    int k;
    template <class Lanes, class Block>
    void operator()(const Lanes& lanes, Block& block) const
    {
        block.restore(laneOf<Block>(lanes, k));
    }
};

} // namespace

void KorvoSynthVoiceLanes::steer(Steering& t, const Envelope& e, int k)
{
    const auto one = laneOf<ZuEnvelopeExponential>(e, k);
    t.target[k] = ZuEnvelopeExponential::targetOf<ZuScalarLane>(one);
    t.settled = false;
    t.active[k] = mask(one.stage != ZuEnvelopeExponential::Idle);
    t.running[k] = t.active[k];
    t.ending[k] = mask(one.stage == ZuEnvelopeExponential::Attack
                       || one.stage == ZuEnvelopeExponential::Release
                       || one.stage == ZuEnvelopeExponential::QuickFade);
}

bool KorvoSynthVoiceLanes::take(KorvoSynthEngineVoice* const* voices, int count,
                                ZuParameterRamp* cutoffRamp, ZuParameterRamp* resonanceRamp)
{
    release();
    if (m_instructions == ZuProcessor::Baseline)
        return false;

    KorvoSynthEngineVoice* sounding[kLanes];
    int n = 0;
    for (int i = 0; i < count && i < kLanes; ++i) {
        KorvoSynthEngineVoice* v = voices[i];
        // Every voice steps its glide and mixer ramps: the lanes step a
        // sounding voice's linear glide, the voice itself everything else.
        if (v->mixerRemaining() != 0)
            return false;
        if (!v->isSounding()) {
            if (v->glide().remaining() != 0)
                return false;
            continue;
        }
        if (v->glide().mode() != ZuParameterRamp::Linear)
            return false;
        for (const ZuOscillator* osc : {&v->oscillator1(), &v->oscillator2(), &v->subOscillator()})
            if (osc->pulseWidthRamp().mode() != ZuParameterRamp::Linear)
                return false;
        // Oscillator 1's width takes a new target and a step in one.
        if (v->oscillator1().pulseWidthRamp().timeInSamples() <= 0)
            return false;
        if (n > 0 && v->filter().mode() != sounding[0]->filter().mode())
            return false;
        sounding[n++] = v;
    }
    // render() hands each lane its cutoff and resonance (and the filter's
    // feedback from them) in its first sample, and again while the ramps move.
    m_cutoffRamp = cutoffRamp;
    m_resonanceRamp = resonanceRamp;
    m_settle = true;

    m = State{};
    // No power taken yet: every key differs.
    m.key1 = m.key2 = m.subKey = I8{} - 1;
    m_tables = ZuWavetables::instance().band(0, 0);
    m_exp2 = &ZuOscillator::exp2Table();
    m_lanes = n;
    m_count = count;
    m_lost = false;
    m_held = true;
    m_filterMode = n > 0 ? sounding[0]->filter().mode() : ZuFilter::Ladder;
    for (int k = 0; k < n; ++k) {
        KorvoSynthEngineVoice* v = sounding[k];
        m_voice[k] = v;
        v->updateFilterExponent(); // what the voice sets every sample; constant while held
        v->forEachBlock(m.v, Load{k});

        steer(m.eg1, m.v.eg1, k);
        steer(m.eg2, m.v.eg2, k);
        const auto tableOf = [this](const Oscillator& o, int lane) {
            return int32_t(ZuOscillator::tableFor(o.waveform[lane], o.band[lane]) - m_tables);
        };
        m.table1[k] = tableOf(m.v.osc1, k);
        m.table2[k] = tableOf(m.v.osc2, k);
        m.subTable[k] = tableOf(m.v.sub, k);
        using L = ZuScalarLane;
        m.step1[k] = ZuOscillator::phaseStepOf<L>(m.v.osc1.frequency[k], m.v.osc1.increment[k]);
        m.step2[k] = ZuOscillator::phaseStepOf<L>(m.v.osc2.frequency[k], m.v.osc2.increment[k]);
        m.subStep[k] = ZuOscillator::phaseStepOf<L>(m.v.sub.frequency[k], m.v.sub.increment[k]);
        m.live[k] = -1;
        m.osc2Heard[k] = mask(v->oscillator2Heard());
        m.subHeard[k] = mask(v->subHeard());
        for (int j = 0; j < 5; ++j)
            m.mixer[j][k] = v->mixerRamp(j).value();
        m.velocityOffset[k] = v->velocityOffset();
    }
    return true;
}

bool KorvoSynthVoiceLanes::filterAndAmplifyRun(Instructions set, KorvoSynthEngineVoice* const* voices,
                                               int count, const double* feedback,
                                               const Sources* in, const float* lfo1,
                                               const float* lfo2, const float* noise, float* dry,
                                               int n)
{
    if (set == ZuProcessor::Baseline || set > ZuProcessor::available() || m_held || count <= 0 || count > kLanes)
        return false;
    const int mode = voices[0]->filter().mode();
    for (int k = 1; k < count; ++k)
        if (voices[k]->filter().mode() != mode)
            return false;
    m = State{};
    m_filterMode = mode;
    m_lanes = count;
    for (int k = 0; k < count; ++k) {
        KorvoSynthEngineVoice* v = voices[k];
        Load{k}(m.v.voice, *v);
        Load{k}(m.v.filter, v->filterForRun());
        m.v.filter.c[k] = feedback[k];
        m.velocityOffset[k] = v->velocityOffset();
        m.live[k] = -1;
    }
    if (set == ZuProcessor::Avx512)
        filterRunAvx512(in, lfo1, lfo2, noise, dry, n);
    else
        filterRunAvx2(in, lfo1, lfo2, noise, dry, n);
    for (int k = 0; k < count; ++k)
        Store{k}(m.v.filter, voices[k]->filterForRun());
    m_lanes = 0;
    return true;
}

void KorvoSynthVoiceLanes::release()
{
    if (!m_held)
        return;
    m_held = false;
    for (int k = 0; k < m_lanes; ++k)
        m_voice[k]->forEachBlock(m.v, Store{k});
}


// --- one sample ------------------------------------------------------------------
//
// The kernels are written once, over a lane type, and compiled into one
// renderer per instruction set: for AVX2 and for AVX-512, each without FMA,
// so every product and sum rounds as in the voice's own code. Each is called
// only where the processor has it.

#include <immintrin.h>

#define LANES_INLINE inline __attribute__((always_inline))

// One instruction set's renderers, with every kernel inlined into them.
#define LANES_ENTRY_POINTS(Set)                                                                  \
    __attribute__((flatten)) void KorvoSynthVoiceLanes::filterRun##Set(                          \
        const Sources* in, const float* l1, const float* l2, const float* noise, float* dry,     \
        int n)                                                                                   \
    {                                                                                            \
        filterRunWith<Set##Lane>(in, l1, l2, noise, dry, n);                                     \
    }                                                                                            \
    __attribute__((flatten)) float KorvoSynthVoiceLanes::render##Set(float l1, float l2,         \
                                                                     float noise)                \
    {                                                                                            \
        return renderWith<Set##Lane>(l1, l2, noise);                                             \
    }                                                                                            \
    __attribute__((flatten)) int KorvoSynthVoiceLanes::run##Set(                                 \
        const float* l1, const float* l2, const float* noise, float* dry, int n,                 \
        const NoiseAhead* ahead)                                                                 \
    {                                                                                            \
        return runWith<Set##Lane>(l1, l2, noise, dry, n, ahead);                                 \
    }

namespace {

LANES_INLINE F8 splat(float v) { return F8{} + v; }

// table[index] where on, else 0. Every lane's index is inside the tables,
// so all eight are read.
template <class A>
LANES_INLINE F8 gather(const float* table, I8 index, I8 on)
{
    if (!A::any(on))
        return F8{};
    return (F8)((I8)A::read(table, index) & on);
}

} // namespace

template <class A>
LANES_INLINE void KorvoSynthVoiceLanes::tickEnvelope(Envelope& e, Steering& t, int which)
{
    using Eg = ZuEnvelopeExponential;
    // A held note's decay comes to a level that its step keeps.
    if (t.settled)
        return;
    const D8 before = e.y;
    const D8 y = Eg::step<A>(e, t.target);
    e.y = A::select(t.running, y, e.y);
    e.output = t.active ? A::narrow(y) : e.output;

    // Held notes sit in the decay, which no level ends.
    if (!A::any(t.ending)) {
        t.settled = !A::any((L8)e.y ^ (L8)before);
        return;
    }
    const I8 attackDone = (e.stage == int(Eg::Attack)) & (e.output >= Eg::kAttackEnd);
    const I8 faded = ((e.stage == int(Eg::Release)) | (e.stage == int(Eg::QuickFade)))
                     & (e.output < Eg::kSilence);
    if (!A::any(attackDone | faded))
        return;
    // The envelope itself takes the next stage.
    for (int k = 0; k < m_lanes; ++k) {
        if (!attackDone[k] && !faded[k])
            continue;
        Eg& eg = which == 1 ? m_voice[k]->eg1() : m_voice[k]->eg2();
        Store{k}(e, eg);
        eg.nextStage();
        Load{k}(e, eg);
        steer(t, e, k);
    }
}

template <class A>
LANES_INLINE void KorvoSynthVoiceLanes::setModulation(Oscillator& o, I8& table, I8& key,
                                                      D8& step, F8 octaves, I8 glideMoved, F8 g)
{
    const I8 modulationChanged = octaves != o.modulation;
    const I8 baseChanged = glideMoved & (g != o.base);
    const I8 changed = (modulationChanged | baseChanged) & m.live;
    if (!A::any(changed))
        return;
    o.modulation = modulationChanged ? octaves : o.modulation;
    o.base = baseChanged ? g : o.base;

    // A slow modulation moves the octaves by less than a step of the power
    // most samples: the frequencies (and bands) then stand as they are.
    const F8 y = ZuOscillator::octavesOf<A>(o);
    const I8 now = m_exp2->key<A>(y);
    if (!A::any(baseChanged | ((now != key) & changed)))
        return;
    key = changed ? now : key;

    const F8 f = ZuOscillator::frequencyOf<A>(*m_exp2, o.base, y);
    o.frequency = changed ? f : o.frequency;
    step = ZuOscillator::phaseStepOf<A>(o.frequency, o.increment);
    const I8 band = changed ? ZuOscillator::bandOf<A>(f) : o.band;
    if (A::any(band != o.band)) {
        for (int k = 0; k < m_lanes; ++k)
            if (band[k] != o.band[k])
                table[k] = int32_t(ZuOscillator::tableFor(o.waveform[k], band[k]) - m_tables);
        o.band = band;
    }
}

template <class A>
LANES_INLINE F8 KorvoSynthVoiceLanes::read(Oscillator& o, Ramp& width, bool stepWidth, I8 table,
                                           D8 step, I8 heard)
{
    o.wrapped |= ZuOscillator::stepPhaseBy<A>(o.phase, step);
    heard &= m.live;
    const F8 first = gather<A>(m_tables, table + ZuOscillator::indexOf<A>(o.phase), heard);
    if (!A::any(o.pulse))
        return first;

    if (stepWidth)
        ZuParameterRamp::linearStep<A>(width, o.pulse);
    const I8 second = ZuOscillator::pulseIndexOf<A>(o.phase, width.current);
    // A lane that plays no pulse reads 0 here, and t - 0 is t.
    return first - gather<A>(m_tables, table + second, heard & o.pulse);
}

template <class A>
LANES_INLINE float KorvoSynthVoiceLanes::renderWith(float l1, float l2, float noise)
{
    ++m_frames;
    if (m_lanes == 0)
        return 0.0f;
    stepFilterRamps();
    Sources s;
    sources<A>(s, l1, l2, noise);
    return filterAndAmplify<A>(s, l1, l2, noise);
}

// The engine's cutoff and resonance: one step per sounding voice, in voice
// order (KorvoSynthEngine::renderVoices), while they move and in the first
// sample after taking the voices.
void KorvoSynthVoiceLanes::stepFilterRamps()
{
    if (!filterRampsMove())
        return;
    const bool moving = m_cutoffRamp->isRamping() || m_resonanceRamp->isRamping();
    ZuFilter::State<Vectors>& filter = m.v.filter;
    for (int k = 0; k < m_lanes; ++k) {
        KorvoSynthEngineVoice* v = m_voice[k];
        v->setFilterCutoff(advance(*m_cutoffRamp));
        v->setFilterResonance(advance(*m_resonanceRamp));
        filter.cutoff[k] = v->filter().cutoff();
        filter.c[k] = v->filterFeedback();
    }
    m_settle = moving;
}

// Up to n samples: the sources of every sample first, then the filters of
// every sample. Nothing the filters change reaches the sources, so each
// half runs over the samples without waiting on the other's chains. The
// samples in which the filter ramps move go whole.
template <class A>
LANES_INLINE int KorvoSynthVoiceLanes::runWith(const float* l1, const float* l2,
                                               const float* noise, float* dry, int n,
                                               const NoiseAhead* ahead)
{
    const auto ready = [ahead, n](int k) {
        if (ahead)
            ahead->fill(ahead->context, k < n ? k : n);
    };
    int j = 0;
    while (j < n && (m_lanes == 0 || filterRampsMove())) {
        ready(j + 1);
        dry[j] = renderWith<A>(l1[j], l2[j], noise[j]);
        ++j;
        if (m_lost)
            return j;
    }
    Sources s[kRun];
    int ran = 0;
    while (j + ran < n && ran < kRun) {
        ready(j + ran + 2);
        sources<A>(s[ran], l1[j + ran], l2[j + ran], noise[j + ran]);
        ++ran;
        if (m_lost)
            break;
    }
    for (int i = 0; i < ran; ++i)
        dry[j + i] = filterAndAmplify<A>(s[i], l1[j + i], l2[j + i], noise[j + i]);
    m_frames += uint64_t(ran);
    return j + ran;
}

template <class A>
LANES_INLINE void KorvoSynthVoiceLanes::filterRunWith(const Sources* in, const float* l1,
                                                      const float* l2, const float* noise,
                                                      float* dry, int n)
{
    for (int j = 0; j < n; ++j)
        dry[j] = filterAndAmplify<A>(in[j], l1[j], l2[j], noise[j]);
}

// What one sample's oscillators, envelopes and mixer give.
template <class A>
LANES_INLINE void KorvoSynthVoiceLanes::sources(Sources& out, float l1, float l2, float noise)
{
    using V = KorvoSynthEngineVoice;
    V::State<Vectors>& voice = m.v.voice;

    // KorvoSynthEngineVoice::advanceRamps (the mixer levels rest).
    Ramp& glide = m.v.glide;
    if (A::any(glide.remaining > 0))
        ZuParameterRamp::linearStep<A>(glide, glide.remaining > 0);

    tickEnvelope<A>(m.v.eg1, m.eg1, 1);
    tickEnvelope<A>(m.v.eg2, m.eg2, 2);
    const F8 e1 = m.v.eg1.output;
    const F8 e2 = m.v.eg2.output;
    const F8 lfo1 = splat(l1);
    const F8 lfo2 = splat(l2);

    // Pitch modulation in octaves.
    const F8 source1 = V::pitchSource<A>(voice.source1Lfo, voice.source1Envelope, lfo1, e1);
    const F8 source2 = V::pitchSource<A>(voice.source2Lfo, voice.source2Envelope, lfo2, e2);
    const F8 pitch = V::pitchModulation<A>(source1, voice.pitchAmount1, source2, voice.pitchAmount2,
                                           voice.oscModulationFactor,
                                           voice.sum[V::VibratoDestination], lfo1);
    const F8 pitchSum = voice.sum[V::PitchDestination];
    const F8 d1 = V::oscillatorOctaves<A>(voice.toOsc1, pitch, pitchSum, voice.bendOsc1,
                                          voice.bendOctaves);
    const F8 d2 = V::oscillatorOctaves<A>(voice.toOsc2, pitch, pitchSum, voice.bendOsc2,
                                          voice.bendOctaves);

    // The glide steps twice a sample while it moves: once with the mixer
    // levels, once for the pitch.
    if (A::any(glide.remaining > 0))
        ZuParameterRamp::linearStep<A>(glide, glide.remaining > 0);
    const F8 g = glide.current;
    const I8 glideMoved = g != voice.lastGlide;
    setModulation<A>(m.v.osc1, m.table1, m.key1, m.step1, d1, glideMoved, g);
    setModulation<A>(m.v.sub, m.subTable, m.subKey, m.subStep, d1, glideMoved, g);
    setModulation<A>(m.v.osc2, m.table2, m.key2, m.step2, d2, glideMoved, g);
    voice.lastGlide = glideMoved ? g : voice.lastGlide;

    // Oscillator 1's width follows LFO 1 while it plays a pulse: a new
    // target and its step every sample (take() holds only widths with a
    // time), before the oscillator reads.
    Oscillator& o1 = m.v.osc1;
    if (A::any(o1.pulse)) {
        o1.pwmInput = o1.pulse ? voice.pwm * l1 : o1.pwmInput;
        ZuParameterRamp::retargetAndStep<A>(m.v.width1, ZuOscillator::pulseWidthTarget<A>(o1),
                                            o1.pulse);
    }

    const F8 a = read<A>(m.v.osc1, m.v.width1, false, m.table1, m.step1, m.live);
    const F8 b = read<A>(m.v.osc2, m.v.width2, true, m.table2, m.step2, m.osc2Heard);
    const F8 s = read<A>(m.v.sub, m.v.subWidth, true, m.subTable, m.subStep, m.subHeard);
    const F8 ring = a * b;

    // Hard sync: oscillator 1's wrap restarts oscillator 2.
    m.v.osc2.phase = A::select(o1.wrapped & voice.sync, D8{}, m.v.osc2.phase);
    o1.wrapped = L8{};

    out.mix = a * m.mixer[0] + b * m.mixer[1] + s * m.mixer[2] + ring * m.mixer[3]
              + noise * m.mixer[4];
    out.osc2 = b;
    out.eg1 = e1;
    out.eg2 = e2;

    // A voice whose envelopes both ended leaves the lanes.
    m_lost = m_lost || A::any(~(m.eg1.active | m.eg2.active) & m.live);
}

// One sample's filter and amplifier on what its sources gave; returns the
// amplified outputs summed in voice order.
template <class A>
LANES_INLINE float KorvoSynthVoiceLanes::filterAndAmplify(const Sources& in, float l1, float l2,
                                                          float noise)
{
    using V = KorvoSynthEngineVoice;
    V::State<Vectors>& voice = m.v.voice;
    ZuFilter::State<Vectors>& filter = m.v.filter;
    const F8 lfo1 = splat(l1);
    const F8 lfo2 = splat(l2);
    const F8 noise8 = splat(noise);
    const F8 b = in.osc2;
    const F8 e1 = in.eg1;
    const F8 e2 = in.eg2;
    const F8 mix = in.mix;

    const F8 eg2Amount = V::envelopeAmount<A>(voice.filterEg2, lfo2, voice.eg2Lfo2Depth);
    filter.cutoffModulation = A::wide(V::cutoffModulation<A>(
        voice.filterModulationFactor, lfo1, voice.filterLfo1, lfo2, voice.filterLfo2, b,
        voice.filterOsc2, noise8, voice.filterNoise, e2, eg2Amount, voice.filterVelocity,
        m.velocityOffset));

    // ZuFilter::process: the coefficient, then the ladder or the state
    // variable filter.
    const D8 gain = ZuFilter::coefficientOf<A>(filter);
    const D8 x = A::wide(mix);
    D8 y;
    if (m_filterMode == ZuFilter::Ladder) {
        y = ZuFilter::ladder<A>(filter.poles, x, filter.c, gain);
    } else {
        ZuFilter::stateVariable<A>(filter.poles, x, filter.c, gain);
        y = ZuFilter::output(filter.poles, m_filterMode);
    }

    const F8 amp = V::amplifier<A>(A::narrow(y), lfo1, voice.ampLfo1, lfo2, voice.ampLfo2, e1,
                                   voice.ampEg1, e2, voice.ampEg2, voice.ampKeyFactor,
                                   voice.ampVelocity, m.velocityOffset);

    // In voice order. The lanes past the voices hold zeros, and a zero
    // added to a sum that began at +0 leaves it as it is: all eight are
    // added, without a loop over the lanes in use.
    float dry = 0.0f;
    dry += amp[0], dry += amp[1], dry += amp[2], dry += amp[3];
    dry += amp[4], dry += amp[5], dry += amp[6], dry += amp[7];
    return dry;
}


#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

// Eight voices' worth of the operations the kernels are written in (see
// ZuScalarLane). Eight doubles are two AVX registers; the compiler takes
// tests and choices on them lane by lane, so they go through the
// instructions here.
struct Avx2Lane : KorvoSynthVoiceLanes::Vectors
{
    using Values = KorvoSynthVoiceLanes::Vectors;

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


} // namespace

LANES_ENTRY_POINTS(Avx2)

#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq")

namespace {

// The same with the eight doubles in one register: their tests are mask
// registers, turned into lane masks where the kernels keep them.
struct Avx512Lane : Avx2Lane
{
    // Forwarded, not taken in by a using-declaration: beside the any(L8)
    // below, the compiler would take the two any(L8) of different
    // instruction sets for versions of one function.
    static bool any(I8 m) { return Avx2Lane::any(m); }
    static bool any(L8 m) { return _mm512_test_epi64_mask((__m512i)m, (__m512i)m) != 0; }

    template <int Test>
    static L8 compare(D8 a, double b)
    {
        return (L8)_mm512_movm_epi64(_mm512_cmp_pd_mask((__m512d)a, _mm512_set1_pd(b), Test));
    }
    static L8 atLeast(D8 a, double b) { return compare<_CMP_GE_OQ>(a, b); }
    static L8 below(D8 a, double b) { return compare<_CMP_LT_OQ>(a, b); }
    static D8 select(L8 on, D8 a, D8 b)
    {
        return (D8)_mm512_mask_blend_pd(_mm512_movepi64_mask((__m512i)on), (__m512d)b, (__m512d)a);
    }
    // As vmaxpd and vminpd take them (the intrinsics trip a false warning
    // of this compiler).
    static D8 maxOf(D8 a, double b)
    {
        const D8 v = D8{} + b;
        return a > v ? a : v;
    }
    static D8 minOf(D8 a, double b)
    {
        const D8 v = D8{} + b;
        return a < v ? a : v;
    }
    static L8 isFinite(D8 v) { return compare<_CMP_EQ_OQ>(v - v, 0.0); }
};

} // namespace

LANES_ENTRY_POINTS(Avx512)

#pragma GCC pop_options
