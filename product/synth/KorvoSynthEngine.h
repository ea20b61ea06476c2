#pragma once

#include "KorvoSynthEngineVoice.h"
#include "KorvoSynthVoiceLanes.h"
#include "ZuAudioInstrument.h"
#include "ZuChorus.h"
#include "ZuDelayTape.h"
#include "ZuExp2Table.h"
#include "ZuFilterRC.h"
#include "ZuFilterRCHP.h"
#include "ZuLFOscillator.h"
#include "ZuParameterRamp.h"
#include "ZuReverbQ.h"

#include <array>
#include <atomic>
#include <cstdint>

// The product's sound: an eight-voice subtractive synthesizer with two global
// LFOs, a noise source for the voices, a saturating pre-gain stage, a tape
// delay, a reverb, a chorus and the master volume, rendered one stereo sample
// at a time on the audio thread.
//
// Threads. Parameter changes (applyParameter) and the controller inputs come
// from the GUI and MIDI threads. They only store the new value and mark it
// pending; the audio thread applies whatever is pending before it renders the
// next sample, so the voices and effects are only ever touched by the audio
// thread (or by note events under the instrument's note lock, which the audio
// thread holds while it renders). Without a running stream the values wait
// until the next sample-rate setting or the first rendered sample.
class KorvoSynthEngine : public ZuAudioInstrument
{
    Q_OBJECT

public:
    enum Parameters {
        Osc1Waveform = 0,
        Osc1Octave = 1,
        Osc1PulseWidth = 2,
        Osc1PulseWidthModulation = 3,
        Osc1Volume = 4,
        Osc2Waveform = 5,
        Osc2Octave = 6,
        Osc2Coarse = 7,
        Osc2Fine = 8,
        Osc2Volume = 9,
        Osc2Sync = 10,
        SubWaveform = 11,
        SubOctave = 12,
        SubVolume = 13,
        NoiseBandwidth = 14,
        NoiseVolume = 15,
        RingVolume = 16,
        PitchModulationSource1Lfo1 = 17,
        PitchModulationSource1Eg1 = 18,
        PitchModulationSource2Lfo2 = 19,
        PitchModulationSource2Eg2 = 20,
        PitchModulationAmount1 = 21,
        PitchModulationAmount2 = 22,
        PitchModulationDestinationOsc1 = 23,
        PitchModulationDestinationOsc2 = 24,
        PitchBendDestinationOsc1 = 25,
        PitchBendDestinationOsc2 = 26,
        PitchBendDestinationFilter = 27,
        PitchBendRange = 28,
        FilterCutoff = 29,
        FilterResonance = 30,
        FilterMode = 31,
        FilterEg2Lfo2 = 32,
        FilterModulationEg2 = 33,
        FilterModulationLfo1 = 34,
        FilterModulationLfo2 = 35,
        FilterModulationOsc2 = 36,
        FilterModulationKbd = 37,
        FilterModulationVel = 38,
        AmpModulationLfo1 = 39,
        AmpModulationLfo2 = 40,
        AmpModulationEg1 = 41,
        AmpModulationEg2 = 42,
        AmpModulationKbd = 43,
        AmpModulationVel = 44,
        Eg1Attack = 45,
        Eg1Decay = 46,
        Eg1Sustain = 47,
        Eg1Release = 48,
        Eg1AttackVel = 49,
        Eg1ReleaseVel = 50,
        Eg2Attack = 51,
        Eg2Decay = 52,
        Eg2Sustain = 53,
        Eg2Release = 54,
        Eg2AttackVel = 55,
        Eg2ReleaseVel = 56,
        Lfo1Waveform = 57,
        Lfo1Delay = 58,
        Lfo1Rate = 59,
        Lfo1Sync = 60,
        Lfo1PhaseMode = 61,
        Lfo2Waveform = 62,
        Lfo2Delay = 63,
        Lfo2Rate = 64,
        Lfo2Lfo1Amount = 65,
        Lfo2Sync = 66,
        Lfo2PhaseMode = 67,
        DelayTimeLfoAmount = 68,
        DelayTime = 69,
        DelayTimeKbdFollow = 70,
        DelayTimeSync = 71,
        DelayFeedback = 72,
        DelayCutoff = 73,
        DelaySpread = 74,
        DelayAmount = 75,
        ReverbDecay = 76,
        ReverbDamping = 77,
        ReverbModulation = 78,
        ReverbAmount = 79,
        ReverbDecayLfo2 = 80,
        ReverbPreDelay = 81,
        ChorusEnabled = 82,
        ChorusRate = 83,
        ChorusDepth = 84,
        ChorusFeedback = 85,
        ChorusMode = 86,
        ArpeggiatorEnabled = 87,
        ArpeggiatorMode = 88,
        ArpeggiatorGate = 89,
        ArpeggiatorRate = 90,
        ArpeggiatorSteps = 91,
        ArpeggiatorSync = 92,
        ArpeggiatorHold = 93,
        ModWheelFilterCutoff = 94,
        ModWheelFilterResonance = 95,
        ModWheelLfo2Frequency = 96,
        ModWheelVibratoLfo1 = 97,
        ModWheelOscModulation = 98,
        ModWheelFilterModulation = 99,
        ModWheelPitchModulation = 100,
        AfterTouchFilterCutoff = 101,
        AfterTouchFilterResonance = 102,
        AfterTouchLfo2Frequency = 103,
        AfterTouchVibratoLfo1 = 104,
        AfterTouchOscModulation = 105,
        AfterTouchFilterModulation = 106,
        AfterTouchPitchModulation = 107,
        MasterVolume = 108,
        PreGain = 109,
        Mode = 110,
        Portamento = 111,
        Tempo = 112,
        GlobalTranspose = 113,
        KeyboardScale = 114,
        KeyboardScaleCustom = 115,
        KeyboardRootKey = 116,
        DelayFlutter = 117,
        PortamentoSwitch = 118,
        LegatoSwitch = 119,
        FilterModulationNoise = 120,
    };
    Q_ENUM(Parameters)

