#pragma once

#include "ZuAudioObject.h"
#include "ZuClipSlot.h"
#include "ZuSongEngine.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <mutex>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUndoStack>

#include <atomic>
#include <memory>

class QUndoCommand;
class ZuClip;
class ZuClipNote;
class ZuClipSlot;
class ZuMidiDevice;
class ZuScene;
class ZuSongEngine;
class ZuTrack;

// What the song is connected to; only Offline and what QML writes are ever
// stored, and Live switches on the behaviour of a live set.
namespace ZuSongState {
Q_NAMESPACE
enum Value {
    IncompatibleBridge = 0,
    IncompatibleControlSurface = 1,
    InvalidReport = 2,
    Offline = 3,
    Midi = 4,
    WaitingForReport = 5,
    Loading = 6,
    Live = 7
};
Q_ENUM_NS(Value)
} // namespace ZuSongState

struct TempoSignature
{
    Q_GADGET
    Q_PROPERTY(int numerator MEMBER numerator)
    Q_PROPERTY(int denominator MEMBER denominator)

public:
    int numerator = 0;
    int denominator = 0;
};
Q_DECLARE_METATYPE(TempoSignature)

// The root of the clip-launching arrangement: scenes are the rows, tracks
// the columns, every track holds one clip slot per scene. Owns its master
// track, scenes and tracks (QObject children) and its engine. The whole
// arrangement converts to and from one JSON object: toJson announces it
// through songChanged, fromJson replaces the scenes and tracks.
//
// GUI thread. Nothing places the song in the audio chain yet. For when the
// engine steps it on the audio thread: the step and midiIn hold the song
// mutex for their whole run, and everything on the GUI thread that reads or
// writes what the step touches holds it too, through ZuSongLock (which a
// thread may take again while it holds it): the scene, track, slot and note
// lists, a slot's clip, the launch requests, the play state, loops, notes,
// meters and held notes, and the readers that write the song object or copy
// and search notes. The model's signals raised under the lock are emitted
// once it is released. The transport flags and counters the step reads are
// atomics. Whatever takes a clip or track out of play ends its notes in the
// same hold of the lock, so that what the devices receive always ends with
// every note off.
//
// Outside input is bounded: a song object of more than MaxSlots clip slots
// (scenes x tracks) or a clip of more than ZuClip::MaxNotes notes is refused
// whole, and recording stops adding notes to a full clip.
class ZuSong : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_INTERFACES(ZuAudioObject)
    Q_PROPERTY(int state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(TempoSignature tempoSignature READ tempoSignature NOTIFY tempoSignatureChanged)
    Q_PROPERTY(QString tempoSignatureLabel READ tempoSignatureLabel NOTIFY tempoSignatureChanged)
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool overdub READ overdub WRITE setOverdub NOTIFY overdubChanged)
    Q_PROPERTY(bool looping READ looping NOTIFY loopingChanged)
    Q_PROPERTY(bool metronome READ metronome WRITE setMetronome NOTIFY metronomeChanged)
    Q_PROPERTY(QString tempoLabel READ tempoLabel NOTIFY tempoChanged)
    Q_PROPERTY(QString pitchLabel READ pitchLabel NOTIFY pitchChanged)
    Q_PROPERTY(float tempo READ tempo NOTIFY tempoChanged)
    Q_PROPERTY(double baseTempo READ baseTempo WRITE setBaseTempo NOTIFY baseTempoChanged)
    Q_PROPERTY(int midiRecordingQuantization READ midiRecordingQuantization WRITE setMidiRecordingQuantization NOTIFY midiRecordingQuantizationChanged)
    Q_PROPERTY(int clipTriggerQuantization READ clipTriggerQuantization WRITE setClipTriggerQuantization NOTIFY clipTriggerQuantizationChanged)
    Q_PROPERTY(QString position READ position NOTIFY positionChanged)
    Q_PROPERTY(ZuTrack* masterTrack READ masterTrack NOTIFY masterTrackChanged)
    Q_PROPERTY(QQmlListProperty<ZuScene> scenesModel READ scenesModel NOTIFY scenesChanged)
    Q_PROPERTY(QQmlListProperty<ZuTrack> tracksModel READ tracksModel NOTIFY tracksChanged)
    Q_PROPERTY(QQmlListProperty<ZuTrack> returnTracksModel READ returnTracksModel NOTIFY returnTracksChanged)
    Q_PROPERTY(bool hasSoloTracks READ hasSoloTracks NOTIFY hasSoloTracksChanged)
    Q_PROPERTY(bool hasSoloReturnTracks READ hasSoloReturnTracks NOTIFY hasSoloReturnTracksChanged)
    Q_PROPERTY(int selectedTrackType READ selectedTrackType NOTIFY selectedTrackTypeChanged)
    Q_PROPERTY(int selectedTrack READ selectedTrack NOTIFY selectedTrackChanged)
    Q_PROPERTY(int selectedScene READ selectedScene NOTIFY selectedSceneChanged)
    Q_PROPERTY(ZuClipSlot* selectedSlot READ selectedSlot WRITE setSelectedSlot NOTIFY selectedSlotChanged)
    Q_PROPERTY(float loadingProgress READ loadingProgress NOTIFY loadingProgressChanged)
    Q_PROPERTY(bool shiftPressed READ shiftPressed WRITE setShiftPressed NOTIFY shiftPressedChanged)
    Q_PROPERTY(bool mixerOpen READ mixerOpen WRITE setMixerOpen NOTIFY mixerOpenChanged)
    Q_PROPERTY(QStringList trackNames READ trackNames NOTIFY trackNamesChanged)

