#pragma once

#include <QObject>
#include <QStringList>

// Chord pads; each row plays one chord preset.
class ZuChorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList layoutPresets READ layoutPresets NOTIFY layoutPresetsChanged)

public:
    // Receives every note as a channel message (status, data1, data2, sample offset).
    using NoteCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);

    explicit ZuChorder(QObject* parent = nullptr) : QObject(parent) {}

    void setNoteCallback(NoteCallback callback, void* userData)
    {
        m_noteCallback = callback;
        m_noteCallbackUserData = userData;
    }
    NoteCallback noteCallback() const { return m_noteCallback; }
    void* noteCallbackUserData() const { return m_noteCallbackUserData; }

    QStringList layoutPresets() const { return m_layoutPresets; }
    void setLayoutPresets(const QStringList& names) { m_layoutPresets = names; }

signals:
    void layoutPresetsChanged();

private:
    NoteCallback m_noteCallback = nullptr;
    void* m_noteCallbackUserData = nullptr;
    QStringList m_layoutPresets;
};
