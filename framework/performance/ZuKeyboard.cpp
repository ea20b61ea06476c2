#include "ZuKeyboard.h"

#include "ZuMidiMessage.h"

#include <QtQml>

#include <algorithm>

namespace M = ZuMidiMessage;

namespace {

const char* const kScaleNames[23] = {
    "Chromatic", "Ionian",    "Dorian",    "Phrygian",  "Lydian",  "Mixolydian", "Aeolian",  "Locrian",
    "Maj Blues", "Min Blues", "Diminish",  "Maj Penta", "Min Penta", "Spanish",  "Gypsy",    "Arabian",
    "Egyptian",  "Ryukyu",    "Wholetone", "Maj 3rd",   "Min 3rd", "5th",        "Custom"};

// Steps above the root that belong to each scale; the custom scale has no row.
const unsigned char kIntervals[22][12] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1},
    {1, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 0}, {1, 1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0},
    {1, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1}, {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0},
    {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0}, {1, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0},
    {1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0}, {1, 0, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0},
    {1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0, 1}, {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0},
    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0}, {1, 1, 0, 1, 1, 1, 0, 1, 1, 0, 1, 0},
    {1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1}, {1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0}, {1, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 1},
    {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
    {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}};

int wrap12(int v)
{
    return ((v % 12) + 12) % 12;
}

QQmlListProperty<ZuKeyboardKey> listOf(QObject* owner, QList<ZuKeyboardKey*>& list)
{
    return QQmlListProperty<ZuKeyboardKey>(owner, &list);
}

} // namespace

ZuKeyboard::ZuKeyboard(QObject* parent)
    : QObject(parent)
{
    m_viewport.setLeft(36);
    m_viewport.setRight(47);
    m_viewport.setTop(0);
    m_viewport.setBottom(-1);
    std::fill(std::begin(m_channelNotes), std::end(m_channelNotes), -1);

    qmlRegisterType<ZuKeyboardKey>("Velmora", 1, 0, "ZuKeyboardKey");

    for (int i = 0; i < 12; ++i)
        m_notes.append(ZuKeyboardKey::noteName(i));
    for (const char* name : kScaleNames)
        m_scales.append(QString::fromLatin1(name));
    for (int i = 0; i < 128; ++i)
        m_pool.append(new ZuKeyboardKey(this));
    for (int i = 0; i < 12; ++i)
        m_scaleKeys.append(new ZuKeyboardKey(this));

    m_rootKey = 0;
    refresh();
    m_currentScale = 0;
    refresh();
}

void ZuKeyboard::setNoteCallback(NoteCallback callback, void* userData)
{
    m_noteCallback = callback;
    m_userData = userData;
}

void ZuKeyboard::setViewport(const QRect& viewport)
{
    m_viewport = viewport;
    emit viewportChanged();
}

QQmlListProperty<ZuKeyboardKey> ZuKeyboard::scaleList()
{
    return listOf(this, m_scale);
}

QQmlListProperty<ZuKeyboardKey> ZuKeyboard::keyList()
{
    return listOf(this, m_keys);
}

void ZuKeyboard::refresh()
{
    const QRect before = m_viewport;
    updateScale();
    updateKeys();
    emit scaleChanged();
    announceKeys();
    if (m_viewport != before)
        emit viewportChanged();
}

void ZuKeyboard::announceKeys()
{
    // Every announcement rebuilds the screen's keys: only a new list has one.
    if (!m_keysUnannounced)
        return;
    m_keysUnannounced = false;
    emit keysChanged();
}

void ZuKeyboard::setCurrentScale(int index)
{
    m_currentScale = std::clamp(index, 0, kCustomScale);
    refresh();
}

void ZuKeyboard::setRootKey(int key)
{
    m_rootKey = key;
    refresh();
}

void ZuKeyboard::clampViewport()
{
    const int n = m_keys.size();
    if (n == 0)
        return;
    const int x1 = m_viewport.left();
    const int x2 = m_viewport.right();
    const int w = x2 - x1 + 1;
    if (n < w) {
        m_viewport.setLeft(0);
        m_viewport.setRight(n - 1);
    } else if (x1 < 0) {
        m_viewport.setRight(x2 - x1);
        m_viewport.setLeft(0);
    } else if (x2 >= n) {
        m_viewport.setLeft(n - w);
        m_viewport.setRight(n - 1);
    }
}