    static constexpr int NumParameters = FilterModulationNoise + 1;

    explicit KorvoSynthEngine(QObject* parent = nullptr);
    ~KorvoSynthEngine() override;

    void createParameters() override;
    void applyParameter(int id, float value) override;
    Q_INVOKABLE void randomize() override;
    // What the engine plays for a value of a discrete parameter (see
    // KorvoSynthParameters::valueStep); the panels label their steps with it.
    Q_INVOKABLE int valueStep(int id, float value) const;
    void noteOn(int note, int velocity) override;
    void noteOff(int channel, int note) override;

    void setSampleRate(uint32_t rate) override;
    void setHost(ZuAudioHost* host) override;
    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

    KorvoSynthEngineVoice* synthVoice(int index) const
    {
        return index >= 0 && index < kMaxVoices ? m_synthVoices[index] : nullptr;
    }

    // State for tests and the panels (audio-thread state: read it while the
    // stream is stopped).
    const ZuLFOscillator& lfo1() const { return m_lfo1; }
    const ZuLFOscillator& lfo2() const { return m_lfo2; }
    // The render's other ways to the same samples, each beside the plain
    // way it stands in for: the tests compare them, the benchmarks weigh
    // them. Set while no block renders.
    struct RenderPaths
    {
        // The widest instructions every block renders with: the voice
        // lanes and their filters, the effects' stages and their delay
        // reads (as far as the processor goes).
        ZuProcessor::Instructions instructions = ZuProcessor::widest();
        // The sounding voices render side by side, in lanes of the
        // instructions above (off, or with the baseline: one by one).
        bool voiceLanes = true;
        // Frames with nothing due render as a run, every frame's inputs
        // first, then the voices over all of them (in the lanes, or one by
        // one voice after voice). Off, the voices render frame by frame.
        bool runs = true;
        // A sleeping engine takes every frame up to the next due event at
        // once where nothing changes from one frame to the next.
        bool sleepInBulk = true;
        // An effect whose input and tail are exact zeros (an unheard tape
        // delay: hiss) is skipped until input reaches it again.
        bool restWhenSilent = true;
        // The reverb runs its loop over several frames at once where no
        // read reaches a slot those frames write (off: one frame at a time).
        bool readAhead = true;
        // Voices whose sources render one by one run their filters and
        // amplifiers side by side, in lanes of the instructions above,
        // where their filters are in one mode.
        bool filterLanes = true;

