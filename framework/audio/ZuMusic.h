#pragma once

// Note, frequency and tempo-division helpers shared by the instrument, the
// voices, the LFOs, the delays and the performance tools. Out-of-range
// arguments are clamped to the nearest table entry.

// 69 + 12 log2(frequency / 440): a fractional MIDI note.
float frequencyToNote(float frequency);
// Equal temperament, A4 (69) = 440 Hz, notes 0..127.
float noteToFrequency(int note);
// "C" .. "B" for pitch classes 0..11.
const char* noteName(int pitchClass);
// Lengths in 4-beat bars: 21 entries (1/128 .. 2 bars).
float tempoDivision(int index);
// The same 21 entries, then 4 and 8 bars.
float tempoDivisionLong(int index);

constexpr int kTempoDivisionCount = 21;
constexpr int kTempoDivisionLongCount = 23;