void ZuKeyboard::updateScale()
{
    m_scale.clear();
    const int root = wrap12(m_rootKey);
    for (int i = 0; i < 12; ++i) {
        ZuKeyboardKey* key = m_scaleKeys.at(i);
        key->setNote(i);
        key->setBlack(ZuKeyboardKey::isBlack(i));
        // The custom scale keeps the flags its editor set.
        if (m_currentScale < kCustomScale)
            key->setActive(kIntervals[m_currentScale][wrap12(i - root)] != 0);
        m_scale.append(key);
    }
    clampViewport();
}

bool ZuKeyboard::keysMatchScale() const
{
    int next = 0;
    for (int note = kLowestNote; note <= kHighestNote; ++note) {
        if (!m_scaleKeys.at(note % 12)->active())
            continue;
        if (next >= m_keys.size() || m_keys.at(next)->note() != note)
            return false;
        ++next;
    }
    return next == m_keys.size();
}

void ZuKeyboard::updateKeys()
{
    if (keysMatchScale()) {
        clampViewport();
        return;
    }
    // A new key row keeps the register in view: the note at the left edge
    // stays there, or the next key above it when the row lacks it.
    const int left = m_viewport.left();
    const int leftNote = left >= 0 && left < m_keys.size() ? m_keys.at(left)->note() : -1;
    emit resetModel();
    m_keysUnannounced = true;
    m_keyMap.clear();
    m_keys.clear();
    int next = 0;
    for (int note = kLowestNote; note <= kHighestNote; ++note) {
        if (!m_scaleKeys.at(note % 12)->active())
            continue;
        ZuKeyboardKey* key = m_pool.at(next++);
        key->setNote(note);
        key->setBlack(ZuKeyboardKey::isBlack(note));
        m_keys.append(key);
        m_keyMap.insert(note, key);
    }
    if (leftNote >= 0)
        keepNoteAtLeft(leftNote);
    clampViewport();
}

void ZuKeyboard::keepNoteAtLeft(int note)
{
    int index = 0;
    while (index < m_keys.size() && m_keys.at(index)->note() < note)
        ++index;
    m_viewport.moveLeft(index);
}

void ZuKeyboard::updateViewport()
{
    clampViewport();
}

void ZuKeyboard::setCustomScale(float value)
{
    if (m_currentScale < kCustomScale)
        return;
    // Not-a-number fails the comparison and counts as 0.
    const float x = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    int m = int(x * 4095.0f);
    for (int i = 11; i >= 0; --i) {
        m_scaleKeys.at(i)->setActive(m & 1);
        m >>= 1;
    }
    updateKeys();
    clampViewport();
    emit scaleChanged();
    announceKeys();
    emit viewportChanged();
}

float ZuKeyboard::customScaleValue() const
{
    int m = 0;
    for (int i = 0; i < 12; ++i)
        m = (m << 1) | (m_scaleKeys.at(i)->active() ? 1 : 0);
    return float(m) / 4095.0f;
}

float ZuKeyboard::toggleKey(int index)
{
    // An index without a key changes nothing and reports the flags as they are.
    if (index < 0 || index > 11)
        return customScaleValue();
    if (m_currentScale != kCustomScale)
        m_currentScale = kCustomScale;
    ZuKeyboardKey* key = m_scaleKeys.at(index);
    key->setActive(!key->active());
    updateKeys();
    clampViewport();
    return customScaleValue();
}

void ZuKeyboard::adjustViewport(float left, float right)
{
    const float a = (float(m_viewport.right()) + right) - (float(m_viewport.left()) + left);
    if (!(a >= 7.0f && a <= 22.0f))
        return;
    m_viewport.setLeft(m_viewport.left() + int(left));
    m_viewport.setRight(m_viewport.right() + int(right));
    emit viewportChanged();
}