public:
    static constexpr double MinTempo = 20.0;
    static constexpr double MaxTempo = 999.0;
    static constexpr int TicksPerBeat = 24;
    // The most clip slots (scenes x tracks) a song read from outside holds.
    static constexpr int MaxSlots = 16384;

    explicit ZuSong(QObject* parent = nullptr, bool withEngine = true);
    ~ZuSong() override;

    // "#rrggbb", or "#aarrggbb" when the colour is not opaque.
    static QString colorText(const QColor& color);

    int state() const { return m_state.load(std::memory_order_relaxed); }
    TempoSignature tempoSignature() const { return m_tempoSignature; }
    QString tempoSignatureLabel() const;
    bool playing() const { return m_playing.load(std::memory_order_relaxed); }
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    bool overdub() const { return m_overdub.load(std::memory_order_relaxed); }
    bool looping() const { return m_looping; }
    bool metronome() const { return m_metronome; }
    float tempo() const { return m_tempo; }
    float pitch() const { return m_pitch; }
    QString tempoLabel() const;
    QString pitchLabel() const;
    float tickLength() const { return m_tickLength.load(std::memory_order_relaxed); }
    float tickPeriod() const { return m_tickPeriod.load(std::memory_order_relaxed); }
    float launchCounter() const { return m_launchCounter.load(std::memory_order_relaxed); }
    float launchLength() const { return m_launchLength.load(std::memory_order_relaxed); }
    int midiRecordingQuantization() const { return m_midiRecordingQuantization; }
    int clipTriggerQuantization() const { return m_clipTriggerQuantization; }
    QString position() const;
    ZuTrack* masterTrack() const { return m_masterTrack; }
    bool hasSoloTracks() const;
    bool hasSoloReturnTracks() const;
    int selectedTrackType() const { return m_selectedTrackType; }
    int selectedTrack() const { return m_selectedTrack; }
    int selectedScene() const { return m_selectedScene; }
    ZuClipSlot* selectedSlot() const { return m_selectedSlot.data(); }
    void setSelectedSlot(ZuClipSlot* slot);
    float loadingProgress() const { return m_loadingProgress; }
    bool shiftPressed() const { return m_shiftPressed; }
    void setShiftPressed(bool value);
    bool mixerOpen() const { return m_mixerOpen; }
    void setMixerOpen(bool value);
    QStringList trackNames();

    QList<ZuScene*> scenes() const { return m_scenes; }
    QList<ZuTrack*> tracks() const { return m_tracks; }
    QList<ZuTrack*> visibleTracks() const { return m_visibleTracks; }
    QList<ZuTrack*> soloedTracks() const { return m_soloedTracks; }
    QQmlListProperty<ZuScene> scenesModel();
    QQmlListProperty<ZuTrack> tracksModel();
    QQmlListProperty<ZuTrack> returnTracksModel();

    ZuSongEngine* engine() const { return m_engine.get(); }
    QUndoStack* undoStack() { return &m_undoStack; }
    // std::mutex rather than QMutex: the thread sanitizer sees every hand-over.
    std::mutex& mutex() { return m_mutex; }
    bool reading() const { return m_reading; }
    bool waitingForBar() const { return m_waitingForBar.load(std::memory_order_relaxed); }

    int scrubCount() const { return m_scrubCount; }
    float scrubInterval() const { return m_scrubInterval; }
    float scrubDirection() const { return m_scrubDirection; }
    bool scrubbing() const { return m_scrubTimer.isActive(); }
    int scrubTimerInterval() const { return m_scrubTimer.interval(); }

    virtual void setState(int state);
    virtual void setMetronome(bool value);
    virtual void setPlaying(bool value);
    virtual void setRecording(bool value);
    virtual void setOverdub(bool value);
    virtual void setMidiRecordingQuantization(int value);
    virtual void setClipTriggerQuantization(int value);
    virtual void fireScene(ZuScene* scene);
    virtual void fireSlot(ZuClipSlot* slot);
    virtual void setTrackMute(const QString& path, bool value);
    virtual void soloTrack(ZuTrack* track, bool value, bool exclusive);
    virtual void setTrackFoldState(const QString& path, bool value);
    virtual void createClip(ZuClipSlot* slot);
    virtual void deleteClip(ZuClipSlot* slot);
    virtual void fromJson(const QJsonObject& song);
    virtual void toJson();

    // Parses a song text and reads it; refuses, leaving the song as it is,
    // a text that does not parse, is not an object or is an empty object,
    // and a song too big to hold (readError then says why).
    bool readJson(const QByteArray& text);
    // Why the last fromJson refused its object; empty when it read it.
    QString readError() const { return m_readError; }

    // Waits until no step off the GUI thread is still emitting the signals
    // of objects it found in the lists. GUI thread: before deleting model
    // objects it has taken out of the lists.
    void settle();

    // End every note the clip sounds / the track sounds or passes through,
    // with the note-offs on the track's output.
    static void silenceClip(ZuTrack* track, ZuClip* clip);
    static void silenceTrack(ZuTrack* track);

    void processInterleaved(float* output, const float* input, int frames) override;
    void processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                       int frames) override;