        // Every path off: the baseline instructions, the voices one by
        // one, frame by frame, the effects never resting.
        static RenderPaths plain()
        {
            return {ZuProcessor::Baseline, false, false, false, false, false, false};
        }
    };
    void setRenderPaths(const RenderPaths& paths);
    const RenderPaths& renderPaths() const { return m_paths; }
    // Frames whose voices rendered in the lanes (read while no block renders).
    uint64_t voiceLaneFrames() const { return m_lanes.frames(); }
    // Whether the engine sleeps (see maySleep()).
    bool isAsleep() const { return m_asleep; }
    const ZuDelayTape& tapeDelay() const { return m_delay; }
    const ZuReverbQ& reverb() const { return m_reverb; }
    const ZuChorus& chorus() const { return m_chorus; }
    const ZuFilterRC& noiseFilter() const { return m_noiseFilter; }
    const ZuFilterRCHP& dcBlocker() const { return m_dcBlocker; }
    const ZuParameterRamp& cutoffRamp() const { return m_cutoffRamp; }
    const ZuParameterRamp& resonanceRamp() const { return m_resonanceRamp; }
    const ZuParameterRamp& masterRamp() const { return m_masterRamp; }
    const ZuParameterRamp& preGainRamp() const { return m_preGainRamp; }
    const ZuParameterRamp& delayWetRamp() const { return m_wetRamp; }
    const ZuParameterRamp& delayTimeLfoRamp() const { return m_delayLfoRamp; }
    bool chorusEnabled() const { return m_chorusOn; }
    float modWheel() const { return m_modWheel; }
    float wheelTerm() const { return m_wheelTerm; }
    float afterTouch() const { return m_afterTouch; }
    float afterTouchTerm() const { return m_afterTouchTerm; }
    float lfo2FromLfo1() const { return m_lfo2FromLfo1; }
    bool midiClockOutEnabled() const { return m_midiClockOut.load(std::memory_order_relaxed); }
    uint64_t clockInterval() const { return m_clockInterval.load(std::memory_order_relaxed); }

    // The per-voice drift factors (pitch factor 1 + drift).
    static constexpr float kDrift[kMaxVoices] = {0.000375f, -0.000165f, 0.00087f, -0.001005f,
                                                 -0.0015f,  -0.000165f, -0.00045f, -0.001245f};

public slots:
    void setMidiClockOut(bool value);
    // Sets the engine's tempo; in the standalone type the transport's too.
    void setTempo(double value) override;
    void setPitchBend(float value) override;
    void setModWheel(float value) override;
    void setAfterTouch(float value) override;
    void setPolyphonicAfterTouch(int note, float value) override;

signals:
    void midiClockOut();

protected:
    // Audio thread: one timing clock to every MIDI output.
    virtual void sendMidiClock();

private:
    // Slots of the pending values beyond the parameter ids.
    enum Slot { BendSlot = NumParameters, WheelSlot, TouchSlot, TempoSlot, SlotCount };

    bool standalone() const;
    // Standalone with MIDI clock or Link as the tempo source.
    bool followsOutsideTempo() const;
    void post(int slot, float value);
    void applyPending();
    bool hasPending() const
    {
        return (m_dirty[0].load(std::memory_order_relaxed) | m_dirty[1].load(std::memory_order_relaxed)
                | m_polyDirty[0].load(std::memory_order_relaxed)
                | m_polyDirty[1].load(std::memory_order_relaxed))
               != 0;
    }
    void applyNow(int slot, float value);
    void applyEngineParameter(int id, float v);
    // Stores a clamped tempo, derives the clock interval and hands the tempo
    // to the audio thread.
    void applyTempo(double tempo);

    inline void renderFront();
    inline void stepArpeggiator();
    inline void takeHostTempo();
    inline void takePending();
    struct Inputs
    {
        float lfo1, lfo2, noise;
    };
    inline Inputs frontInputs(int k);
    void runInputs(int from, int n, float* l1, float* l2);
    // A run's noise, made up to a frame as it is asked for.
    struct NoiseRun
    {
        KorvoSynthEngine* engine;
        int from, n, done, base;
        float* voiceNoise;
        float last = 0.0f;
        void upTo(int k);
        static void fill(void* context, int frames);
    };
    inline void frontOutput(int k, float dry);
    inline int framesTogether(int frame, int frames) const;
    void renderRun(int n);
    inline float renderVoices(float l1, float l2, float voiceNoise);
    void renderVoicesRun(const float* l1, const float* l2, const float* voiceNoise, float* dry,
                         int n);
    inline void renderFrame(int frame, int frames);
    inline void endFrame();
    // Runs the effects and the master over the frames whose dry part is
    // done and writes them out. Whatever changes an effect or the master
    // calls it first, so that every frame meets them as they stood when its
    // dry sample was made.
    void flushEffects();
    inline void blockDc(float* dry, int n);
    void writeSilence(int frames);
    void renderBlock(float* left, float* right, int stride, int frames);
    // Whether the engine may sleep from this frame on (see sleep()).
    bool maySleep() const;
    bool anyVoiceSounds() const
    {
        const int count = voices();
        for (int i = 0; i < count; ++i)
            if (m_synthVoices[i]->isSounding())
                return true;
        return false;
    }
    // Frames from `frame` on while the engine sleeps; returns how many it
    // slept (until the block's end or something to do).
    int sleep(int frame, int frames);
    inline void fillSleepingRun(int from, float wet);
    inline void addSleepingFrames(int n, float wet, float timeModulation);
    void sleepInBulk(int n);
    void restEffects(int n);
    inline double hostTempo() const;
    inline void runMidiClock();

