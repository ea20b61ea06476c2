#include "ZuArpeggiator.h"

void ZuArpeggiator::setNoteOnCallback(NoteCallback callback, void* userData)
{
    m_noteOn = callback;
    m_userData = userData;
}

void ZuArpeggiator::setNoteOffCallback(NoteCallback callback, void* userData)
{
    m_noteOff = callback;
    m_userData = userData;
}

void ZuArpeggiator::setEnabled(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled.store(on, std::memory_order_relaxed);
}

void ZuArpeggiator::noteOn(int note, int)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pressedNotes.contains(note))
        m_pressedNotes.append(note);
}

void ZuArpeggiator::noteOff(int note)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pressedNotes.removeOne(note);
}
