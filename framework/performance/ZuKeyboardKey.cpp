#include "ZuKeyboardKey.h"

namespace {
const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const bool kBlack[12] = {false, true, false, true, false, false, true, false, true, false, true, false};

int pitchClass(int note)
{
    return ((note % 12) + 12) % 12;
}
} // namespace

bool ZuKeyboardKey::isBlack(int note)
{
    return kBlack[pitchClass(note)];
}

QString ZuKeyboardKey::noteName(int note)
{
    return QString::fromLatin1(kNames[pitchClass(note)]);
}

QString ZuKeyboardKey::label() const
{
    if (m_note < 0)
        return QString();
    return QStringLiteral("%1%2").arg(noteName(m_note)).arg(m_note / 12 - 1);
}

QString ZuKeyboardKey::labelWithoutOctave() const
{
    if (m_note < 0)
        return QString();
    return QStringLiteral("%1").arg(noteName(m_note));
}
