#include "KorvoSynthEngine.h"

#include "KorvoSynthParameters.h"
#include "ZuArpeggiator.h"
#include "ZuAudioHost.h"
#include "ZuClock.h"
#include "ZuKeyboard.h"
#include "ZuMetronome.h"
#include "ZuMidiManager.h"
#include "ZuMidiMessage.h"
#include "ZuPatch.h"
#include "ZuSaturator.h"

#include <QTime>
#include <QtQml>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include <xmmintrin.h>

namespace P = KorvoSynthParameters;

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float kUnisonGain = 0.775f;
constexpr float kChorusMix = 0.8f;
constexpr float kVoiceNoiseGain = 3.5e-5f * 3.0f;
constexpr float kHissGain = 0.0004f;

// Time between two MIDI clock messages at a tempo, as the clock has always
// counted it: whole nanoseconds per beat, divided by the clocks per beat in
// single precision.
uint64_t clockIntervalFor(double tempo)
{
    const uint64_t perBeat = uint64_t(1e9 / (tempo / 60.0));
    return uint64_t(float(perBeat) / float(ZuMidiMessage::kClocksPerBeat));
}
} // namespace

constexpr float KorvoSynthEngine::kDrift[];

KorvoSynthEngine::KorvoSynthEngine(QObject* parent)
    : ZuAudioInstrument(parent)
{
    for (auto& value : m_pending)
        value.store(0.0f, relaxed);
    // A delay whose lines hold no more than a few times the hiss holds
    // nothing worth keeping in step.
    m_delay.setRestFloor(4.0f * kHissGain);
    m_dcBlocker.setCutoff(kDcBlockerHz);
    for (auto& value : m_polyTouch)
        value.store(0.0f, relaxed);
    for (int i = 0; i < 2; ++i) {
        m_dirty[i].store(0, relaxed);
        m_polyDirty[i].store(0, relaxed);
    }

    for (ZuParameterRamp* ramp : {&m_wetRamp, &m_cutoffRamp, &m_resonanceRamp, &m_masterRamp,
                                  &m_preGainRamp, &m_delayLfoRamp}) {
        ramp->setValue(0.0f);
        ramp->setTimeMs(20);
    }

    qmlRegisterType<KorvoSynthEngine>("Velmora", 1, 0, "KorvoSynthEngine");

    for (int i = 0; i < kMaxVoices; ++i) {
        auto* voice = new KorvoSynthEngineVoice(this);
        setVoice(i, voice);
        m_synthVoices[i] = voice;
    }
    m_cutoffRamp.setTimeMs(500);
    m_resonanceRamp.setTimeMs(500);
    // Every voice gets its drift, whatever the voice count, so that raising
    // the count later brings voices that are already detuned.
    for (int i = 0; i < kMaxVoices; ++i)
        m_synthVoices[i]->setDrift(kDrift[i]);
    createParameters();
}

KorvoSynthEngine::~KorvoSynthEngine() = default;

// --- parameters --------------------------------------------------------------

void KorvoSynthEngine::createParameters()
{
    const P::Entry* table = P::table();
    for (int i = 0; i < P::tableSize(); ++i) {
        const P::Entry& entry = table[i];
        if (entry.id == Tempo)
            addParameter(entry.id, QString::fromLatin1(entry.name), entry.defaultValue,
                         P::kMinTempo, P::kMaxTempo);
        else
            addParameter(entry.id, QString::fromLatin1(entry.name), entry.defaultValue);
        m_applied[entry.id] = entry.defaultValue;
    }
}

void KorvoSynthEngine::applyParameter(int id, float value)
{
    // Patch files and remote commands reach here: nothing unchecked goes on.
    float v = 0.0f;
    if (!P::sanitize(id, value, &v))
        return;

    switch (id) {
    case ReverbPreDelay:
        return;
    case ArpeggiatorMode: arpeggiator()->setMode(v); return;
    case ArpeggiatorGate: arpeggiator()->setGate(v); return;
    case ArpeggiatorRate: arpeggiator()->setRate(v); return;
    case ArpeggiatorSteps: arpeggiator()->setOctaves(v); return;
    case ArpeggiatorSync: arpeggiator()->setSync(P::isOn(v)); return;
    case ArpeggiatorHold: {
        // Releasing the latch plays note-offs into the voices: the
        // instrument's lock comes before the arpeggiator's own.
        NoteLock lock(*this);
        arpeggiator()->setHold(P::isOn(v));
        return;
    }
    case KeyboardScale: keyboard()->setCurrentScale(int(std::lround(22.0f * v))); return;
    case KeyboardScaleCustom: keyboard()->setCustomScale(v); return;
    case KeyboardRootKey: keyboard()->setRootKey(int(12.0f * v)); return;
    case ArpeggiatorEnabled:
        setArpeggiatorEnabled(P::isOn(v));
        return;
    case Mode:
        setMode(P::voiceMode(v));
        return;
    case Tempo:
        // Under MIDI clock or Link (or a hosting application) the tempo comes
        // from outside: a patch's tempo must neither replace the clocked one
        // nor be asked of the whole Link session.
        if (m_host && (m_host->type() == ZuAudioHost::Hosted || followsOutsideTempo()))
            return;
        setTempo(double(v));
        return;
    default:
        post(id, v);
        return;
    }
}

int KorvoSynthEngine::valueStep(int id, float value) const
{
    return KorvoSynthParameters::valueStep(id, value);
}

