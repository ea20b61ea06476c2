#include "KorvoSynthParameters.h"

#include "KorvoSynthEngine.h"
#include "ZuAudioKernel.h"

namespace KorvoSynthParameters {

static_assert(kCount == KorvoSynthEngine::NumParameters, "the engine's parameter count");
static_assert(kTempoId == KorvoSynthEngine::Tempo, "the engine's tempo id");
static_assert(ZuAudioKernel::kParameterIdCount == KorvoSynthEngine::NumParameters,
              "the ids the kernel and MIDI learn accept");

namespace {
const Entry kTable[] = {
    {KorvoSynthEngine::Osc1Waveform, "Osc 1 Waveform", 0.0f},
    {KorvoSynthEngine::Osc1Octave, "Osc 1 Octave", 0.5f},
    {KorvoSynthEngine::Osc1PulseWidth, "Osc 1 Pulse Width", 0.5f},
    {KorvoSynthEngine::Osc1PulseWidthModulation, "Osc 1 Pulse Width Modulation", 0.0f},
    {KorvoSynthEngine::Osc1Volume, "Osc 1 Volume", 1.0f},
    {KorvoSynthEngine::Osc2Waveform, "Osc 2 Waveform", 0.0f},
    {KorvoSynthEngine::Osc2Octave, "Osc 2 Octave", 0.666667f},
    {KorvoSynthEngine::Osc2Coarse, "Osc 2 Coarse", 0.0f},
    {KorvoSynthEngine::Osc2Fine, "Osc 2 Fine", 0.5f},
    {KorvoSynthEngine::Osc2Volume, "Osc 2 Volume", 0.0f},
    {KorvoSynthEngine::Osc2Sync, "Osc 2 Sync", 0.0f},
    {KorvoSynthEngine::SubWaveform, "Sub Waveform", 0.33f},
    {KorvoSynthEngine::SubOctave, "Sub Octave", 0.33f},
    {KorvoSynthEngine::SubVolume, "Sub Volume", 0.0f},
    {KorvoSynthEngine::NoiseBandwidth, "Noise Bandwidth", 1.0f},
    {KorvoSynthEngine::NoiseVolume, "Noise Volume", 0.0f},
    {KorvoSynthEngine::RingVolume, "Ring Volume", 0.0f},
    {KorvoSynthEngine::PitchModulationSource1Lfo1, "Pitch Mod Source Lfo 1", 1.0f},
    {KorvoSynthEngine::PitchModulationSource1Eg1, "Pitch Mod Source Eg 1", 0.0f},
    {KorvoSynthEngine::PitchModulationSource2Lfo2, "Pitch Mod Source Lfo 2", 0.0f},
    {KorvoSynthEngine::PitchModulationSource2Eg2, "Pitch Mod Source Eg 2", 1.0f},
    {KorvoSynthEngine::PitchModulationAmount1, "Pitch Mod Amount 1", 0.0f},
    {KorvoSynthEngine::PitchModulationAmount2, "Pitch Mod Amount 2", 0.0f},
    {KorvoSynthEngine::PitchModulationDestinationOsc1, "Pitch Mod Destination Osc 1", 1.0f},
    {KorvoSynthEngine::PitchModulationDestinationOsc2, "Pitch Mod Destination Osc 2", 1.0f},
    {KorvoSynthEngine::PitchBendDestinationOsc1, "Pitch Bend Destination Osc 1", 1.0f},
    {KorvoSynthEngine::PitchBendDestinationOsc2, "Pitch Bend Destination Osc 2", 1.0f},
    {KorvoSynthEngine::PitchBendDestinationFilter, "Pitch Bend Destination Filter", 0.0f},
    {KorvoSynthEngine::PitchBendRange, "Pitch Bend Range", 0.33f},
    {KorvoSynthEngine::FilterCutoff, "Filter Cutoff", 1.0f},
    {KorvoSynthEngine::FilterResonance, "Filter Q", 0.0f},
    {KorvoSynthEngine::FilterMode, "Filter Mode", 0.0f},
    {KorvoSynthEngine::FilterEg2Lfo2, "Filter Eg 2 Lfo 2", 0.0f},
    {KorvoSynthEngine::FilterModulationEg2, "Filter Modulation Eg 2", 0.5f},
    {KorvoSynthEngine::FilterModulationLfo1, "Filter Modulation Lfo 1", 0.5f},
    {KorvoSynthEngine::FilterModulationLfo2, "Filter Modulation Lfo 2", 0.5f},
    {KorvoSynthEngine::FilterModulationOsc2, "Filter Modulation Osc 2", 0.0f},
    {KorvoSynthEngine::FilterModulationKbd, "Filter Modulation Kdb", 0.5f},
    {KorvoSynthEngine::FilterModulationVel, "Filter Modulation Vel", 0.5f},
    {KorvoSynthEngine::AmpModulationLfo1, "Amp Modulation Lfo 1", 0.5f},
    {KorvoSynthEngine::AmpModulationLfo2, "Amp Modulation Lfo 2", 0.5f},
    {KorvoSynthEngine::AmpModulationEg1, "Amp Modulation Eg 1", 1.0f},
    {KorvoSynthEngine::AmpModulationEg2, "Amp Modulation Eg 2", 0.0f},
    {KorvoSynthEngine::AmpModulationKbd, "Amp Modulation Kbd", 0.5f},
    {KorvoSynthEngine::AmpModulationVel, "Amp Modulation Vel", 0.5f},
    {KorvoSynthEngine::Eg1Attack, "Eg1 Attack", 0.0f},
    {KorvoSynthEngine::Eg1Decay, "Eg1 Decay", 0.5f},
    {KorvoSynthEngine::Eg1Sustain, "Eg1 Sustain", 0.8f},
    {KorvoSynthEngine::Eg1Release, "Eg1 Release", 0.3f},
    {KorvoSynthEngine::Eg1AttackVel, "Eg1 Attack Vel", 0.5f},
    {KorvoSynthEngine::Eg1ReleaseVel, "Eg1 Release Vel", 0.5f},
    {KorvoSynthEngine::Eg2Attack, "Eg2 Attack", 0.0f},
    {KorvoSynthEngine::Eg2Decay, "Eg2 Decay", 0.23f},
    {KorvoSynthEngine::Eg2Sustain, "Eg2 Sustain", 0.4f},
    {KorvoSynthEngine::Eg2Release, "Eg2 Release", 0.1f},
    {KorvoSynthEngine::Eg2AttackVel, "Eg2 Attack Vel", 0.5f},
    {KorvoSynthEngine::Eg2ReleaseVel, "Eg2 Release Vel", 0.5f},
    {KorvoSynthEngine::Lfo1Waveform, "Lfo 1 Waveform", 0.0f},
    {KorvoSynthEngine::Lfo1Delay, "Lfo 1 Delay", 0.0f},
    {KorvoSynthEngine::Lfo1Rate, "Lfo 1 Rate", 0.35f},
    {KorvoSynthEngine::Lfo1Sync, "Lfo 1 Sync", 0.0f},
    {KorvoSynthEngine::Lfo1PhaseMode, "Lfo 1 Phase", 0.0f},
    {KorvoSynthEngine::Lfo2Waveform, "Lfo 2 Waveform", 0.0f},
    {KorvoSynthEngine::Lfo2Delay, "Lfo 2 Delay", 0.0f},
    {KorvoSynthEngine::Lfo2Rate, "Lfo 2 Rate", 0.35f},
    {KorvoSynthEngine::Lfo2Lfo1Amount, "Lfo 2 Lfo 1 Amount", 0.0f},
    {KorvoSynthEngine::Lfo2Sync, "Lfo 2 Sync", 0.0f},
    {KorvoSynthEngine::Lfo2PhaseMode, "Lfo 2 Phase", 0.0f},
    {KorvoSynthEngine::DelayTimeLfoAmount, "Delay Time Lfo Amount", 0.0f},
    {KorvoSynthEngine::DelayTime, "Delay Time", 0.5f},
    {KorvoSynthEngine::DelayTimeKbdFollow, "Delay Time Keyboard Follow", 0.0f},
    {KorvoSynthEngine::DelayTimeSync, "Delay Time Sync", 0.0f},
    {KorvoSynthEngine::DelayFeedback, "Delay Feedback", 0.0f},
    {KorvoSynthEngine::DelayCutoff, "Delay Cutoff", 0.5f},
    {KorvoSynthEngine::DelaySpread, "Delay Spread", 0.0f},
    {KorvoSynthEngine::DelayAmount, "Delay Amount", 0.0f},
    {KorvoSynthEngine::ReverbDecay, "Reverb Decay", 0.3f},
    {KorvoSynthEngine::ReverbDamping, "Reverb Damping", 0.5f},
    {KorvoSynthEngine::ReverbModulation, "Reverb Modulation", 0.1f},
    {KorvoSynthEngine::ReverbAmount, "Reverb Amount", 0.0f},
    {KorvoSynthEngine::ReverbDecayLfo2, "Reverb Decay Lfo 2", 0.0f},
    {KorvoSynthEngine::ChorusEnabled, "Chorus Enabled", 0.0f},
    {KorvoSynthEngine::ChorusRate, "Chorus Rate", 0.38f},
    {KorvoSynthEngine::ChorusDepth, "Chorus Depth", 0.3f},
    {KorvoSynthEngine::ChorusFeedback, "Chorus Feedback", 0.0f},
    {KorvoSynthEngine::ChorusMode, "Chorus Mode", 0.0f},
    {KorvoSynthEngine::ArpeggiatorEnabled, "Arp Enabled", 0.0f},
    {KorvoSynthEngine::ArpeggiatorMode, "Arp Mode", 0.0f},
    {KorvoSynthEngine::ArpeggiatorGate, "Arp Gate", 0.5f},
    {KorvoSynthEngine::ArpeggiatorRate, "Arp Rate", 0.5f},
    {KorvoSynthEngine::ArpeggiatorSteps, "Arp Steps", 0.0f},
    {KorvoSynthEngine::ArpeggiatorSync, "Arp Sync", 1.0f},
    {KorvoSynthEngine::ArpeggiatorHold, "Arp Hold", 0.0f},
    {KorvoSynthEngine::ModWheelFilterCutoff, "Mod Wheel Filter Cutoff", 0.5f},
    {KorvoSynthEngine::ModWheelFilterResonance, "Mod Wheel Filter Resonance", 0.5f},
    {KorvoSynthEngine::ModWheelLfo2Frequency, "Mod Wheel Lfo 2 Frequency", 0.5f},
    {KorvoSynthEngine::ModWheelVibratoLfo1, "Mod Wheel Vibrato Lfo 1", 0.5f},
    {KorvoSynthEngine::ModWheelOscModulation, "Mod Wheel Osc Modulation", 0.5f},
    {KorvoSynthEngine::ModWheelFilterModulation, "Mod Wheel Filter Modulation", 0.5f},
    {KorvoSynthEngine::ModWheelPitchModulation, "Mod Wheel Pitch Modulation", 0.5f},
    {KorvoSynthEngine::AfterTouchFilterCutoff, "After Touch Filter Cutoff", 0.5f},
    {KorvoSynthEngine::AfterTouchFilterResonance, "After Touch Filter Resonance", 0.5f},
    {KorvoSynthEngine::AfterTouchLfo2Frequency, "After Touch Lfo 2 Frequency", 0.5f},
    {KorvoSynthEngine::AfterTouchVibratoLfo1, "After Touch Vibrato Lfo 1", 0.0f},
    {KorvoSynthEngine::AfterTouchOscModulation, "After Touch Osc Modulation", 0.5f},
    {KorvoSynthEngine::AfterTouchFilterModulation, "After Touch Filter Modulation", 0.5f},
    {KorvoSynthEngine::AfterTouchPitchModulation, "After Touch Pitch Modulation", 0.5f},
    {KorvoSynthEngine::MasterVolume, "Volume", 1.0f},
    {KorvoSynthEngine::PreGain, "Pre Gain", 0.8f},
    {KorvoSynthEngine::Mode, "Mode", 0.0f},
    {KorvoSynthEngine::Portamento, "Portamento", 0.0f},
    {KorvoSynthEngine::Tempo, "Tempo", 120.0f},
    {KorvoSynthEngine::GlobalTranspose, "Global Transpose", 0.5f},
    {KorvoSynthEngine::KeyboardScale, "Keyboard Scale", 0.0f},
    {KorvoSynthEngine::KeyboardScaleCustom, "Keyboard Scale Custom", 0.0f},
    {KorvoSynthEngine::DelayFlutter, "Delay Flutter", 0.5f},
    {KorvoSynthEngine::PortamentoSwitch, "Portamento Switch", 1.0f},
    {KorvoSynthEngine::LegatoSwitch, "Legato Switch", 0.0f},
    {KorvoSynthEngine::FilterModulationNoise, "Filter Modulation Noise", 0.0f},
};
} // namespace

const Entry* table()
{
    return kTable;
}

int tableSize()
{
    return int(sizeof kTable / sizeof kTable[0]);
}

namespace {
float unitRange(float v)
{
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f; // NaN: 0
}

// The synced LFO and arpeggiator rates run from the longest division at 0 to
// the shortest at 1.
int reversedDivision(float v)
{
    const float reversed = 1.0f - unitRange(v);
    return int(reversed * 20.0f);
}
} // namespace

int valueStep(int id, float v)
{
    using E = KorvoSynthEngine;
    switch (id) {
    case E::Osc1Waveform:
    case E::Osc2Waveform:
    case E::SubWaveform:
        return waveform(unitRange(v));
    case E::Osc1Octave:
    case E::Osc2Octave:
        return octave(unitRange(v));
    case E::SubOctave:
        return subOffset(v);
    case E::Osc2Coarse: {
        // Continuous in octaves: the nearest semitone.
        const float semitones = 12.0f * unitRange(v);
        return int(semitones + 0.5f);
    }
    case E::PitchBendRange:
        return std::clamp(choice(6, v), 0, 6);
    case E::FilterMode:
        return filterMode(v);
    case E::Lfo1Waveform:
    case E::Lfo2Waveform:
        return lfoWaveform(v);
    case E::Mode:
        return voiceMode(v);
    case E::Lfo1Rate:
    case E::Lfo2Rate:
    case E::ArpeggiatorRate:
        return reversedDivision(v);
    case E::DelayTime:
        return std::clamp(choice(20, v), 0, 20);
    case E::ArpeggiatorMode:
        return choice(4, unitRange(v));
    case E::ArpeggiatorSteps:
        return choice(3, unitRange(v));
    case E::Osc2Sync:
    case E::Lfo1PhaseMode:
    case E::Lfo2PhaseMode:
    case E::ChorusMode:
        return onlyAtOne(v);
    case E::PitchModulationSource1Lfo1:
    case E::PitchModulationSource1Eg1:
    case E::PitchModulationSource2Lfo2:
    case E::PitchModulationSource2Eg2:
    case E::PitchModulationDestinationOsc1:
    case E::PitchModulationDestinationOsc2:
    case E::PitchBendDestinationOsc1:
    case E::PitchBendDestinationOsc2:
    case E::PitchBendDestinationFilter:
    case E::Lfo1Sync:
    case E::Lfo2Sync:
    case E::DelayTimeKbdFollow:
    case E::DelayTimeSync:
    case E::ChorusEnabled:
    case E::ArpeggiatorEnabled:
    case E::ArpeggiatorSync:
    case E::ArpeggiatorHold:
    case E::PortamentoSwitch:
    case E::LegatoSwitch:
        return isOn(v) ? 1 : 0;
    default:
        return -1;
    }
}

} // namespace KorvoSynthParameters