void ZuKeyboard::setViewportX(float value)
{
    const int x1 = m_viewport.left();
    const int x2 = m_viewport.right();
    const int n = m_keys.size();
    const float v = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    const int c = int(float(x1 + n - x2 - 1) * v);
    m_viewport.setLeft(c);
    m_viewport.setRight(c + (x2 - x1));
    m_viewport.setTop(0);
    m_viewport.setBottom(-1);
    emit viewportChanged();
}

void ZuKeyboard::send(int status, int data1, int data2, int sampleOffset)
{
    if (callbackSet())
        m_noteCallback(m_userData, status, data1, data2, sampleOffset);
}

void ZuKeyboard::sound(int note, int velocity)
{
    emit noteOn(note, velocity);
    send(M::NoteOn, note, velocity, 0);
    if (ZuKeyboardKey* key = keyForNote(note))
        key->setPressed(true);
}

void ZuKeyboard::silence(int note)
{
    emit noteOff(note);
    send(M::NoteOff, note, 0, 1);
    if (ZuKeyboardKey* key = keyForNote(note))
        key->setPressed(false);
}

void ZuKeyboard::handleNotePressed(int note, int velocity)
{
    if (!m_hold) {
        m_pressedNotes.append(note);
        sound(note, velocity);
        return;
    }
    if (m_pressedNotes.contains(note)) {
        m_pressedNotes.removeOne(note);
        silence(note);
        return;
    }
    m_pressedNotes.append(note);
    sound(note, velocity);
    if (m_pressedNotes.size() > m_voiceCount)
        silence(m_pressedNotes.takeFirst());
}

void ZuKeyboard::handleNoteReleased(int note)
{
    if (m_hold)
        return;
    m_pressedNotes.removeOne(note);
    silence(note);
}

void ZuKeyboard::setHold(bool hold)
{
    m_hold = hold;
    if (!hold) {
        while (!m_pressedNotes.isEmpty())
            silence(m_pressedNotes.takeFirst());
    }
    emit holdChanged();
}

void ZuKeyboard::handleMpeMidiIn(int action, int channel, int data1, int data2)
{
    if (!callbackSet() || channel < 0 || channel >= kMpeChannels)
        return;
    int& channelNote = m_channelNotes[channel];
    switch (action) {
    case 0:
        if (channelNote != -1)
            return;
        channelNote = data1;
        if (ZuKeyboardKey* key = keyForNote(data1)) {
            key->setPressed(true);
            send(M::NoteOn | channel, data1, data2, 0);
        }
        break;
    case 1:
        if (channelNote == -1)
            return;
        send(M::NoteOff | channel, channelNote, data2, 0);
        if (ZuKeyboardKey* key = keyForNote(channelNote))
            key->setPressed(false);
        channelNote = -1;
        break;
    case 2:
        if (channelNote != -1)
            sendBend(channel, data1, data2 + 64 - channelNote);
        break;
    case 3:
        if (channelNote != -1)
            send(M::ControlChange | channel, data1, data2, 0);
        break;
    default:
        break;
    }
}

// A slide past the bend range holds at the end of the range: both data
// bytes stay seven-bit, the low one pinned with the high one at either end.
void ZuKeyboard::sendBend(int channel, int low, int high)
{
    if (high > 127) {
        high = 127;
        low = 127;
    } else if (high < 0) {
        high = 0;
        low = 0;
    }
    send(M::PitchBend | channel, std::clamp(low, 0, 127), high, 1);
}

void ZuKeyboard::handleModulation(float x, float y, float z)
{
    if (m_modulationCallback && m_modulationUserData)
        m_modulationCallback(m_modulationUserData, x, y, z);
}

void ZuKeyboard::panic()
{
    for (int i = 0; i < 128; ++i) {
        if (m_userData)
            send(M::NoteOff, i, 0, i);
        else
            emit noteOff(i);
    }
    for (int note : qAsConst(m_pressedNotes))
        if (ZuKeyboardKey* key = keyForNote(note))
            key->setPressed(false);
    m_pressedNotes.clear();
}