namespace {

// What a random patch leaves alone: the player's set-up (bend range, the
// arpeggiator's switches, the controller matrix, levels, tempo, keyboard)
// rather than the sound.
bool keptByRandomize(int id)
{
    using E = KorvoSynthEngine;
    static constexpr int kKept[] = {
        E::PitchBendRange, E::ArpeggiatorEnabled, E::ArpeggiatorHold,
        E::ModWheelFilterCutoff, E::ModWheelFilterResonance, E::ModWheelLfo2Frequency,
        E::ModWheelVibratoLfo1, E::ModWheelOscModulation, E::ModWheelFilterModulation,
        E::ModWheelPitchModulation, E::AfterTouchFilterCutoff, E::AfterTouchFilterResonance,
        E::AfterTouchLfo2Frequency, E::AfterTouchVibratoLfo1, E::AfterTouchOscModulation,
        E::AfterTouchFilterModulation, E::AfterTouchPitchModulation, E::MasterVolume, E::PreGain,
        E::Tempo, E::GlobalTranspose, E::KeyboardScale, E::KeyboardScaleCustom,
        E::KeyboardRootKey,
    };
    return std::find(std::begin(kKept), std::end(kKept), id) != std::end(kKept);
}

} // namespace

void KorvoSynthEngine::randomize()
{
    std::srand(unsigned(QTime::currentTime().msecsSinceStartOfDay()));
    const int last = parameters().size() - 1;
    for (int id = 0; id <= last; ++id) {
        float v = float(std::rand() % 100) / 100.0f;
        if (keptByRandomize(id))
            continue;
        if (id == Eg1Sustain || id == Eg2Sustain)
            v = std::min(v, 0.5f);
        if (id == DelayFeedback || id == ReverbDecay || id == ReverbDecayLfo2)
            v = std::min(v, 0.4f);
        setParameter(id, v, false);
    }
    if (ZuPatch* current = patch())
        current->setModified(true);
}

// --- tempo and MIDI clock ----------------------------------------------------

bool KorvoSynthEngine::standalone() const
{
    return m_host && m_host->type() == ZuAudioHost::Standalone;
}

bool KorvoSynthEngine::followsOutsideTempo() const
{
    return standalone() && m_host->clockSource() != ZuAudioHost::Internal;
}

void KorvoSynthEngine::setTempo(double value)
{
    if (!std::isfinite(value))
        return;
    value = std::clamp(value, double(P::kMinTempo), double(P::kMaxTempo));
    // In the standalone type the transport owns the tempo and the engine
    // follows it: setting the engine's tempo sets the transport's, or the
    // next sample would take the old one back.
    if (standalone())
        m_host->setTempo(value);
    applyTempo(value);
}

void KorvoSynthEngine::applyTempo(double tempo)
{
    m_tempo.store(tempo, relaxed);
    m_clockInterval.store(clockIntervalFor(tempo), relaxed);
    arpeggiator()->setTempo(float(tempo));
    post(TempoSlot, float(tempo));
    emit tempoChanged();
}

void KorvoSynthEngine::setHost(ZuAudioHost* host)
{
    ZuAudioInstrument::setHost(host);
    // A tempo the patch set before the engine was attached stays in force.
    if (standalone() && !followsOutsideTempo() && tempo() > 0.0)
        m_host->setTempo(tempo());
}

void KorvoSynthEngine::setMidiClockOut(bool value)
{
    // Switching on starts the count afresh: nothing is owed from before.
    if (value)
        m_restartClock.store(true, relaxed);
    m_midiClockOut.store(value, relaxed);
}

void KorvoSynthEngine::sendMidiClock()
{
    if (ZuMidiManager* midi = ZuMidiManager::instance())
        midi->midiOutAllDevices(ZuMidiMessage::TimingClock, 0, 0);
}

inline void KorvoSynthEngine::runMidiClock()
{
    const uint64_t now = m_host->clock()->now();
    if (m_restartClock.exchange(false, relaxed) || m_clockLast == 0) {
        m_clockLast = now;
        m_clockRemainder = 0;
    }
    const uint64_t interval = m_clockInterval.load(relaxed);
    if (interval == 0)
        return;
    const uint64_t elapsed = m_clockRemainder + (now - m_clockLast);
    if (elapsed > interval) {
        // At most one message per sample, and at most one period owed
        // after a stall, so a late stream never sends a burst.
        m_clockRemainder = std::min(elapsed - interval, interval);
        m_clockLast = now;
        sendMidiClock();
    }
}

// --- controllers -------------------------------------------------------------

void KorvoSynthEngine::setPitchBend(float value)
{
    if (std::isfinite(value))
        post(BendSlot, value);
}

void KorvoSynthEngine::setModWheel(float value)
{
    if (std::isfinite(value))
        post(WheelSlot, value);
}

void KorvoSynthEngine::setAfterTouch(float value)
{
    if (std::isfinite(value))
        post(TouchSlot, value);
}

void KorvoSynthEngine::setPolyphonicAfterTouch(int note, float value)
{
    if (note < 0 || note > 127 || !std::isfinite(value))
        return;
    m_polyTouch[note].store(value, relaxed);
    m_polyDirty[note >> 6].fetch_or(uint64_t(1) << (note & 63), std::memory_order_release);
}

// --- handing values to the audio thread ---------------------------------------

void KorvoSynthEngine::post(int slot, float value)
{
    m_pending[slot].store(value, relaxed);
    m_dirty[slot >> 6].fetch_or(uint64_t(1) << (slot & 63), std::memory_order_release);
}

void KorvoSynthEngine::applyPending()
{
    for (int word = 0; word < 2; ++word) {
        if (m_dirty[word].load(relaxed) == 0)
            continue;
        uint64_t bits = m_dirty[word].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            const int slot = word * 64 + bit;
            applyNow(slot, m_pending[slot].load(relaxed));
        }
    }
    for (int word = 0; word < 2; ++word) {
        if (m_polyDirty[word].load(relaxed) == 0)
            continue;
        uint64_t bits = m_polyDirty[word].exchange(0, std::memory_order_acquire);
        while (bits) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            const int note = word * 64 + bit;
            const float a = m_polyTouch[note].load(relaxed);
            m_afterTouch = a;
            m_afterTouchTerm = a * m_afterTouchLfo2Depth;
            for (KorvoSynthEngineVoice* voice : m_synthVoices)
                if (voice->gate() && voice->note() == note)
                    voice->setAfterTouch(a);
        }
    }
}

