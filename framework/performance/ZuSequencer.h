#pragma once

#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuSong.h"
#include "ZuTrack.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QVector>


// Step editor over the song: sixteen steps of a quarter beat per page, eight
// pages, notes of one selected pitch switched on and off in one of four
// patterns. The patterns are the clip slots of one track of the sequencer's
// own song, the steps the notes of the selected slot's clip; a step with no
// note is a placeholder note that belongs to no clip and carries what the
// step last held. Every edit is announced as the song object through
// modelChanged.
//
// GUI thread only. The song may one day be stepped on the audio thread: the
// note-list changes go through the clip, and the notes' writers, which take
// the song lock; a step is silenced and taken out of its clip in one hold of
// that lock.
class ZuSequencer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ZuSong* song READ song CONSTANT)
    Q_PROPERTY(QQmlListProperty<ZuClipSlot> patterns READ patternList NOTIFY patternsChanged)
    Q_PROPERTY(QQmlListProperty<ZuClipNote> steps READ stepList NOTIFY stepsChanged)
    Q_PROPERTY(int selectedPattern READ selectedPattern WRITE setSelectedPattern NOTIFY selectedPatternChanged)
    Q_PROPERTY(bool shift READ shift WRITE setShift NOTIFY shiftChanged)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int stepsLength READ stepsLength NOTIFY stepsChanged)
    Q_PROPERTY(int selectedPitch READ selectedPitch WRITE setSelectedPitch NOTIFY selectedPitchChanged)

public:
    using NoteCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);

    static constexpr int PatternCount = 4;
    static constexpr int PageCount = 8;
    static constexpr int StepsPerPage = 16;
    static constexpr int MaxSteps = PageCount * StepsPerPage;
    static constexpr float StepLength = 0.25f;
    static constexpr float MaxPatternLength = MaxSteps * StepLength;

    explicit ZuSequencer(QObject* parent = nullptr);
    ~ZuSequencer() override;

    // Where noteOn and noteOff go; both must be set for anything to go.
    void setNoteCallback(NoteCallback callback, void* userData);

    ZuSong* song() const { return m_song; }
    // The track whose slots are the patterns; held weakly, as a song read
    // may replace it.
    ZuTrack* track() const { return m_track.data(); }
    void setTrack(ZuTrack* track);
    ZuClip* clip() const { return m_clip.data(); }
    ZuClip* playingClip() const { return m_playingClip.data(); }
    int playingClipIndex() const { return m_playingClipIndex; }

    QList<ZuClipSlot*> patterns() const;
    QList<ZuClipNote*> steps() const;
    QQmlListProperty<ZuClipSlot> patternList();
    QQmlListProperty<ZuClipNote> stepList();

    int selectedPattern() const { return m_selectedPattern; }
    void setSelectedPattern(int pattern);
    bool shift() const { return m_shift; }
    void setShift(bool value);
    int currentPage() const { return m_currentPage; }
    void setCurrentPage(int page);
    int stepsLength() const;
    int selectedPitch() const { return m_selectedPitch; }
    void setSelectedPitch(int pitch);

    Q_INVOKABLE void songStopped();
    Q_INVOKABLE float stepsModsValue(int index) const;

public slots:
    void toggleStep(int index);
    void stopNoteWhenPitchChanged(ZuClipNote* note);
    void addStep();
    void removeStep();
    void launchPattern();
    void updateClip();
    void updateSteps();
    void noteOn(int note, int velocity);
    void noteOff(int note);
    void setStepsMods(int index, float value);
    void playingPosition();
    void setPlayingClip(int index);

signals:
    void modelChanged(QJsonObject songObject);
    void selectedStepChanged();
    void triggeredChanged();
    void patternsChanged();
    void stepsChanged();
    void selectedPatternChanged();
    void shiftChanged();
    void currentPageChanged();
    void selectedPitchChanged();

private:
    // What a step last held: a pitch of -1 matches no pitch.
    struct StepMemory
    {
        float velocity = 0.0f;
        int pitch = -1;
        float duration = 0.0f;
    };

    static int patternCount(QQmlListProperty<ZuClipSlot>* list);
    static ZuClipSlot* patternAt(QQmlListProperty<ZuClipSlot>* list, int index);
    static int stepCount(QQmlListProperty<ZuClipNote>* list);
    static ZuClipNote* stepAt(QQmlListProperty<ZuClipNote>* list, int index);

    ZuClipSlot* patternSlot(int pattern) const;
    void rebuildSteps();
    ZuClipNote* placeholder(int step);
    // Ends a note the engine is sounding: its flag, the track's noteOff and
    // the output's note-off.
    void silence(ZuClipNote* note);

    NoteCallback m_noteCallback = nullptr;
    void* m_userData = nullptr;
    ZuSong* m_song = nullptr;
    QPointer<ZuTrack> m_track;
    QPointer<ZuClip> m_clip;
    QPointer<ZuClip> m_playingClip;
    bool m_shift = false;
    int m_selectedPattern = 0;
    int m_currentPage = 0;
    int m_selectedPitch = 60;
    int m_playingClipIndex = 0;
    float m_stepMods[PatternCount][MaxSteps] = {};
    // Weak: a clip that goes takes its notes along.
    QVector<QPointer<ZuClipNote>> m_steps;
    StepMemory m_stepMemory[PatternCount][MaxSteps];
};
