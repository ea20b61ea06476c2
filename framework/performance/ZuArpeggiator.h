#pragma once

#include "ZuMidiGenerator.h"

#include <QList>
#include <QObject>

#include <atomic>
#include <mutex>

// Arpeggiator: receives the held notes while enabled and plays them back into
// its owner through the two note callbacks. Its own mutex guards its note
// lists; callers that also hold the instrument's mutex take that one first.
class ZuArpeggiator : public QObject, public ZuMidiGenerator
{
    Q_OBJECT

public:
    using NoteCallback = void (*)(void* userData, int note, int velocity);

    explicit ZuArpeggiator(QObject* parent = nullptr) : QObject(parent) {}

    void setNoteOnCallback(NoteCallback callback, void* userData);
    void setNoteOffCallback(NoteCallback callback, void* userData);

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on);

    void noteOn(int note, int velocity);
    void noteOff(int note);

    void process() override {}

private:
    std::atomic<bool> m_enabled{false};
    NoteCallback m_noteOn = nullptr;
    NoteCallback m_noteOff = nullptr;
    void* m_userData = nullptr;
    std::mutex m_mutex;
    QList<int> m_pressedNotes;
};