void KorvoSynthEngine::applyNow(int slot, float value)
{
    switch (slot) {
    case BendSlot:
        for (KorvoSynthEngineVoice* voice : m_synthVoices)
            voice->setPitchBend(value);
        return;
    case WheelSlot:
        m_modWheel = value;
        m_wheelTerm = value * m_wheelLfo2Depth;
        for (KorvoSynthEngineVoice* voice : m_synthVoices)
            voice->setModWheel(value);
        return;
    case TouchSlot:
        m_afterTouch = value;
        m_afterTouchTerm = value * m_afterTouchLfo2Depth;
        for (KorvoSynthEngineVoice* voice : m_synthVoices)
            voice->setAfterTouch(value);
        return;
    case TempoSlot:
        flushEffects();
        m_lfo1.setTempo(value);
        m_lfo2.setTempo(value);
        m_delay.setTempo(value);
        return;
    default:
        break;
    }
    applyEngineParameter(slot, value);
    // Every voice takes a voice parameter, counted or not, so that raising
    // the voice count brings voices that match the patch.
    const int current = currentVoice();
    for (int i = 0; i < kMaxVoices; ++i)
        m_synthVoices[i]->applyParameter(slot, value, i == current);
}

void KorvoSynthEngine::applyEngineParameter(int id, float v)
{
    m_applied[id] = v;
    flushEffects();
    switch (id) {
    case NoiseBandwidth: m_noiseFilter.setCutoff(P::noiseCutoffHz(v)); break;
    case FilterCutoff: m_cutoffRamp.setTarget(P::squared(v)); break;
    case FilterResonance: m_resonanceRamp.setTarget(v); break;
    case Lfo1Waveform: m_lfo1.setWaveform(P::lfoWaveform(v)); break;
    case Lfo1Delay: m_lfo1.setLfoDelay(v); break;
    case Lfo1Rate: m_lfo1.setRate(v); break;
    case Lfo1Sync: m_lfo1.setSync(P::isOn(v)); break;
    case Lfo1PhaseMode: m_lfo1.setPhaseMode(P::onlyAtOne(v)); break;
    case Lfo2Waveform: m_lfo2.setWaveform(P::lfoWaveform(v)); break;
    case Lfo2Delay: m_lfo2.setLfoDelay(v); break;
    case Lfo2Rate: m_lfo2.setRate(v); break;
    case Lfo2Lfo1Amount: m_lfo2FromLfo1 = v; break;
    case Lfo2Sync: m_lfo2.setSync(P::isOn(v)); break;
    case Lfo2PhaseMode: m_lfo2.setPhaseMode(P::onlyAtOne(v)); break;
    case DelayTimeLfoAmount: m_delayLfoRamp.setTarget(P::delayTimeLfoAmount(v)); break;
    case DelayTime: m_delay.setTime(v); break;
    case DelayTimeKbdFollow: m_delay.setKeyboardFollow(P::isOn(v)); break;
    case DelayTimeSync: m_delay.setSync(P::isOn(v)); break;
    case DelayFeedback: m_delay.setFeedback(v); break;
    case DelayCutoff: m_delay.setCutoff(v); break;
    case DelaySpread: m_delay.setSpread(v); break;
    case DelayAmount: m_wetRamp.setTarget(v); break;
    case DelayFlutter: m_delay.setFlutter(v); break;
    case ReverbDecay: m_reverb.setDecay(v); break;
    case ReverbDamping: m_reverb.setDampingCutoff(v); break;
    case ReverbModulation: m_reverb.setModulation(v); break;
    case ReverbAmount: m_reverb.setWet(v); break;
    case ReverbDecayLfo2: m_reverb.setDecayLfoDepth(v); break;
    case ChorusEnabled: m_chorusOn = P::isOn(v); break;
    case ChorusRate: m_chorus.setRate(v); break;
    case ChorusDepth: m_chorus.setDepth(v); break;
    case ChorusFeedback: m_chorus.setFeedback(v); break;
    case ChorusMode: m_chorus.setMode(P::onlyAtOne(v)); break;
    case ModWheelLfo2Frequency:
        m_wheelLfo2Depth = P::lfo2RateDepth(v);
        m_wheelTerm = m_modWheel * m_wheelLfo2Depth;
        break;
    case AfterTouchLfo2Frequency:
        m_afterTouchLfo2Depth = P::lfo2RateDepth(v);
        m_afterTouchTerm = m_afterTouch * m_afterTouchLfo2Depth;
        break;
    case MasterVolume: m_masterRamp.setTarget(P::squared(v)); break;
    case PreGain: m_preGainRamp.setTarget(P::squared(v)); break;
    default:
        break;
    }
}

// --- notes and rate ----------------------------------------------------------

// Notes (the arpeggiator's too) reach the voices here: the lanes give the
// voices back first.
void KorvoSynthEngine::noteOn(int note, int velocity)
{
    m_lanes.release();
    ZuAudioInstrument::noteOn(note, velocity);
    flushEffects();
    m_delay.setKeyFactor(m_exp2.exp2(float(60 - note) / 12.0f));
    m_lfo1.noteOn();
    m_lfo2.noteOn();
}

void KorvoSynthEngine::noteOff(int channel, int note)
{
    m_lanes.release();
    ZuAudioInstrument::noteOff(channel, note);
}

void KorvoSynthEngine::setSampleRate(uint32_t rate)
{
    // The stream is stopped while the rate changes: values set since the
    // last sample go on now.
    applyPending();
    ZuAudioInstrument::setSampleRate(rate);
    const int r = int(rate);
    for (ZuParameterRamp* ramp : {&m_wetRamp, &m_cutoffRamp, &m_resonanceRamp, &m_masterRamp,
                                  &m_preGainRamp, &m_delayLfoRamp})
        ramp->setSampleRate(r);
    m_cutoffRamp.setTimeMs(20);
    m_resonanceRamp.setTimeMs(20);
    m_delayLfoRamp.setTimeMs(5);
    arpeggiator()->setSampleRate(rate);
    m_lfo1.setSampleRate(r);
    m_lfo2.setSampleRate(r);
    m_delay.setSampleRate(r);
    m_chorus.setSampleRate(r);
    m_reverb.setSampleRate(r);
    m_noiseFilter.setSampleRate(r);
    m_dcBlocker.setSampleRate(r);
    // These blocks fall back to built-in settings with a new rate, or derive
    // a value from it; the patch's values stay in force.
    for (int id : {Lfo1Rate, Lfo2Rate, Lfo1Delay, Lfo2Delay, DelayCutoff, ReverbDamping,
                   ChorusFeedback})
        applyEngineParameter(id, m_applied[id]);
}

