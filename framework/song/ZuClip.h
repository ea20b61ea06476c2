#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

class ZuClipNote;
class ZuClipSlot;
class ZuSong;

// A loopable stretch of beats holding MIDI notes, the content of one clip
// slot. Knows its play state and position, its loop (0 <= start < end <= the
// longest loop) and the part of the piano roll an editor shows. GUI thread,
// except that the engine's step writes the play state, position and note
// lists under the song mutex: every operation here that reads or writes what
// the step touches holds the song lock (ZuSongLock) too, and the note lists
// it hands out are copies that share nothing with its own.
class ZuClip : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuClipSlot* slot READ slot CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool triggered READ triggered WRITE setTriggered NOTIFY triggeredChanged)
    Q_PROPERTY(bool looping READ looping WRITE setLooping NOTIFY loopingChanged)
    Q_PROPERTY(bool isAudio READ isAudio NOTIFY typeChanged)
    Q_PROPERTY(bool isMidi READ isMidi NOTIFY typeChanged)
    Q_PROPERTY(float playingPosition READ playingPosition WRITE setPlayingPosition NOTIFY playingPositionChanged)
    Q_PROPERTY(float progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(float loopStart READ loopStart NOTIFY loopStartChanged)
    Q_PROPERTY(float loopEnd READ loopEnd NOTIFY loopEndChanged)
    Q_PROPERTY(float length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(int signatureNumerator READ signatureNumerator WRITE setSignatureNumerator NOTIFY signatureNumeratorChanged)
    Q_PROPERTY(int signatureDenominator READ signatureDenominator WRITE setSignatureDenominator NOTIFY signatureDenominatorChanged)
    Q_PROPERTY(QRectF viewport READ viewport WRITE setViewport NOTIFY viewportChanged)

public:
    enum Type { Midi = 0, Audio = 1 };
    static constexpr float MaxLoopEnd = 4000.0f;
    static constexpr double MaxPitchRange = 128.0;
    // The most notes a clip holds: the step walks every note of a playing
    // clip at every tick on the audio thread.
    static constexpr int MaxNotes = 10000;

    ZuClip(QObject* parent, const QString& path);

    // The parent slot; null once the clip has left it.
    ZuClipSlot* slot() const;
    // The song through slot and track; null when any link is missing.
    ZuSong* song() const;
    QString path() const { return m_path; }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int type() const { return m_type; }
    void setType(int type);
    bool isAudio() const { return m_type == Audio; }
    bool isMidi() const { return m_type == Midi; }

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    bool recording() const { return m_recording; }
    void setRecording(bool recording);
    bool triggered() const { return m_triggered; }
    void setTriggered(bool triggered);
    bool looping() const { return m_looping; }
    void setLooping(bool looping);
    bool stopPending() const { return m_stopPending; }
    void setStopPending(bool pending);

    float playingPosition() const { return m_playingPosition; }
    void setPlayingPosition(float position);
    float progress() const { return float(m_progress); }
    float blinkPhase() const { return m_blinkPhase; }

    float length() const { return m_length; }
    // Shortening, or writing the current length again, resets the loop to
    // the whole clip. A length that is not positive is refused; one beyond
    // MaxLoopEnd becomes MaxLoopEnd.
    void setLength(float length);
    float loopStart() const { return m_loopStart; }
    float loopEnd() const { return m_loopEnd; }
    // Refused when it would not stay below the loop end.
    void setLoopStart(float start);
    // Refused above MaxLoopEnd or when not above the loop start; a loop end
    // past the length lengthens the clip.
    void setLoopEnd(float end);

    int signatureNumerator() const { return m_signatureNumerator; }
    void setSignatureNumerator(int value);
    int signatureDenominator() const { return m_signatureDenominator; }
    void setSignatureDenominator(int value);

    QRectF viewport() const;
    void setViewport(const QRectF& viewport);

    QList<ZuClipNote*> notes() const;
    QList<ZuClipNote*> recordingNotes() const;
    QList<ZuClipNote*> selectedNotes() const { return m_selectedNotes; }
    int noteCount() const;
    bool hasNoteObject(const ZuClipNote* note) const;
    // Both refuse (false) a note beyond MaxNotes.
    bool addNote(ZuClipNote* note);
    bool addRecordingNote(ZuClipNote* note);
    void removeNote(ZuClipNote* note);
    void removeNotes(const QList<ZuClipNote*>& notes);
    void removeRecordingNote(ZuClipNote* note);
    // Replaces the note list; the notes become children of this clip.
    void setNotes(const QList<ZuClipNote*>& notes);
    void notesEdited(bool withSelection);

    Q_INVOKABLE ZuClipNote* note(float time, int pitch) const;
    Q_INVOKABLE ZuClipNote* hasNote(float time) const;

    // The debug line a refused recording writes.
    static QString fullText();

    static ZuClip* fromJson(ZuClipSlot* slot, const QJsonObject& object);
    QJsonObject toJson() const;

public slots:
    void fitViewport();
    void bang();
    QRectF selectNotes(QRectF selection);
    void clearSelection();
    void createRecordingNote(float time, float duration, int pitch, float velocity);
    // Every note being recorded at the pitch is released.
    void endRecordingNote(int pitch);
    // A note held across the loop end goes on from the loop's top, unless
    // its key was released before this runs.
    void continueRecordingNote(int pitch, float velocity);

signals:
    void nameChanged();
    void colorChanged();
    void idChanged();
    void typeChanged();
    void playingChanged();
    void triggeredChanged();
    void recordingChanged();
    void playingPositionChanged();
    void loopStartChanged();
    void loopEndChanged();
    void lengthChanged();
    void loopingChanged();
    void progressChanged();
    void notesChanged();
    void viewportChanged();
    void signatureNumeratorChanged();
    void signatureDenominatorChanged();

private:
    // The step and MIDI input work on the lists in place, under the lock.
    friend class ZuSongEngine;
    friend class ZuSong;

    void repaintSlot();
    void clampViewport();
    void runSongToJson();

    QString m_path;
    QRectF m_viewport{0.0, 55.0, 4.0, 12.0};
    QColor m_color;
    QString m_name;
    int m_type = Midi;
    int m_signatureNumerator = 0;
    int m_signatureDenominator = 0;
    bool m_playing = false;
    bool m_recording = false;
    bool m_triggered = false;
    bool m_looping = true;
    bool m_stopPending = false;
    float m_playingPosition = 0.0f;
    float m_length = 4.0f;
    float m_loopStart = 0.0f;
    float m_loopEnd = 4.0f;
    float m_blinkPhase = 0.0f;
    double m_progress = 0.0;
    QList<ZuClipNote*> m_notes;
    QList<ZuClipNote*> m_selectedNotes;
    QList<ZuClipNote*> m_recordingNotes;
    // The keys recorded into this clip and not yet released.
    bool m_heldPitches[128] = {};
};