    struct EffectsRun;
    // One effect in the chain: whether it is in the chain at all, what it
    // takes of the run (the signal so far is in m_run.left and right) and
    // where its output goes, and how the signal is mixed on its way in
    // (`feed`, before the effect runs) and out (`join`, after it gave
    // something other than +0); null where nothing is mixed. The effects
    // take a frame in the order of effectStages(): a new effect joins the
    // engine there alone.
    struct EffectStage
    {
        ZuEffect* effect;
        bool on;
        ZuEffect::Frames in;
        float* left;
        float* right;
        void (*feed)(EffectsRun& run, int n);
        void (*join)(EffectsRun& run, int n);
    };
    // Defined before its first use.
    auto effectStages() const;

    ZuLFOscillator m_lfo1;
    ZuLFOscillator m_lfo2;
    ZuChorus m_chorus;
    ZuDelayTape m_delay;
    ZuReverbQ m_reverb;
    // The sounding voices while nothing but the render reaches them.
    KorvoSynthVoiceLanes m_lanes;
    ZuFilterRC m_noiseFilter;
    // Takes the DC off the voices' sum: the filter's drive and resonance
    // and the saturation leave some. Far below the lowest note.
    ZuFilterRCHP m_dcBlocker;
    static constexpr float kDcBlockerHz = 5.0f;
    // Below this, with silence coming in, what the blocker holds is let go.
    static constexpr double kDcRestFloor = 1e-9;
    ZuParameterRamp m_wetRamp;
    ZuParameterRamp m_cutoffRamp;
    ZuParameterRamp m_resonanceRamp;
    ZuParameterRamp m_masterRamp;
    ZuParameterRamp m_preGainRamp;
    ZuParameterRamp m_delayLfoRamp;
    ZuExp2Table m_exp2{12};

    // Audio-thread state.
    float m_modWheel = 0.0f;
    float m_wheelLfo2Depth = 0.0f;
    float m_wheelTerm = 0.0f;
    float m_afterTouch = 0.0f;
    float m_afterTouchLfo2Depth = 0.0f;
    float m_afterTouchTerm = 0.0f;
    float m_lfo2FromLfo1 = 0.0f;
    bool m_chorusOn = false;
    // The last value each engine parameter took, for the settings a block
    // resets when the rate changes.
    float m_applied[NumParameters] = {};

    // What the effects take of each frame, collected a run at a time.
    static constexpr int kEffectsRun = ZuAudioGenerator::kRunFrames;
    struct EffectsRun
    {
        alignas(32) float dry[kEffectsRun];
        alignas(32) float hiss[kEffectsRun];
        alignas(32) float delayTimeModulation[kEffectsRun];
        alignas(32) float reverbDecayModulation[kEffectsRun];
        alignas(32) float delayWet[kEffectsRun];
        alignas(32) float left[kEffectsRun];
        alignas(32) float right[kEffectsRun];
        alignas(32) float otherLeft[kEffectsRun];
        alignas(32) float otherRight[kEffectsRun];
    };
    EffectsRun m_run;
    int m_runFrames = 0;
    // Frames rendered, modulo the run length: runs end where it wraps, so
    // that where they end does not depend on the block size.
    int m_runPhase = 0;
    bool m_asleep = false;
    RenderPaths m_paths;
    // Where the collected frames go (interleaved: stride 2).
    float* m_outLeft = nullptr;
    float* m_outRight = nullptr;
    int m_outStride = 1;

    // MIDI clock out: the switch and the interval are shared; the pacing
    // belongs to the audio thread.
    std::atomic<bool> m_midiClockOut{false};
    std::atomic<bool> m_restartClock{false};
    std::atomic<uint64_t> m_clockInterval{0};
    uint64_t m_clockRemainder = 0;
    uint64_t m_clockLast = 0;

    // Values handed over to the audio thread: the value, then its bit.
    std::atomic<float> m_pending[SlotCount];
    std::atomic<uint64_t> m_dirty[2];
    std::atomic<float> m_polyTouch[128];
    std::atomic<uint64_t> m_polyDirty[2];

    KorvoSynthEngineVoice* m_synthVoices[kMaxVoices] = {};
};