// --- rendering ---------------------------------------------------------------

auto KorvoSynthEngine::effectStages() const
{
    // The stages point into the engine's own effects and run; const so
    // that a look (maySleep) may take them too.
    KorvoSynthEngine& self = const_cast<KorvoSynthEngine&>(*this);
    EffectsRun& r = self.m_run;
    ZuEffect::Frames delay, reverb, chorus;
    delay.left = r.dry;
    delay.hiss = r.hiss;
    delay.modulation = r.delayTimeModulation;
    delay.heard = r.delayWet;
    reverb.left = r.otherLeft;
    reverb.modulation = r.reverbDecayModulation;
    chorus.left = r.left;
    chorus.right = r.right;
    // The reverb takes the dry signal and the delay's output at its wet
    // amount; the chorus is mixed with what it took.
    const auto feedReverb = [](EffectsRun& run, int n) {
        for (int k = 0; k < n; ++k) {
            const float wet = run.delayWet[k];
            const float s = run.dry[k];
            run.otherLeft[k] = 0.5f * ((wet * run.right[k] + s) + (wet * run.left[k] + s));
        }
    };
    const auto joinChorus = [](EffectsRun& run, int n) {
        for (int k = 0; k < n; ++k) {
            run.left[k] = (run.otherLeft[k] + run.left[k]) * kChorusMix;
            run.right[k] = (run.otherRight[k] + run.right[k]) * kChorusMix;
        }
    };
    return std::array<EffectStage, 3>{{
        {&self.m_delay, true, delay, r.left, r.right, nullptr, nullptr},
        {&self.m_reverb, true, reverb, r.left, r.right, feedReverb, nullptr},
        {&self.m_chorus, m_chorusOn, chorus, r.otherLeft, r.otherRight, nullptr, joinChorus},
    }};
}

void KorvoSynthEngine::setRenderPaths(const RenderPaths& paths)
{
    m_paths = paths;
    m_paths.instructions = ZuProcessor::within(paths.instructions);
    m_lanes.setInstructions(paths.voiceLanes ? m_paths.instructions : ZuProcessor::Baseline);
    for (const EffectStage& stage : effectStages()) {
        stage.effect->setRestWhenSilent(paths.restWhenSilent);
        stage.effect->setInstructions(m_paths.instructions);
    }
    m_reverb.setReadAhead(paths.readAhead);
}

// The host's tempo as the engine would store it, so that an out-of-range
// host tempo does not re-set the tempo every sample.
inline double KorvoSynthEngine::hostTempo() const
{
    return std::clamp(m_host->tempo(), double(P::kMinTempo), double(P::kMaxTempo));
}

// The arpeggiator's step of one frame, where it is on.
inline void KorvoSynthEngine::stepArpeggiator()
{
    ZuArpeggiator* arp = arpeggiator();
    arp->process();
    if (m_host)
        arp->updateTransport(m_host->blockPlaying(), m_host->beatTime());
}

// Only parameter changes (seen here) and notes (through noteOn/noteOff, or
// due events, seen in renderFrame) reach the voices. The effects take the
// frame later, in flushEffects.
inline void KorvoSynthEngine::renderFront()
{
    if (m_host) {
        if (m_midiClockOut.load(relaxed) && m_host->type() == ZuAudioHost::Standalone)
            runMidiClock();
        takeHostTempo();
    }
    takePending();

    if (arpeggiator()->isEnabled())
        stepArpeggiator();

    const int k = m_runFrames;
    const Inputs in = frontInputs(k);
    float dry = 0.0f;
    if (m_lanes.acquire(m_synthVoices, voices(), &m_cutoffRamp, &m_resonanceRamp))
        dry = m_lanes.render(in.lfo1, in.lfo2, in.noise);
    else
        dry = renderVoices(in.lfo1, in.lfo2, in.noise);
    frontOutput(k, dry);
    m_runFrames = k + 1;
}

inline void KorvoSynthEngine::takeHostTempo()
{
    const double tempo = hostTempo();
    if (tempo != m_tempo.load(relaxed))
        applyTempo(tempo);
}

inline void KorvoSynthEngine::takePending()
{
    if (hasPending()) {
        m_lanes.release();
        applyPending();
    }
}

// What a frame's voices take, and the frame's effect inputs beside them:
// none of it depends on the voices.
inline KorvoSynthEngine::Inputs KorvoSynthEngine::frontInputs(int k)
{
    const float n = noise().ZuNoise::tick();
    const float voiceNoise = n * kVoiceNoiseGain + float(m_noiseFilter.process(double(n)));
    m_run.hiss[k] = n * kHissGain;

    m_lfo1.setRandomInput(n);
    const float l1 = m_lfo1.tick();
    m_lfo2.setRandomInput(n);
    m_lfo2.setRateModulation(l1 * m_lfo2FromLfo1 + m_wheelTerm + m_afterTouchTerm);
    const float l2 = m_lfo2.tick();

    m_run.delayWet[k] = advance(m_wetRamp);
    m_run.delayTimeModulation[k] = -(advance(m_delayLfoRamp) * l1);
    m_run.reverbDecayModulation[k] = l2;
    return {l1, l2, voiceNoise};
}

// The noise of a run's frames from `from` on, frame after frame as
// frontInputs() takes it: the voices' share into voiceNoise, the hiss into
// the effects' run. The noise's steps are one long chain; made as the
// voice lanes ask, it runs beside their work.
void KorvoSynthEngine::NoiseRun::upTo(int k)
{
    for (; done < k; ++done) {
        const float x = engine->noise().ZuNoise::tick();
        last = x;
        voiceNoise[done] = x * kVoiceNoiseGain + float(engine->m_noiseFilter.process(double(x)));
        engine->m_run.hiss[from + done] = x * kHissGain;
    }
}

