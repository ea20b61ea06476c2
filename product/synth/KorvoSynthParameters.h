#pragma once

#include <algorithm>
#include <cmath>

// The synthesizer's parameter table and the maps from a normalized value v
// (0..1) to what it sets. A discrete choice is int(k * v) with the product
// formed in single precision, so that k'/k sent by a screen gives back k'.
namespace KorvoSynthParameters {

struct Entry
{
    int id;
    const char* name;
    float defaultValue;
};

// Every id that has a display name and a default (ReverbPreDelay and
// KeyboardRootKey have neither).
const Entry* table();
int tableSize();

// KorvoSynthEngine's parameter count and tempo id (the blocks include this
// header without the engine's; the table's source checks the two agree).
constexpr int kCount = 121;
constexpr int kTempoId = 112;
constexpr float kMinTempo = 20.0f;
constexpr float kMaxTempo = 999.0f;

// What an outside source (a remote command, a patch file) may set: false for
// an id outside the table's range or a value that is not a finite number;
// otherwise *out is the value limited to the id's range.
inline bool sanitize(int id, float v, float* out)
{
    if (id < 0 || id >= kCount || !std::isfinite(v))
        return false;
    *out = id == kTempoId ? std::clamp(v, kMinTempo, kMaxTempo) : std::clamp(v, 0.0f, 1.0f);
    return true;
}

inline int choice(int k, float v)
{
    const float product = float(k) * v;
    return int(product);
}

inline int waveform(float v) { return std::min(3, choice(3, v)); }
inline int octave(float v)
{
    const float product = 6.0f * v;
    return int(product - 3.0f);
}
// Octaves of the sub oscillator below oscillator 1: 3, 2 up to v = 0.5, 1 above.
inline int subOffset(float v)
{
    const float product = 2.0f * v;
    return int(3.0f - product);
}
// 0, 2, 3, 5, 7, 12, 24 semitones, in octaves.
inline float bendRangeOctaves(float v)
{
    static constexpr float kRanges[7] = {0.0f, 1.0f / 6.0f, 0.25f, 5.0f / 12.0f, 7.0f / 12.0f,
                                         1.0f, 2.0f};
    return kRanges[std::clamp(choice(6, v), 0, 6)];
}
inline int filterMode(float v) { return std::min(4, choice(4, v)); }
inline int voiceMode(float v) { return std::min(2, choice(2, v)); }
inline int lfoWaveform(float v) { return std::min(5, choice(5, v)); }
// Switches that are on only at exactly 1 (sync, phase restart, chorus mode).
inline int onlyAtOne(float v) { return std::min(1, choice(1, v)); }
inline bool isOn(float v) { return v != 0.0f; }

inline float squared(float v) { return v * v; }
inline float cubed(float v) { return v * v * v; }
inline float bipolar(float v) { return 2.0f * v - 1.0f; }
inline float bipolarCubed(float v) { return cubed(bipolar(v)); }
inline float vibratoDepth(float v) { return v / 10.0f; }
inline float lfo2RateDepth(float v) { return 4.0f * v - 2.0f; }
inline float transposeOctaves(float v) { return 4.0f * v - 2.0f; }
// Fine tune in octaves, about +-1/12 (0.5 lands 2 cents sharp).
inline float fineOctaves(float v) { return ((v + 0.01f) * 2.0f - 1.0f) / 12.0f; }
inline float pulseWidth(float v) { return std::clamp(v, 0.007f, 0.993f); }

// The step the engine plays for v of a discrete parameter, worked out with
// the same single-precision maps: a waveform, octave or mode index, the sub
// oscillator's octaves below oscillator 1, a tempo division index for the
// synced rates and times, 0 or 1 for a switch. -1 for a continuous parameter.
// Screens label their controls with it, so a label never names a neighbour
// of what is heard.
int valueStep(int id, float v);

inline float noiseCutoffHz(float v) { return v * v * 20000.0f; }
inline float delayTimeLfoAmount(float v) { return v * v * 0.5f; }

} // namespace KorvoSynthParameters