public slots:
    double baseTempo() const { return m_baseTempo; }
    void setBaseTempo(double value);
    void scrubForward();
    void scrubBackward();
    void scrubStop();
    void scrub();
    void setPitch(float value);
    void midiIn(QString name, int status, int data1, int data2, float delta);
    void midiDevicesChanged(QList<ZuMidiDevice*> inputs, QList<ZuMidiDevice*> outputs);
    void setArm(ZuTrack* track, bool value, bool exclusive);
    void setTrackName(ZuTrack* track, QString name);
    void setSceneName(ZuScene* scene, QString name);
    void sendMidiMessage(int status, int data1, int data2);
    void stopTrackClips(ZuTrack* track);
    void stopAllClips();
    void redo();
    void undo();
    void setLoop(bool value);
    void setSelectedScene(int scene_id);
    void setSelectedTrack(int track_type, int track_id);
    void nudgeDown(bool value);
    void nudgeUp(bool value);
    void tapTempo();
    void pushToStack(QUndoCommand* command);
    void addScene(ZuScene* scene, int index);
    void addScene(ZuScene* scene) { addScene(scene, -1); }
    void addTrack(ZuTrack* track, int index);
    void addTrack(ZuTrack* track) { addTrack(track, -1); }
    ZuTrack* addMidiTrack();
    void addScene();
    void deleteScene(int index);
    void deleteTrack(int index);
    void duplicateScene(int index);
    void duplicateTrack(int index);
    void addAudioTrack();
    void addReturnTrack();
    void deleteScene(ZuScene* scene);
    void deleteTrack(ZuTrack* track);
    void updateNotes(QString path, QList<ZuClipNote*> notes);
    void updateClipLoopEnd(QString path, float loopEnd);
    void updateClipLoopStart(QString path, float loopStart);
    void updateSelectedSlot();
    virtual void updateTempo();