void KorvoSynthEngine::NoiseRun::fill(void* context, int frames)
{
    NoiseRun* run = static_cast<NoiseRun*>(context);
    run->upTo(run->base + frames);
}

// frontInputs() over n frames but for the noise (NoiseRun), where the LFOs
// only read their tables and LFO 2's rate takes nothing from LFO 1: each
// LFO over every frame, then the ramps. LFO 2's rate modulation is left as
// the last frame sets it; it takes the same sum every frame but for the
// sign of a zero term, which moves no phase. The LFOs' random inputs go
// unread here: the run sets them from the noise at its end.
void KorvoSynthEngine::runInputs(int from, int n, float* l1, float* l2)
{
    m_lfo2.setRateModulation(0.0f + m_wheelTerm + m_afterTouchTerm);
    ZuLFOscillator::tickRun(m_lfo1, m_lfo2, l1, l2, n);
    m_lfo2.setRateModulation(l1[n - 1] * m_lfo2FromLfo1 + m_wheelTerm + m_afterTouchTerm);
    float* wet = m_run.delayWet + from;
    float* time = m_run.delayTimeModulation + from;
    std::memcpy(m_run.reverbDecayModulation + from, l2, sizeof(float) * size_t(n));
    if (m_wetRamp.isRamping() || m_delayLfoRamp.isRamping()) {
        for (int j = 0; j < n; ++j) {
            wet[j] = advance(m_wetRamp);
            time[j] = -(advance(m_delayLfoRamp) * l1[j]);
        }
        return;
    }
    const float wetValue = m_wetRamp.value();
    const float depth = m_delayLfoRamp.value();
    for (int j = 0; j < n; ++j) {
        wet[j] = wetValue;
        time[j] = -(depth * l1[j]);
    }
}

// The voices' sum on its way to the effects.
inline void KorvoSynthEngine::frontOutput(int k, float dry)
{
    if (mode() == Unison)
        dry *= kUnisonGain;
    const float x = advance(m_preGainRamp) * dry;
    m_run.dry[k] = saturate(x);
}

// How many frames from `frame` on may render as one run (0: one by one).
// Nothing may reach the voices or the LFOs inside it but what the frames
// themselves give: no note due, no arpeggiator, no MIDI clock to send. A
// run ends with the effects' run.
inline int KorvoSynthEngine::framesTogether(int frame, int frames) const
{
    if (!m_paths.runs || arpeggiator()->isEnabled())
        return 0;
    if (m_host && m_midiClockOut.load(relaxed) && m_host->type() == ZuAudioHost::Standalone)
        return 0;
    const int end = eventsQueued() ? firstEventDue(frame, frames) : frames;
    return std::min(end - frame, kEffectsRun - m_runPhase);
}

// renderFrame() over n frames from framesTogether(): every frame's inputs
// first, then the voices over all of them (in lanes wherever they fit),
// then their sums. Changes from other threads (parameters, the host's
// tempo) come at no particular frame anyway: they are looked at once.
void KorvoSynthEngine::renderRun(int n)
{
    if (m_host)
        takeHostTempo();
    takePending();

    const int from = m_runFrames;
    float l1[kEffectsRun], l2[kEffectsRun], voiceNoise[kEffectsRun], dry[kEffectsRun];
    // With the LFOs reading their tables alone, the noise waits for whoever
    // takes it first: the voice lanes take it a frame ahead of each frame.
    NoiseRun noise{this, from, n, 0, 0, voiceNoise};
    const bool inputsApart = m_lfo1.tableOnly() && m_lfo2.tableOnly() && m_lfo2FromLfo1 == 0.0f;
    if (inputsApart) {
        runInputs(from, n, l1, l2);
    } else {
        for (int j = 0; j < n; ++j) {
            const Inputs in = frontInputs(from + j);
            l1[j] = in.lfo1;
            l2[j] = in.lfo2;
            voiceNoise[j] = in.noise;
        }
        noise.done = n;
    }
    KorvoSynthVoiceLanes::NoiseAhead ahead{&NoiseRun::fill, &noise};
    for (int j = 0; j < n;) {
        if (m_lanes.acquire(m_synthVoices, voices(), &m_cutoffRamp, &m_resonanceRamp)) {
            noise.base = j;
            j += m_lanes.renderRun(l1 + j, l2 + j, voiceNoise + j, dry + j, n - j, &ahead);
            continue;
        }
        noise.upTo(n);
        if ((!m_cutoffRamp.isRamping() && !m_resonanceRamp.isRamping()) || !anyVoiceSounds()) {
            // The ramps step only for sounding voices, and none starts
            // inside a run.
            renderVoicesRun(l1 + j, l2 + j, voiceNoise + j, dry + j, n - j);
            j = n;
        } else {
            dry[j] = renderVoices(l1[j], l2[j], voiceNoise[j]);
            ++j;
        }
    }
    noise.upTo(n);
    if (inputsApart) {
        // What frontInputs() leaves of the noise in the LFOs.
        m_lfo1.setRandomInput(noise.last);
        m_lfo2.setRandomInput(noise.last);
    }
    if (m_preGainRamp.isRamping()) {
        for (int j = 0; j < n; ++j)
            frontOutput(from + j, dry[j]);
    } else {
        // frontOutput() with the gain at rest, frame after frame alike.
        const float gain = m_preGainRamp.value();
        const float unison = mode() == Unison ? kUnisonGain : 1.0f;
        float* out = m_run.dry + from;
        if (unison != 1.0f)
            for (int j = 0; j < n; ++j)
                out[j] = gain * (dry[j] * unison);
        else
            for (int j = 0; j < n; ++j)
                out[j] = gain * dry[j];
        saturateRun(out, n);
    }
    m_runFrames = from + n;
    m_runPhase += n;
    if (m_runPhase == kEffectsRun) {
        m_runPhase = 0;
        flushEffects();
    }
}

