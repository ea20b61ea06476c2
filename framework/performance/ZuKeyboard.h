#pragma once

#include <QObject>

// On-screen keyboard. The instrument tells it how many voices may sound.
class ZuKeyboard : public QObject
{
    Q_OBJECT

public:
    // Receives every note as a channel message (status, data1, data2, sample offset).
    using NoteCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);

    explicit ZuKeyboard(QObject* parent = nullptr) : QObject(parent) {}

    void setNoteCallback(NoteCallback callback, void* userData)
    {
        m_noteCallback = callback;
        m_noteCallbackUserData = userData;
    }
    NoteCallback noteCallback() const { return m_noteCallback; }
    void* noteCallbackUserData() const { return m_noteCallbackUserData; }

    void setVoiceCount(int count) { m_voiceCount = count; }
    int voiceCount() const { return m_voiceCount; }

private:
    NoteCallback m_noteCallback = nullptr;
    void* m_noteCallbackUserData = nullptr;
    int m_voiceCount = 8;
};
