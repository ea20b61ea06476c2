#pragma once

#include "ZuKeyboardKey.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QQmlListProperty>
#include <QRect>
#include <QStringList>

// Model of the on-screen keyboard: which notes are shown as keys (a scale over
// a root key, or a custom set of pitch classes), which stretch of that row is
// visible, and the notes played by touching them. Every note goes out as a
// signal and through the note callback. GUI thread only.
class ZuKeyboard : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QRect viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    Q_PROPERTY(QStringList notes READ notes CONSTANT)
    Q_PROPERTY(QStringList scales READ scales CONSTANT)
    Q_PROPERTY(QQmlListProperty<ZuKeyboardKey> scale READ scaleList NOTIFY scaleChanged)
    Q_PROPERTY(QQmlListProperty<ZuKeyboardKey> keys READ keyList NOTIFY keysChanged)
    Q_PROPERTY(int currentScale READ currentScale WRITE setCurrentScale NOTIFY currentScaleChanged)
    Q_PROPERTY(int rootKey READ rootKey WRITE setRootKey NOTIFY rootKeyChanged)
    Q_PROPERTY(bool hold READ hold WRITE setHold NOTIFY holdChanged)

public:
    using NoteCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);
    using ModulationCallback = void (*)(void* userData, float x, float y, float z);

    static constexpr int kLowestNote = 12;
    static constexpr int kHighestNote = 115;
    static constexpr int kCustomScale = 22;
    static constexpr int kMpeChannels = 16;

    explicit ZuKeyboard(QObject* parent = nullptr);

    void setNoteCallback(NoteCallback callback, void* userData);
    NoteCallback noteCallback() const { return m_noteCallback; }
    void* noteCallbackUserData() const { return m_userData; }
    void setVoiceCount(int count) { m_voiceCount = count; }
    int voiceCount() const { return m_voiceCount; }

    QRect viewport() const { return m_viewport; }
    void setViewport(const QRect& viewport);
    QStringList notes() const { return m_notes; }
    QStringList scales() const { return m_scales; }
    QQmlListProperty<ZuKeyboardKey> scaleList();
    QQmlListProperty<ZuKeyboardKey> keyList();
    const QList<ZuKeyboardKey*>& scaleKeys() const { return m_scale; }
    const QList<ZuKeyboardKey*>& keys() const { return m_keys; }
    ZuKeyboardKey* keyForNote(int note) const { return m_keyMap.value(note, nullptr); }
    const QList<int>& pressedNotes() const { return m_pressedNotes; }

    int currentScale() const { return m_currentScale; }
    void setCurrentScale(int index);
    int rootKey() const { return m_rootKey; }
    void setRootKey(int key);
    // Parameter value 0..1: twelve pitch-class bits, C in the highest.
    void setCustomScale(float value);

    bool hold() const { return m_hold; }
    void setHold(bool hold);

    Q_INVOKABLE void updateScale();
    Q_INVOKABLE void updateKeys();
    Q_INVOKABLE void updateViewport();
    Q_INVOKABLE void setViewportX(float value);
    Q_INVOKABLE void adjustViewport(float left, float right);
    Q_INVOKABLE float toggleKey(int index);

public slots:
    void handleNotePressed(int note, int velocity);
    void handleNotePressed(int note) { handleNotePressed(note, 0); }
    void handleNotePressed() { handleNotePressed(0, 0); }
    void handleNoteReleased(int note);
    void handleNoteReleased() { handleNoteReleased(0); }
    void handleMpeMidiIn(int action, int channel, int data1, int data2);
    void handleModulation(float x, float y, float z);
    void panic();

signals:
    void keysChanged();
    void scaleChanged();
    void viewportChanged();
    void currentScaleChanged();
    void holdChanged();
    void holdNotesChanged();
    void resetModel();
    void rootKeyChanged();
    void noteOn(int note, int velocity);
    void noteOff(int note);
    void mpeMidiIn(int status, int data1, int data2, float deltaFrames);
    void mpeMidiIn(int status, int data1, int data2);

private:
    void clampViewport();
    void keepNoteAtLeft(int note);
    float customScaleValue() const;
    void refresh();
    // Whether the key list holds exactly the notes of the active scale keys.
    bool keysMatchScale() const;
    // keysChanged, once for each new key list.
    void announceKeys();
    void sound(int note, int velocity);
    void silence(int note);
    void send(int status, int data1, int data2, int sampleOffset);
    void sendBend(int channel, int low, int high);
    bool callbackSet() const { return m_noteCallback && m_userData; }

    NoteCallback m_noteCallback = nullptr;
    void* m_userData = nullptr;
    ModulationCallback m_modulationCallback = nullptr;
    void* m_modulationUserData = nullptr;
    QStringList m_notes;
    QStringList m_scales;
    QList<ZuKeyboardKey*> m_pool;
    QList<ZuKeyboardKey*> m_scaleKeys;
    QList<ZuKeyboardKey*> m_keys;
    bool m_keysUnannounced = false;
    QList<ZuKeyboardKey*> m_scale;
    QMap<int, ZuKeyboardKey*> m_keyMap;
    QRect m_viewport;
    QList<int> m_pressedNotes;
    int m_channelNotes[kMpeChannels];
    int m_rootKey = 0;
    int m_currentScale = 0;
    int m_voiceCount = 8;
    bool m_hold = false;
};