// The voices one by one (any state, any frame; the lanes hold nothing).
inline float KorvoSynthEngine::renderVoices(float l1, float l2, float voiceNoise)
{
    // Sources of every sounding voice, then their filters back to back, then
    // the amplifiers summed in voice order.
    KorvoSynthEngineVoice* sounding[kMaxVoices];
    float signal[kMaxVoices];
    int active = 0;
    const int count = voices();
    for (int i = 0; i < count; ++i) {
        KorvoSynthEngineVoice* voice = m_synthVoices[i];
        voice->advanceRamps();
        if (!voice->isSounding())
            continue;
        voice->setFilterCutoff(advance(m_cutoffRamp));
        voice->setFilterResonance(advance(m_resonanceRamp));
        voice->setInputs(l1, l2, voiceNoise);
        signal[active] = voice->renderSource();
        sounding[active++] = voice;
    }
    for (int k = 0; k < active; ++k)
        signal[k] = sounding[k]->filterStep(signal[k]);
    float dry = 0.0f;
    for (int k = 0; k < active; ++k)
        dry += sounding[k]->amplify(signal[k]);
    return dry;
}

// renderVoices() over n frames of a run, voice after voice: each voice's
// sources over every frame, then frame by frame the filters back to back,
// then each voice's amplifier over every frame, summed in voice order. Only
// while the cutoff and resonance ramps rest: moving, they step once per
// sounding voice and frame, which ties the voices' frames together. Nothing
// else passes between the voices, and within a voice every step keeps its
// order.
void KorvoSynthEngine::renderVoicesRun(const float* l1, const float* l2, const float* voiceNoise,
                                       float* dry, int n)
{
    // Per voice and frame, what the sources give the filter and amplifier.
    float mix[kMaxVoices][kEffectsRun], eg1[kMaxVoices][kEffectsRun], eg2[kMaxVoices][kEffectsRun];
    float osc2[kMaxVoices][kEffectsRun];
    double cutoffModulation[kMaxVoices][kEffectsRun];
    int frames[kMaxVoices]; // frames each voice sounds from the run's start
    int live[kMaxVoices];   // the voices that sound at all, in voice order
    int lives = 0;
    const float cutoff = m_cutoffRamp.value();
    const float resonance = m_resonanceRamp.value();
    const int count = voices();
    for (int i = 0; i < count; ++i) {
        KorvoSynthEngineVoice* voice = m_synthVoices[i];
        // Sources up to the end or until the voice falls silent (it stays
        // so until a note, and no note comes inside a run).
        const auto sources = [&](auto resting, auto pitchRests) {
            // Resting, its glide and mixer levels stand still all run long,
            // and so does what it hears.
            const bool osc2Heard = resting && voice->oscillator2Heard();
            const bool subHeard = resting && voice->subHeard();
            const bool filterRests = voice->filterModulationRests();
            // What the first frame's sources would set of the pitch, the
            // rest would set again.
            if (pitchRests && voice->isSounding())
                voice->settlePitch();
            int j = 0;
            for (; j < n; ++j) {
                if (!resting)
                    voice->advanceRamps();
                if (!voice->isSounding())
                    break;
                voice->setFilterCutoff(cutoff);
                voice->setFilterResonance(resonance);
                voice->setInputs(l1[j], l2[j], voiceNoise[j]);
                mix[i][j] = voice->renderSource<decltype(resting)::value,
                                                decltype(pitchRests)::value>(
                    osc2Heard, subHeard, filterRests);
                cutoffModulation[i][j] = voice->filter().cutoffModulation();
                eg1[i][j] = voice->eg1().output();
                eg2[i][j] = voice->eg2().output();
                osc2[i][j] = voice->lastOscillator2();
            }
            return j;
        };
        const bool resting = (voice->glide().remaining() | voice->mixerRemaining()) == 0;
        int j = !resting                         ? sources(std::false_type(), std::false_type())
                : voice->pitchModulationRests() ? sources(std::true_type(), std::true_type())
                                                : sources(std::true_type(), std::false_type());
        frames[i] = j;
        if (j > 0)
            live[lives++] = i;
        if (!resting)
            for (++j; j < n; ++j)
                voice->advanceRamps();
    }
    for (int j = 0; j < n; ++j)
        dry[j] = 0.0f;
    if (lives == 0)
        return;
    // The resonance rests over the run: so does each filter's feedback.
    double feedback[kMaxVoices];
    bool whole = true; // every sounding voice sounds the whole run
    KorvoSynthEngineVoice* sounding[kMaxVoices];
    for (int k = 0; k < lives; ++k) {
        sounding[k] = m_synthVoices[live[k]];
        feedback[k] = sounding[k]->filterFeedback();
        whole = whole && frames[live[k]] == n;
    }
    if (whole && m_paths.filterLanes) {
        KorvoSynthVoiceLanes::Sources in[kEffectsRun] = {};
        for (int k = 0; k < lives; ++k) {
            const int i = live[k];
            for (int j = 0; j < n; ++j) {
                in[j].mix[k] = mix[i][j];
                in[j].osc2[k] = osc2[i][j];
                in[j].eg1[k] = eg1[i][j];
                in[j].eg2[k] = eg2[i][j];
            }
        }
        if (m_lanes.filterAndAmplifyRun(m_paths.instructions, sounding, lives, feedback,
                                        in, l1, l2, voiceNoise, dry, n))
            return;
    }
    // The filtered signal replaces the mix.
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < lives; ++k) {
            const int i = live[k];
            if (j < frames[i])
                mix[i][j] = m_synthVoices[i]->filterStep(mix[i][j], cutoffModulation[i][j],
                                                         feedback[k]);
        }
    for (int k = 0; k < lives; ++k) {
        const int i = live[k];
        m_synthVoices[i]->amplifyRun(mix[i], l1, l2, eg1[i], eg2[i], dry, frames[i]);
    }
}