signals:
    void bang();
    void baseTempoChanged();
    void stateChanged();
    void playingChanged();
    void recordingChanged();
    void loopingChanged();
    void metronomeChanged();
    void tempoChanged();
    void pitchChanged();
    void tempoSignatureChanged();
    void midiRecordingQuantizationChanged();
    void clipTriggerQuantizationChanged();
    void positionChanged();
    void hasSoloTracksChanged();
    void hasSoloReturnTracksChanged();
    void selectedTrackChanged();
    void selectedTrackTypeChanged();
    void selectedSceneChanged();
    void selectedSlotChanged();
    void loadingProgressChanged();
    void masterTrackChanged();
    void returnTracksChanged();
    void scenesChanged();
    void tracksChanged();
    void songModelChanged();
    void shiftPressedChanged();
    void mixerOpenChanged();
    void midiOpenChanged();
    void trackNamesChanged();
    void overdubChanged();
    void songChanged(QJsonObject song);

private:
    // The step counts the launch boundaries in the song's own counter and
    // walks the track list in place.
    friend class ZuSongEngine;
    friend class ZuSongLock;

    // The metronome's click and the Link bar wait before the engine steps.
    void prepareBlock();
    void rebuildVisibleTracks();
    // Ends every note the tracks sound or pass through.
    void silenceTracks(const QList<ZuTrack*>& tracks);
    void replaceSelectedSlot(ZuClipSlot* slot);
    // MIDI input into the clip being recorded, under the lock.
    void recordNoteOn(ZuClip* clip, int pitch, float velocity);
    void recordNoteOff(ZuClip* clip, int pitch);
    // A copy of the source slot's clip for the new slot: length, loop,
    // looping, colour, name and notes, none of the play state.
    static ZuClip* copyClip(const ZuClip* source, ZuClipSlot* target);
    // Drops the selection, the solo list and the undo history, which all
    // point into the lists a read replaces.
    void forgetReferences();
    // Empty slots up to one per scene in a track read from a song object.
    static void padSlots(ZuTrack* track, int scenes);
    // Why a song object is too big to read, or empty.
    static QString checkSize(const QJsonObject& song);

    // The step reads it while a clip's position is written.
    std::atomic<int> m_state{ZuSongState::Offline};
    TempoSignature m_tempoSignature;
    int m_position[3] = {0, 0, 0};
    // Written on the GUI thread and read by the engine's step on the audio
    // thread (the launch counter and the bar wait are written by both).
    std::atomic<bool> m_waitingForBar{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recording{false};
    bool m_metronome = false;
    bool m_looping = false;
    std::atomic<bool> m_overdub{false};
    int m_selectedTrack = -1;
    int m_selectedScene = -1;
    int m_selectedTrackType = -1;
    int m_midiRecordingQuantization = 0;
    int m_clipTriggerQuantization = 0;
    double m_baseTempo = 0.0;
    float m_tempo = 0.0f;
    float m_pitch = 0.0f;
    std::atomic<float> m_tickLength{1.0f / TicksPerBeat};
    std::atomic<float> m_tickPeriod{60.0f / 120.0f / TicksPerBeat};
    std::atomic<float> m_launchCounter{0.0f};
    std::atomic<float> m_launchLength{4.0f};
    QTimer m_scrubTimer;
    int m_scrubCount = 0;
    float m_scrubInterval = 0.0f;
    float m_scrubDirection = 0.0f;
    float m_loadingProgress = 0.0f;
    bool m_reading = false;
    bool m_shiftPressed = false;
    bool m_mixerOpen = false;
    ZuTrack* m_masterTrack = nullptr;
    QList<ZuScene*> m_scenes;
    QList<ZuTrack*> m_tracks;
    QList<ZuTrack*> m_soloedTracks;
    QList<ZuTrack*> m_visibleTracks;
    QList<ZuTrack*> m_returnTracks;
    QPointer<ZuClipSlot> m_selectedSlot;
    std::unique_ptr<ZuSongEngine> m_engine;
    QStringList m_trackNames;
    QUndoStack m_undoStack;
    std::mutex m_mutex;
    // Steps off the GUI thread emitting the signals they queued.
    std::atomic<int> m_signalsInFlight{0};
    QString m_readError;
};
