#include "ZuMusic.h"

#include <algorithm>
#include <cmath>

namespace {

struct NoteTable
{
    double hz[128];
    NoteTable()
    {
        // Rounded to six decimals, as the frequencies are published.
        for (int n = 0; n < 128; ++n)
            hz[n] = std::round(440.0 * std::pow(2.0, (n - 69) / 12.0) * 1e6) / 1e6;
        // The top note keeps its published value, 1.4 mHz above equal
        // temperament.
        hz[127] = 12543.855333;
    }
};

const NoteTable& noteTable()
{
    static const NoteTable table;
    return table;
}

const float kDivisions[kTempoDivisionLongCount] = {
    0.0078125f, 0.015625f, 0.020625f, 0.0234375f, 0.03125f, 0.04125f, 0.046875f,
    0.0625f,    0.0825f,   0.09375f,  0.125f,     0.165f,   0.1875f,  0.25f,
    0.33f,      0.375f,    0.5f,      0.66f,      0.75f,    1.0f,     2.0f,
    4.0f,       8.0f,
};

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

} // namespace

float frequencyToNote(float frequency)
{
    return 69.0f + 12.0f * std::log2(frequency / 440.0f);
}

float noteToFrequency(int note)
{
    return static_cast<float>(noteTable().hz[std::clamp(note, 0, 127)]);
}

const char* noteName(int pitchClass)
{
    return kNoteNames[std::clamp(pitchClass, 0, 11)];
}

float tempoDivision(int index)
{
    return kDivisions[std::clamp(index, 0, kTempoDivisionCount - 1)];
}

float tempoDivisionLong(int index)
{
    return kDivisions[std::clamp(index, 0, kTempoDivisionLongCount - 1)];
}