inline void KorvoSynthEngine::renderFrame(int frame, int frames)
{
    if (eventsQueued()) {
        // The hand-back of a queued note reads the voices.
        if (eventsDue(frame, frames))
            m_lanes.release();
        dispatchEvents(frame, frames);
    }
    renderFront();
    endFrame();
}

inline void KorvoSynthEngine::endFrame()
{
    if (++m_runPhase == kEffectsRun) {
        m_runPhase = 0;
        flushEffects();
    }
}

// Asleep, nothing sounds and nothing moves: the voices are at rest, the
// effects rest and no ramp of the dry path moves. The noise stands still
// (nothing hears it; it goes on from where it stood), the LFOs keep their
// phase and the effects are fed silence. The test is made where a run
// starts, after the effects have taken every frame before it, so that where
// sleep starts depends on the frames alone; a queued note wakes the engine
// at its own frame.
bool KorvoSynthEngine::maySleep() const
{
    // An arpeggiator that is on keeps its clock for the next key: it sleeps
    // with the engine, stepping on empty, where it has nothing to play.
    if (hasPending() || (arpeggiator()->isEnabled() && !arpeggiator()->isIdle()))
        return false;
    if (m_wetRamp.isRamping() || m_preGainRamp.isRamping()
        || m_delayLfoRamp.isRamping() || m_dcBlocker.state() != 0.0)
        return false;
    for (const EffectStage& stage : effectStages())
        if (stage.on && !stage.effect->isResting())
            return false;
    const int count = voices();
    for (int i = 0; i < count; ++i)
        if (!m_synthVoices[i]->isAtRest())
            return false;
    return true;
}

// The parts of the run from `from` on that are the same in every sleeping
// frame.
inline void KorvoSynthEngine::fillSleepingRun(int from, float wet)
{
    const int n = m_runFrames - from;
    std::fill_n(m_run.dry + from, n, 0.0f);
    std::fill_n(m_run.hiss + from, n, 0.0f);
    std::fill_n(m_run.delayWet + from, n, wet);
}

// n sleeping frames whose LFO outputs are +0, added to the run.
inline void KorvoSynthEngine::addSleepingFrames(int n, float wet, float timeModulation)
{
    const int from = m_runFrames;
    m_runFrames = from + n;
    std::fill_n(m_run.delayTimeModulation + from, n, timeModulation);
    std::fill_n(m_run.reverbDecayModulation + from, n, 0.0f);
    fillSleepingRun(from, wet);
}

// n sleeping frames at once, as frame by frame: the run in hand fills and
// is flushed where the phase wraps, the whole runs after it rest in one go
// and the rest waits in the run. Only from a run that holds sleeping frames
// alone, so that every effect still rests after its flush.
void KorvoSynthEngine::sleepInBulk(int n)
{
    const float wet = m_wetRamp.value();
    const float timeModulation = -(m_delayLfoRamp.value() * 0.0f);
    const int toWrap = kEffectsRun - m_runPhase;
    if (n >= toWrap) {
        addSleepingFrames(toWrap, wet, timeModulation);
        m_runPhase = 0;
        flushEffects();
        const int whole = (n - toWrap) / kEffectsRun * kEffectsRun;
        if (whole > 0)
            restEffects(whole);
        n -= toWrap + whole;
    }
    addSleepingFrames(n, wet, timeModulation);
    m_runPhase += n;
}

// flushEffects over whole runs of sleeping frames, every effect resting:
// the frames take the controls of the run just flushed, all of them
// sleeping frames.
void KorvoSynthEngine::restEffects(int n)
{
    for (EffectStage& stage : effectStages()) {
        stage.in.stride = 0;
        if (stage.on)
            stage.effect->restIfResting(stage.in, n);
    }
    writeSilence(n);
}

int KorvoSynthEngine::sleep(int frame, int frames)
{
    // The LFO outputs matter only where LFO 1 moves LFO 2's rate or LFO 2
    // the resting reverb's decay; otherwise only their phases move on.
    const bool lfoOutputs = m_lfo2FromLfo1 != 0.0f || m_reverb.decayLfoDepth() != 0.0f;
    if (!lfoOutputs) // as l1 * 0 + ... gives it for any l1
        m_lfo2.setRateModulation((0.0f + m_wheelTerm) + m_afterTouchTerm);
    const bool clock =
        m_host && m_midiClockOut.load(relaxed) && m_host->type() == ZuAudioHost::Standalone;
    const bool arpClock = arpeggiator()->isEnabled();
    if (m_paths.sleepInBulk && !lfoOutputs && !clock && !arpClock && m_runFrames == 0) {
        // Nothing changes from one frame to the next: what may wake the
        // engine is looked at once (values from other threads come at no
        // particular frame anyway), and it sleeps until the first event due.
        if (hasPending() || (m_host && hostTempo() != m_tempo.load(relaxed))) {
            m_asleep = false;
            return 0;
        }
        const int end = eventsQueued() ? firstEventDue(frame, frames) : frames;
        m_asleep = end == frames;
        sleepInBulk(end - frame);
        ZuLFOscillator::skip(m_lfo1, m_lfo2, end - frame);
        return end - frame;
    }
    const float wet = m_wetRamp.value();
    const float delayLfo = m_delayLfoRamp.value();
    int from = m_runFrames;
    int slept = 0;
    for (; frame + slept < frames; ++slept) {
        // Anything to do wakes the engine before the frame, which then
        // renders as usual.
        if (hasPending() || (eventsQueued() && eventsDue(frame + slept, frames))) {
            m_asleep = false;
            break;
        }
        if (m_host) {
            if (hostTempo() != m_tempo.load(relaxed)) {
                m_asleep = false;
                break;
            }
            if (m_midiClockOut.load(relaxed) && m_host->type() == ZuAudioHost::Standalone)
                runMidiClock();
        }
        if (arpClock) // on an empty pattern, only its clock moves
            stepArpeggiator();
        const int k = m_runFrames;
        float l1 = 0.0f, l2 = 0.0f;
        if (lfoOutputs) {
            l1 = m_lfo1.tick();
            m_lfo2.setRateModulation(l1 * m_lfo2FromLfo1 + m_wheelTerm + m_afterTouchTerm);
            l2 = m_lfo2.tick();
        }
        m_run.delayTimeModulation[k] = -(delayLfo * l1);
        m_run.reverbDecayModulation[k] = l2;
        m_runFrames = k + 1;
        if (m_runPhase + 1 == kEffectsRun)
            fillSleepingRun(from, wet);
        endFrame();
        if (m_runFrames == 0)
            from = 0;
    }
    fillSleepingRun(from, wet);
    if (!lfoOutputs)
        ZuLFOscillator::skip(m_lfo1, m_lfo2, slept);
    return slept;
}

// The dry run less its DC, frame by frame as the blocker steps. Fed
// silence, it lets go of what it holds once that is far below hearing, so
// that the engine may sleep.
inline void KorvoSynthEngine::blockDc(float* dry, int n)
{
    double y = m_dcBlocker.state();
    if (y == 0.0 && std::all_of(dry, dry + n, [](float x) { return x == 0.0f; }))
        return;
    const double a = m_dcBlocker.coefficient();
    for (int k = 0; k < n; ++k) {
        const double x = dry[k];
        dry[k] = float(ZuFilterRCHP::step(y, a, x));
        if (x == 0.0 && std::fabs(y) < kDcRestFloor)
            y = 0.0;
    }
    m_dcBlocker.setState(y);
}

void KorvoSynthEngine::flushEffects()
{
    const int n = m_runFrames;
    if (n == 0)
        return;
    m_runFrames = 0;
    blockDc(m_run.dry, n);
    // Whether the signal so far is +0 throughout, known without a look: an
    // effect that rests took +0 and gives +0. Where every effect rests
    // through the run, nothing is mixed (and the outputs stay +0 under any
    // master level).
    bool quiet = false;
    for (const EffectStage& stage : effectStages()) {
        if (!stage.on || (quiet && stage.effect->restIfResting(stage.in, n)))
            continue;
        if (quiet) {
            std::fill_n(m_run.left, n, 0.0f);
            std::fill_n(m_run.right, n, 0.0f);
        }
        if (stage.feed)
            stage.feed(m_run, n);
        quiet = stage.effect->run(stage.in, stage.left, stage.right, n);
        if (!quiet && stage.join)
            stage.join(m_run, n);
    }
    if (quiet) {
        writeSilence(n);
        return;
    }
    const EffectsRun& r = m_run;
    float* left = m_outLeft;
    float* right = m_outRight;
    const int stride = m_outStride;
    m_outLeft += n * stride;
    m_outRight += n * stride;
    if (m_masterRamp.isRamping()) {
        for (int k = 0; k < n; ++k) {
            const float master = m_masterRamp.tick();
            left[k * stride] = r.left[k] * master;
            right[k * stride] = r.right[k] * master;
        }
    } else if (stride == 2 && right == left + 1) {
        // Interleaved, as a device takes it: four frames at a time.
        const __m128 master = _mm_set1_ps(m_masterRamp.value());
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            const __m128 l = _mm_mul_ps(_mm_loadu_ps(r.left + k), master);
            const __m128 rr = _mm_mul_ps(_mm_loadu_ps(r.right + k), master);
            _mm_storeu_ps(left + 2 * k, _mm_unpacklo_ps(l, rr));
            _mm_storeu_ps(left + 2 * k + 4, _mm_unpackhi_ps(l, rr));
        }
        const float m = m_masterRamp.value();
        for (; k < n; ++k) {
            left[2 * k] = r.left[k] * m;
            right[2 * k] = r.right[k] * m;
        }
    } else {
        const float master = m_masterRamp.value();
        for (int k = 0; k < n; ++k) {
            left[k * stride] = r.left[k] * master;
            right[k * stride] = r.right[k] * master;
        }
    }
}

// n frames of +0 out: the master moves on unheard.
void KorvoSynthEngine::writeSilence(int n)
{
    float* left = m_outLeft;
    float* right = m_outRight;
    const int stride = m_outStride;
    m_outLeft += n * stride;
    m_outRight += n * stride;
    m_masterRamp.skip(n);
    if (stride == 2 && right == left + 1) {
        std::fill_n(left, 2 * n, 0.0f);
    } else {
        for (int k = 0; k < n; ++k)
            left[k * stride] = right[k * stride] = 0.0f;
    }
}

void KorvoSynthEngine::renderBlock(float* left, float* right, int stride, int frames)
{
    // Held for the whole block: note threads wait at most one block.
    NoteLock lock(*this);
    beginBlock(frames);
    m_outLeft = left;
    m_outRight = right;
    m_outStride = stride;
    // Notes played between blocks wake a sleeping engine.
    m_asleep = m_asleep && maySleep();
    int i = 0;
    while (i < frames) {
        if (m_asleep || (m_runPhase == 0 && maySleep())) {
            m_lanes.release();
            m_asleep = true;
            i += sleep(i, frames);
            if (m_asleep)
                continue;
        }
        const int n = framesTogether(i, frames);
        if (n > 0) {
            renderRun(n);
            i += n;
        } else {
            renderFrame(i, frames);
            ++i;
        }
    }
    flushEffects();
    m_outLeft = m_outRight = nullptr;
    m_lanes.release();
}

void KorvoSynthEngine::processInterleaved(float* output, const float* input, int frames)
{
    renderBlock(output, output + 1, 2, frames);
    if (m_host && m_host->metronome()->enabled())
        m_host->metronome()->processInterleaved(output, input, frames);
}

void KorvoSynthEngine::processPlanar(float* leftOut, float* rightOut, const float* leftIn,
                                     const float* rightIn, int frames)
{
    renderBlock(leftOut, rightOut, 1, frames);
    if (m_host && m_host->metronome()->enabled())
        m_host->metronome()->processPlanar(leftOut, rightOut, leftIn, rightIn, frames);
}
