#include "ZuSong.h"

#include "framework/core/ZuHappensBefore.h"

#include "ZuAudioHost.h"
#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuMetronome.h"
#include "ZuMidiDevice.h"
#include "ZuMidiMessage.h"
#include "ZuScene.h"
#include "ZuSongCommands.h"
#include "ZuSongEngine.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <thread>

namespace {
// The scrub count stops growing once the timer runs at 0 ms anyway.
constexpr int kMaxScrubCount = 1 << 20;

// Launch lengths in bars, by trigger quantization index.
constexpr float kLaunchBars[] = {0.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.5f,
                                 0.25f, 0.25f, 0.125f, 0.0625f, 0.0625f, 0.03125f};
constexpr int kLaunchTableSize = int(sizeof kLaunchBars / sizeof kLaunchBars[0]);
constexpr float kBeatsPerBar = 4.0f;

void sendNoteOff(ZuTrack* track, const ZuClipNote* note)
{
    track->sendToOutput(ZuMidiMessage::NoteOff, note->pitch(), int(note->velocity() * ZuMidiMessage::kMaxDataByte));
}

void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<ZuTrack*>();
        qRegisterMetaType<ZuScene*>();
        qRegisterMetaType<ZuClipSlot*>();
        qRegisterMetaType<QList<ZuClipNote*>>();
        qRegisterMetaType<TempoSignature>();
        return true;
    }();
    Q_UNUSED(registered)
}

template <typename T>
int listCount(QQmlListProperty<T>* property)
{
    return static_cast<QList<T*>*>(property->data)->size();
}

template <typename T>
T* listAt(QQmlListProperty<T>* property, int index)
{
    auto* list = static_cast<QList<T*>*>(property->data);
    return index >= 0 && index < list->size() ? list->at(index) : nullptr;
}

template <typename T>
void listAppend(QQmlListProperty<T>* property, T* item)
{
    static_cast<QList<T*>*>(property->data)->append(item);
}

template <typename T>
void listClear(QQmlListProperty<T>* property)
{
    static_cast<QList<T*>*>(property->data)->clear();
}

template <typename T>
QQmlListProperty<T> listProperty(QObject* owner, QList<T*>* list)
{
    return QQmlListProperty<T>(owner, list, &listAppend<T>, &listCount<T>, &listAt<T>, &listClear<T>);
}
} // namespace

ZuSong::ZuSong(QObject* parent, bool withEngine)
    : QObject(parent)
{
    registerMetaTypes();
    if (withEngine) {
        m_engine = std::make_unique<ZuSongEngine>();
        m_engine->setSong(this);
        m_baseTempo = 120.0;
        updateTempo();
        m_clipTriggerQuantization = 4;
        m_launchLength.store(4.0f, std::memory_order_relaxed);
        emit clipTriggerQuantizationChanged();
        m_masterTrack = new ZuTrack(this, QString());
    } else {
        m_masterTrack = new ZuTrack(this, QStringLiteral("0,0"));
    }
    connect(&m_scrubTimer, &QTimer::timeout, this, &ZuSong::scrub);
    connect(this, &ZuSong::selectedTrackChanged, this, &ZuSong::updateSelectedSlot);
    connect(this, &ZuSong::selectedSceneChanged, this, &ZuSong::updateSelectedSlot);
    m_state = ZuSongState::Offline;
}

ZuSong::~ZuSong() = default;

QString ZuSong::colorText(const QColor& color)
{
    return color.name(color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb);
}

// --- properties -------------------------------------------------------------

QString ZuSong::tempoSignatureLabel() const
{
    if (m_state != ZuSongState::Live)
        return QStringLiteral("N/A");
    return QStringLiteral("%1/%2").arg(m_tempoSignature.numerator).arg(m_tempoSignature.denominator);
}

QString ZuSong::tempoLabel() const
{
    return QString::asprintf("%0.2f", double(m_tempo));
}

QString ZuSong::pitchLabel() const
{
    return QString::asprintf("%.2f%%", double(m_pitch * 100.0f));
}

QString ZuSong::position() const
{
    return QStringLiteral("%1.%2.%3").arg(m_position[0]).arg(m_position[1]).arg(m_position[2]);
}

bool ZuSong::hasSoloTracks() const
{
    return std::any_of(m_tracks.begin(), m_tracks.end(), [](const ZuTrack* t) { return t->solo(); });
}

bool ZuSong::hasSoloReturnTracks() const
{
    return std::any_of(m_returnTracks.begin(), m_returnTracks.end(),
                       [](const ZuTrack* t) { return t->solo(); });
}

void ZuSong::replaceSelectedSlot(ZuClipSlot* slot)
{
    // MIDI input reads it under the lock, on its own thread.
    ZuSongLock lock(this);
    m_selectedSlot = slot;
}

void ZuSong::setSelectedSlot(ZuClipSlot* slot)
{
    replaceSelectedSlot(slot);
    emit selectedSlotChanged();
}

void ZuSong::setShiftPressed(bool value)
{
    m_shiftPressed = value;
    emit shiftPressedChanged();
}

void ZuSong::setMixerOpen(bool value)
{
    m_mixerOpen = value;
    emit mixerOpenChanged();
}

QStringList ZuSong::trackNames()
{
    m_trackNames.clear();
    for (const ZuTrack* track : qAsConst(m_tracks))
        m_trackNames.append(track->name());
    return m_trackNames;
}

QQmlListProperty<ZuScene> ZuSong::scenesModel()
{
    return listProperty(this, &m_scenes);
}

QQmlListProperty<ZuTrack> ZuSong::tracksModel()
{
    return listProperty(this, &m_visibleTracks);
}

QQmlListProperty<ZuTrack> ZuSong::returnTracksModel()
{
    return listProperty(this, &m_returnTracks);
}

// --- writers ----------------------------------------------------------------

void ZuSong::setState(int state)
{
    m_state = state;
}

void ZuSong::setMetronome(bool value)
{
    m_metronome = value;
    emit metronomeChanged();
}

void ZuSong::setPlaying(bool value)
{
    if (m_host) {
        m_host->setPlaying(value);
        if (!playing() && value && m_host->clockSource() == ZuAudioHost::AbletonLink)
            m_waitingForBar.store(true, std::memory_order_relaxed);
    }
    {
    // The step reads the flags and plays the clips changed here.
    ZuSongLock lock(this);
    m_playing.store(value, std::memory_order_relaxed);
    if (value) {
        // The first step is a launch boundary; triggered clips start at once.
        m_launchCounter.store(launchLength(), std::memory_order_relaxed);
        for (ZuTrack* track : qAsConst(m_tracks)) {
            const QList<ZuClipSlot*> trackSlots = track->slotList();
            for (ZuClipSlot* slot : trackSlots) {
                ZuClip* clip = slot->clip();
                if (clip && clip->triggered()) {
                    slot->setTriggered(false);
                    clip->setPlaying(true);
                }
            }
        }
    } else {
        for (ZuTrack* track : qAsConst(m_tracks)) {
            const QList<ZuClipSlot*> trackSlots = track->slotList();
            for (ZuClipSlot* slot : trackSlots) {
                ZuClip* clip = slot->clip();
                if (!slot->hasClip() || !clip)
                    continue;
                silenceClip(track, clip);
                if (clip->playing()) {
                    // The next start resumes it.
                    slot->setTriggered(true);
                    clip->setPlaying(false);
                }
            }
            track->setOutputMeterLeft(0.0f);
            track->setOutputMeterRight(0.0f);
        }
        m_masterTrack->setOutputMeterLeft(0.0f);
        m_masterTrack->setOutputMeterRight(0.0f);
    }
    }
    if (!playing() && recording())
        toJson();
    emit playingChanged();
}

void ZuSong::setRecording(bool value)
{
    m_recording.store(value, std::memory_order_relaxed);
    if (!value)
        toJson();
    emit recordingChanged();
}

void ZuSong::setOverdub(bool value)
{
    m_overdub.store(value, std::memory_order_relaxed);
    if (!value) {
        for (ZuTrack* track : qAsConst(m_tracks)) {
            if (track->arm()) {
                track->setOutputMeterLeft(0.0f);
                track->setOutputMeterRight(0.0f);
            }
        }
    }
    emit overdubChanged();
}

void ZuSong::setMidiRecordingQuantization(int value)
{
    m_midiRecordingQuantization = value > 8 ? 0 : value < 0 ? 8 : value;
    emit midiRecordingQuantizationChanged();
}

void ZuSong::setClipTriggerQuantization(int value)
{
    m_clipTriggerQuantization = value > 13 ? 0 : value < 0 ? 13 : value;
    // Index 13 launches on the finest boundary the step can hit, as 12 does.
    const int entry = std::min(m_clipTriggerQuantization, kLaunchTableSize - 1);
    m_launchLength.store(kLaunchBars[entry] * kBeatsPerBar, std::memory_order_relaxed);
    emit clipTriggerQuantizationChanged();
}

void ZuSong::setBaseTempo(double value)
{
    m_baseTempo = value;
    updateTempo();
    emit tempoChanged();
}

void ZuSong::setPitch(float value)
{
    m_pitch = value * 0.1f;
    updateTempo();
    emit pitchChanged();
}

void ZuSong::updateTempo()
{
    m_tickLength.store(1.0f / TicksPerBeat, std::memory_order_relaxed);
    // Outside the range the rest of the program accepts, the tick period
    // would become meaningless.
    const double tempo = (double(m_pitch) + 1.0) * m_baseTempo;
    m_tempo = float(std::clamp(tempo, MinTempo, MaxTempo));
    m_tickPeriod.store(60.0f / m_tempo / float(TicksPerBeat), std::memory_order_relaxed);
    emit tempoChanged();
}

// --- scrubbing --------------------------------------------------------------

void ZuSong::scrubForward()
{
    m_scrubCount = 1;
    m_scrubDirection = 1.0f;
    scrub();
}

void ZuSong::scrubBackward()
{
    m_scrubCount = 1;
    m_scrubDirection = -1.0f;
    scrub();
}

void ZuSong::scrubStop()
{
    m_scrubTimer.stop();
}

void ZuSong::scrub()
{
    m_scrubCount = std::clamp(m_scrubCount, 1, kMaxScrubCount - 1) + 1;
    int power = 1;
    while (power * 2 <= m_scrubCount)
        power *= 2;
    m_scrubInterval = 1.0f / (2.0f * float(power));
    m_scrubTimer.start(int(m_scrubInterval * 1000.0f));
}

// --- launching and stopping -------------------------------------------------

void ZuSong::fireScene(ZuScene* scene)
{
    const int index = scene ? m_scenes.indexOf(scene) : -1;
    if (index < 0)
        return;
    setSelectedScene(index);
    bool started = false;
    {
        // The step carries out the requests: all of them or none at a boundary.
        ZuSongLock lock(this);
        bool triggered = false;
        for (ZuTrack* track : qAsConst(m_tracks)) {
            ZuClipSlot* launched = track->slotAt(index);
            const QList<ZuClipSlot*> trackSlots = track->slotList();
            for (ZuClipSlot* slot : trackSlots)
                if (slot != launched)
                    slot->setStopPending(true);
            if (launched) {
                launched->setTriggered(true);
                triggered = true;
            }
        }
        if (triggered && !playing()) {
            // Not through setPlaying: the clips wait for the first step.
            m_launchCounter.store(launchLength(), std::memory_order_relaxed);
            m_playing.store(true, std::memory_order_relaxed);
            started = true;
        }
    }
    if (started)
        emit playingChanged();
}

void ZuSong::fireSlot(ZuClipSlot* slot)
{
    ZuTrack* track = slot ? slot->track() : nullptr;
    if (!track)
        return;
    setSelectedTrack(track->type(), track->id());
    setSelectedScene(slot->position());
    replaceSelectedSlot(slot);
    emit selectedSlotChanged();

    bool holdsClip = false;
    {
        ZuSongLock lock(this);
        const QList<ZuClipSlot*> trackSlots = track->slotList();
        for (ZuClipSlot* other : trackSlots) {
            if (other == slot || !other->hasClip())
                continue;
            if (ZuClip* clip = other->clip())
                clip->setStopPending(true);
            if (other->triggered())
                other->setTriggered(false);
        }
        holdsClip = slot->hasClip() && slot->clip();
        if (holdsClip)
            slot->setTriggered(true);
    }

    if (!holdsClip) {
        if (!track->arm())
            return;
        // Not under the lock: the clip's creation announces the song.
        createClip(slot);
        slot->setTriggered(true);
        if (!slot->hasClip())
            return;
    }
    if (!playing()) {
        m_launchCounter.store(launchLength(), std::memory_order_relaxed);
        setPlaying(true);
    }
}

void ZuSong::stopTrackClips(ZuTrack* track)
{
    if (!track)
        return;
    ZuSongLock lock(this);
    const QList<ZuClipSlot*> trackSlots = track->slotList();
    for (ZuClipSlot* slot : trackSlots) {
        ZuClip* clip = slot->clip();
        if (!slot->hasClip() || !clip)
            continue;
        if (playing()) {
            clip->setStopPending(true);
        } else {
            slot->setTriggered(false);
            slot->setPlaying(false);
        }
    }
}

void ZuSong::stopAllClips()
{
    ZuSongLock lock(this);
    for (ZuTrack* track : qAsConst(m_tracks))
        stopTrackClips(track);
}

void ZuSong::midiIn(QString name, int status, int data1, int data2, float)
{
    // Also called on a MIDI input thread: its signals then count as in
    // flight until emitted (see settle).
    const bool own = QThread::currentThread() == thread();
    ZuSongLock lock(this, nullptr, own ? ZuSongLock::GuiThread : ZuSongLock::OtherThread);
    const int kind = ZuMidiMessage::kindOf(status);
    // System messages carry no channel to map.
    const bool channelMessage = ZuMidiMessage::isChannelMessage(kind);
    // A note number outside 0..127 is no note any device plays.
    const bool note = data1 >= 0 && data1 <= ZuMidiMessage::kMaxDataByte;
    for (ZuTrack* track : qAsConst(m_tracks)) {
        ZuMidiDevice* input = track->inputMidiDevice();
        if (!track->arm() || !input || input->name() != name)
            continue;
        if (track->outputMidiDevice() && channelMessage) {
            track->sendToOutput(kind, data1, data2);
            if (note && status == ZuMidiMessage::NoteOn)
                track->addHeldNote(data1);
            else if (note && status == ZuMidiMessage::NoteOff)
                track->removeHeldNote(data1);
        }
        ZuClipSlot* slot = m_selectedSlot.data();
        ZuClip* clip = slot ? slot->clip() : nullptr;
        if (note && status == ZuMidiMessage::NoteOff) {
            // The key ends its note wherever it is being recorded: the
            // selection or the recording switch may have changed meanwhile.
            if (clip)
                recordNoteOff(clip, data1);
            const QList<ZuClipSlot*> trackSlots = track->slotList();
            for (ZuClipSlot* other : trackSlots)
                if (ZuClip* held = other->clip(); held && held != clip)
                    recordNoteOff(held, data1);
            continue;
        }
        if (!recording() || !slot || !slot->hasClip() || !clip || !note)
            continue;
        if (status == ZuMidiMessage::NoteOn)
            recordNoteOn(clip, data1, ZuMidiMessage::unit(qBound(0, data2, int(ZuMidiMessage::kMaxDataByte))));
    }
}

void ZuSong::recordNoteOn(ZuClip* clip, int pitch, float velocity)
{
    if (clip->m_notes.size() >= ZuClip::MaxNotes) {
        qDebug().noquote() << ZuClip::fullText();
        return;
    }
    clip->m_heldPitches[pitch] = true;
    const float position = clip->m_playingPosition;
    if (clip->thread() != QThread::currentThread()) {
        // Notes are made on their clip's thread; the note-off follows the
        // same road, so it never overtakes the note it ends.
        ZuHappensBefore::postQueued(clip, [=] {
            QMetaObject::invokeMethod(clip, "createRecordingNote", Qt::QueuedConnection, Q_ARG(float, position),
                                      Q_ARG(float, 0.0f), Q_ARG(int, pitch), Q_ARG(float, velocity));
        });
        return;
    }
    auto* note = new ZuClipNote(clip);
    note->setTime(position);
    note->setDuration(0.0f);
    note->setPitch(pitch);
    note->setVelocity(velocity);
    clip->addRecordingNote(note);
}

void ZuSong::recordNoteOff(ZuClip* clip, int pitch)
{
    // A continuation of the note still on its way finds the key released.
    const bool held = clip->m_heldPitches[pitch];
    clip->m_heldPitches[pitch] = false;
    if (!held && clip->m_recordingNotes.isEmpty())
        return;
    if (clip->thread() != QThread::currentThread())
        ZuHappensBefore::postQueued(clip, [=] {
            QMetaObject::invokeMethod(clip, "endRecordingNote", Qt::QueuedConnection, Q_ARG(int, pitch));
        });
    else
        clip->endRecordingNote(pitch);
}

void ZuSong::prepareBlock()
{
    // Playback under Link starts at the beginning of a Link bar.
    if (m_host->clockSource() == ZuAudioHost::AbletonLink && waitingForBar()) {
        const double beat = m_host->beatTime();
        if (beat >= 0.0 && beat <= 0.025)
            m_waitingForBar.store(false, std::memory_order_relaxed);
    }
}

void ZuSong::processInterleaved(float* output, const float* input, int frames)
{
    if (m_host) {
        ZuMetronome* metronome = m_host->metronome();
        if (metronome && metronome->enabled() && playing())
            metronome->processInterleaved(output, input, frames);
        prepareBlock();
    }
    if (m_engine)
        m_engine->processInterleaved(output, input, frames);
}

void ZuSong::processPlanar(float* leftOut, float* rightOut, const float* leftIn, const float* rightIn,
                           int frames)
{
    if (m_host) {
        ZuMetronome* metronome = m_host->metronome();
        if (metronome && metronome->enabled() && playing())
            metronome->processPlanar(leftOut, rightOut, leftIn, rightIn, frames);
        prepareBlock();
    }
    if (m_engine)
        m_engine->processPlanar(leftOut, rightOut, leftIn, rightIn, frames);
}

// --- tracks: arm, solo, mute, names, devices --------------------------------

void ZuSong::setArm(ZuTrack* track, bool value, bool exclusive)
{
    if (!track)
        return;
    if (exclusive) {
        for (ZuTrack* other : qAsConst(m_tracks))
            if (other != track && other->arm())
                other->setArm(false);
    }
    track->setArm(value);
}

void ZuSong::setTrackName(ZuTrack* track, QString name)
{
    if (track)
        track->setName(name);
}

void ZuSong::setSceneName(ZuScene* scene, QString name)
{
    if (scene)
        scene->setName(name);
}

void ZuSong::setTrackMute(const QString&, bool) {}

void ZuSong::setTrackFoldState(const QString&, bool) {}

void ZuSong::soloTrack(ZuTrack* track, bool value, bool exclusive)
{
    // The solo list only ever holds this song's tracks, so that removing a
    // track can prune it.
    if (!track || !m_tracks.contains(track))
        return;
    if (value) {
        m_soloedTracks.append(track);
        if (m_soloedTracks.size() == 1) {
            for (ZuTrack* other : qAsConst(m_tracks))
                if (other != track)
                    other->setMute(true);
        } else if (exclusive) {
            const QList<ZuTrack*> soloed = m_soloedTracks;
            for (ZuTrack* other : soloed) {
                if (other == track)
                    continue;
                other->setMute(true);
                other->setSolo(false);
                m_soloedTracks.removeAll(other);
            }
        }
    } else {
        if (m_soloedTracks.size() == 1) {
            for (ZuTrack* other : qAsConst(m_tracks))
                other->setMute(false);
        } else {
            track->setMute(true);
        }
        m_soloedTracks.removeOne(track);
    }
}

void ZuSong::midiDevicesChanged(QList<ZuMidiDevice*> inputs, QList<ZuMidiDevice*> outputs)
{
    for (ZuTrack* track : qAsConst(m_tracks)) {
        for (ZuMidiDevice* device : qAsConst(inputs)) {
            if (device && device->name() == track->selectedInputMidiDevice())
                track->setInputMidiDevice(device);
        }
        for (ZuMidiDevice* device : qAsConst(outputs)) {
            if (device && device->name() == track->selectedOutputMidiDevice())
                track->setOutputMidiDevice(device);
        }
    }
}

void ZuSong::sendMidiMessage(int, int, int) {}

// --- selection --------------------------------------------------------------

void ZuSong::setSelectedTrack(int track_type, int track_id)
{
    if (m_tracks.isEmpty() || track_id >= m_tracks.size()) {
        m_selectedTrackType = -1;
        m_selectedTrack = -1;
    } else {
        m_selectedTrackType = track_type;
        m_selectedTrack = track_id;
    }
    emit selectedTrackTypeChanged();
    emit selectedTrackChanged();
}

void ZuSong::setSelectedScene(int scene_id)
{
    m_selectedScene = m_scenes.isEmpty() || scene_id >= m_scenes.size() ? -1 : scene_id;
    emit selectedSceneChanged();
}

void ZuSong::updateSelectedSlot()
{
    if (m_selectedTrackType != 1 || m_selectedTrack < 0 || m_selectedTrack >= m_tracks.size())
        return;
    ZuClipSlot* slot = m_tracks.at(m_selectedTrack)->slotAt(m_selectedScene);
    if (!slot)
        return;
    replaceSelectedSlot(slot);
    emit selectedSlotChanged();
}

// --- lists ------------------------------------------------------------------

void ZuSong::addScene(ZuScene* scene, int index)
{
    if (!scene)
        return;
    {
        ZuSongLock lock(this);
        if (index < 0 || index > m_scenes.size())
            index = m_scenes.size();
        m_scenes.insert(index, scene);
    }
    rebuildVisibleTracks();
}

void ZuSong::addTrack(ZuTrack* track, int index)
{
    if (!track)
        return;
    {
        ZuSongLock lock(this);
        if (index < 0 || index > m_tracks.size())
            index = m_tracks.size();
        m_tracks.insert(index, track);
    }
    rebuildVisibleTracks();
}

void ZuSong::addAudioTrack() {}

void ZuSong::addReturnTrack() {}

void ZuSong::deleteScene(ZuScene* scene)
{
    const int index = m_scenes.indexOf(scene);
    {
        ZuSongLock lock(this);
        m_scenes.removeOne(scene);
    }
    setSelectedScene(index <= 0 ? 0 : index - 1);
    rebuildVisibleTracks();
}

void ZuSong::deleteTrack(ZuTrack* track)
{
    if (m_tracks.isEmpty())
        return;
    const int index = m_tracks.indexOf(track);
    const int selected = index <= 0 ? 0 : index - 1;
    const int selectedType = m_tracks.at(selected)->type();
    {
        ZuSongLock lock(this);
        m_tracks.removeOne(track);
    }
    m_soloedTracks.removeAll(track);
    setSelectedTrack(selectedType, selected);
    rebuildVisibleTracks();
}

void ZuSong::rebuildVisibleTracks()
{
    m_visibleTracks.clear();
    for (ZuTrack* track : qAsConst(m_tracks))
        if (track->visible())
            m_visibleTracks.append(track);
    emit scenesChanged();
    emit tracksChanged();
}

// --- clips ------------------------------------------------------------------

void ZuSong::createClip(ZuClipSlot* slot)
{
    // Undo would lose a clip that the new one replaced.
    if (!slot || (slot->clip() && slot->hasClip()))
        return;
    pushToStack(new ZuSongCommandAddClip(slot, new ZuClip(slot, QString())));
    emit tracksChanged();
    toJson();
}

void ZuSong::deleteClip(ZuClipSlot* slot)
{
    if (!slot || !slot->clip())
        return;
    if (ZuTrack* track = slot->track()) {
        ZuSongLock lock(this);
        // Every note, sounding or not; the step sends no second note-off.
        for (ZuClipNote* note : qAsConst(slot->clip()->m_notes)) {
            note->setSounding(false);
            sendNoteOff(track, note);
        }
        track->setOutputMeterRight(0.0f);
        track->setOutputMeterLeft(0.0f);
    }
    pushToStack(new ZuSongCommandDeleteClip(slot, slot->clip()));
    emit tracksChanged();
    toJson();
}

void ZuSong::updateNotes(QString, QList<ZuClipNote*>)
{
    if (!(recording() && playing()))
        toJson();
}

void ZuSong::updateClipLoopEnd(QString, float) {}

void ZuSong::updateClipLoopStart(QString, float) {}

// --- undo -------------------------------------------------------------------

void ZuSong::pushToStack(QUndoCommand* command)
{
    if (command)
        m_undoStack.push(command);
}

void ZuSong::undo()
{
    m_undoStack.undo();
}

void ZuSong::redo()
{
    m_undoStack.redo();
}

// --- controls that do nothing in a song without a live set ------------------

void ZuSong::setLoop(bool) {}

void ZuSong::nudgeDown(bool) {}

void ZuSong::nudgeUp(bool) {}

void ZuSong::tapTempo() {}

// --- song object ------------------------------------------------------------

void ZuSong::toJson()
{
    if (m_reading)
        return;
    QJsonObject song;
    {
        // The step changes the notes and loops being written.
        ZuSongLock lock(this);
        QJsonArray sceneArray;
        for (const ZuScene* scene : qAsConst(m_scenes))
            sceneArray.append(scene->toJson());
        QJsonArray trackArray;
        for (const ZuTrack* track : qAsConst(m_tracks))
            trackArray.append(track->toJson());
        song = QJsonObject{{"scenes", sceneArray},
                           {"tracks", trackArray},
                           {"selected_track", m_selectedTrack},
                           {"selected_scene", m_selectedScene}};
    }
    if (m_host)
        song.insert("tempo", m_host->tempo());
    emit songChanged(song);
}

bool ZuSong::readJson(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty())
        return false;
    fromJson(document.object());
    return m_readError.isEmpty();
}

void ZuSong::settle()
{
    // Taking the mutex orders this after any step that queued signals for
    // objects it found in the lists; such a step counts itself in flight
    // before it lets go.
    { ZuSongLock lock(this); }
    while (m_signalsInFlight.load(std::memory_order_acquire) > 0)
        std::this_thread::yield();
}

void ZuSong::silenceClip(ZuTrack* track, ZuClip* clip)
{
    if (!track || !clip)
        return;
    ZuSongLock lock(track->song());
    for (ZuClipNote* note : qAsConst(clip->m_notes)) {
        if (!note->sounding())
            continue;
        note->setSounding(false);
        sendNoteOff(track, note);
    }
}

void ZuSong::silenceTracks(const QList<ZuTrack*>& tracks)
{
    for (ZuTrack* track : tracks)
        silenceTrack(track);
}

void ZuSong::silenceTrack(ZuTrack* track)
{
    if (!track)
        return;
    ZuSongLock lock(track->song());
    track->releaseHeldNotes();
    const QList<ZuClipSlot*> trackSlots = track->slotList();
    for (ZuClipSlot* slot : trackSlots)
        silenceClip(track, slot->clip());
}

void ZuSong::forgetReferences()
{
    m_soloedTracks.clear();
    m_undoStack.clear();
    m_masterTrack->setOutputMeterLeft(0.0f);
    m_masterTrack->setOutputMeterRight(0.0f);
    if (m_selectedSlot) {
        replaceSelectedSlot(nullptr);
        emit selectedSlotChanged();
    }
    if (m_selectedTrack != -1 || m_selectedTrackType != -1) {
        m_selectedTrackType = -1;
        m_selectedTrack = -1;
        emit selectedTrackTypeChanged();
        emit selectedTrackChanged();
    }
    if (m_selectedScene != -1) {
        m_selectedScene = -1;
        emit selectedSceneChanged();
    }
}

void ZuSong::padSlots(ZuTrack* track, int scenes)
{
    while (track->slotCount() < scenes)
        track->insertSlot(new ZuClipSlot(track, QString()), -1);
}

QString ZuSong::checkSize(const QJsonObject& song)
{
    const QJsonArray trackArray = song.value("tracks").toArray();
    int rows = song.value("scenes").toArray().size();
    for (const QJsonValue& track : trackArray) {
        const QJsonArray slotArray = track.toObject().value("slots").toArray();
        rows = std::max(rows, slotArray.size());
        for (const QJsonValue& slot : slotArray) {
            const int notes = slot.toObject().value("clip").toObject().value("notes").toArray().size();
            if (notes > ZuClip::MaxNotes)
                return QStringLiteral("Song refused: a clip holds %1 notes, more than the %2 a clip can hold")
                    .arg(notes)
                    .arg(ZuClip::MaxNotes);
        }
    }
    const qint64 cells = qint64(std::max(rows, 1)) * qint64(std::max(trackArray.size(), 1));
    if (cells > MaxSlots)
        return QStringLiteral("Song refused: %1 scenes and %2 tracks make %3 clip slots, more than the %4 "
                              "a song can hold")
            .arg(rows)
            .arg(trackArray.size())
            .arg(cells)
            .arg(MaxSlots);
    return QString();
}

void ZuSong::fromJson(const QJsonObject& song)
{
    // Outside input: a song too big to handle is refused whole, before
    // anything of the present one goes.
    m_readError = checkSize(song);
    if (!m_readError.isEmpty()) {
        qDebug().noquote() << m_readError;
        return;
    }
    m_reading = true;

    QList<ZuScene*> oldScenes;
    QList<ZuTrack*> oldTracks;
    {
        // Silenced and taken out in one go, so that no step starts a note
        // in between.
        ZuSongLock lock(this);
        silenceTracks(m_tracks);
        oldScenes.swap(m_scenes);
        oldTracks.swap(m_tracks);
    }
    // A step that saw the old objects may still be announcing them.
    settle();
    for (ZuScene* scene : qAsConst(oldScenes))
        scene->deleteLater();
    emit scenesChanged();
    for (ZuTrack* track : qAsConst(oldTracks))
        track->deleteLater();
    m_visibleTracks.clear();
    forgetReferences();

    if (!song.isEmpty()) {
        const int tempo = song.value("tempo").toInt(0);
        if (m_host && tempo > 0 && tempo < 200)
            m_host->setTempo(tempo);

        QList<ZuScene*> scenes;
        const QJsonArray sceneArray = song.value("scenes").toArray();
        for (const QJsonValue& value : sceneArray)
            scenes.append(ZuScene::fromJson(this, value.toObject()));

        QList<ZuTrack*> tracks;
        int rows = scenes.size();
        const QJsonArray trackArray = song.value("tracks").toArray();
        for (const QJsonValue& value : trackArray) {
            ZuTrack* track = ZuTrack::fromJson(this, value.toObject());
            rows = std::max(rows, track->slotCount());
            tracks.append(track);
        }
        // Every stored clip stays: a track holding more slots than there are
        // scenes gets scenes for them, named by their row as new ones are,
        // and shorter tracks get empty slots.
        while (scenes.size() < rows) {
            auto* scene = new ZuScene(this, QString());
            scene->setName(QString::number(scenes.size() + 1));
            scenes.append(scene);
        }
        for (ZuTrack* track : qAsConst(tracks))
            padSlots(track, rows);
        {
            ZuSongLock lock(this);
            m_scenes = scenes;
        }
        emit scenesChanged();
        {
            ZuSongLock lock(this);
            m_tracks = tracks;
        }

        const int trackIndex = song.value("selected_track").toInt(0);
        if (trackIndex >= 0 && trackIndex < m_tracks.size())
            setSelectedTrack(m_tracks.at(trackIndex)->type(), trackIndex);
        const int sceneIndex = song.value("selected_scene").toInt(0);
        if (sceneIndex >= 0)
            setSelectedScene(sceneIndex);
        emit songModelChanged();
    }

    rebuildVisibleTracks();
    m_reading = false;
}

// --- compound edits ---------------------------------------------------------

ZuClip* ZuSong::copyClip(const ZuClip* source, ZuClipSlot* target)
{
    struct NoteValues
    {
        double time;
        float duration;
        int pitch;
        float velocity;
    };
    float length = 0.0f;
    float loopStart = 0.0f;
    float loopEnd = 0.0f;
    bool looping = false;
    QVector<NoteValues> notes;
    {
        // A recording step moves the loop end and the notes being copied.
        ZuSongLock lock(source->song());
        length = source->m_length;
        loopStart = source->m_loopStart;
        loopEnd = source->m_loopEnd;
        looping = source->m_looping;
        notes.reserve(source->m_notes.size());
        for (const ZuClipNote* note : qAsConst(source->m_notes))
            notes.append({note->time(), note->duration(), note->pitch(), note->velocity()});
    }
    auto* copy = new ZuClip(target, QString());
    copy->setLength(length);
    copy->setLoopStart(loopStart);
    copy->setLoopEnd(loopEnd);
    copy->setLooping(looping);
    copy->setColor(source->color());
    copy->setName(source->name());
    for (const NoteValues& values : qAsConst(notes)) {
        auto* duplicate = new ZuClipNote(copy);
        duplicate->setTime(values.time);
        duplicate->setDuration(values.duration);
        duplicate->setPitch(values.pitch);
        duplicate->setVelocity(values.velocity);
        copy->addNote(duplicate);
    }
    return copy;
}

ZuTrack* ZuSong::addMidiTrack()
{
    const int n = m_tracks.size();
    auto* track = new ZuTrack(this, QString());
    track->setName(QString::number(n + 1));
    track->setVisible(true);
    auto* edit = new QUndoCommand;
    new ZuSongCommandAddTrack(this, track, n, edit);
    for (int i = track->slotCount(); i < m_scenes.size(); ++i)
        new ZuSongCommandAddSlot(track, new ZuClipSlot(track, QString()), -1, edit);
    pushToStack(edit);
    setSelectedTrack(track->type(), n);
    toJson();
    return track;
}

void ZuSong::addScene()
{
    if (m_tracks.isEmpty())
        return;
    const int n = m_scenes.size();
    auto* scene = new ZuScene(this, QString());
    scene->setName(QString::number(n + 1));
    auto* edit = new QUndoCommand;
    new ZuSongCommandAddScene(this, scene, n, edit);
    for (ZuTrack* track : qAsConst(m_tracks)) {
        // A track short of slots is filled up first, so that every track
        // holds one slot per scene afterwards.
        for (int i = track->slotCount(); i < n; ++i)
            new ZuSongCommandAddSlot(track, new ZuClipSlot(track, QString()), -1, edit);
        auto* slot = new ZuClipSlot(track, QString());
        slot->setHasStopButton(true);
        new ZuSongCommandAddSlot(track, slot, n, edit);
    }
    pushToStack(edit);
    setSelectedScene(n);
    toJson();
}

void ZuSong::deleteTrack(int index)
{
    if (m_tracks.size() < 2 || index < 0 || index >= m_tracks.size())
        return;
    ZuTrack* track = m_tracks.at(index);
    auto* edit = new QUndoCommand;
    const QList<ZuClipSlot*> trackSlots = track->slotList();
    for (ZuClipSlot* slot : trackSlots)
        if (slot->hasClip() && slot->clip())
            new ZuSongCommandDeleteClip(slot, slot->clip(), edit);
    new ZuSongCommandDeleteTrack(this, track, index, edit);
    {
        // What it passes through ends first, then what its clips sound.
        ZuSongLock lock(this);
        silenceTrack(track);
        pushToStack(edit);
    }
    setSelectedTrack(track->type(), index < 1 ? 0 : index - 1);
    toJson();
}

void ZuSong::deleteScene(int index)
{
    if (m_scenes.size() < 2 || index < 0 || index >= m_scenes.size())
        return;
    auto* edit = new QUndoCommand;
    new ZuSongCommandDeleteScene(this, m_scenes.at(index), index, edit);
    for (ZuTrack* track : qAsConst(m_tracks)) {
        ZuClipSlot* slot = track->slotAt(index);
        if (!slot)
            continue;
        if (slot->hasClip() && slot->clip())
            new ZuSongCommandDeleteClip(slot, slot->clip(), edit);
        new ZuSongCommandDeleteSlot(track, slot, index, edit);
    }
    pushToStack(edit);
    setSelectedScene(index < 1 ? 0 : index - 1);
    toJson();
}

void ZuSong::duplicateScene(int index)
{
    if (index < 0 || index >= m_scenes.size())
        return;
    const ZuScene* source = m_scenes.at(index);
    auto* scene = new ZuScene(this, QString());
    scene->setName(source->name());
    scene->setColor(source->color());
    auto* edit = new QUndoCommand;
    new ZuSongCommandAddScene(this, scene, index + 1, edit);
    for (ZuTrack* track : qAsConst(m_tracks)) {
        auto* slot = new ZuClipSlot(track, QString());
        ZuClipSlot* sourceSlot = track->slotAt(index);
        if (sourceSlot && sourceSlot->hasClip() && sourceSlot->clip())
            new ZuSongCommandAddClip(slot, copyClip(sourceSlot->clip(), slot), edit);
        new ZuSongCommandAddSlot(track, slot, index + 1, edit);
    }
    pushToStack(edit);
    setSelectedScene(index + 1);
    emit tracksChanged();
    toJson();
}

void ZuSong::duplicateTrack(int index)
{
    if (index < 0 || index >= m_tracks.size())
        return;
    const ZuTrack* source = m_tracks.at(index);
    auto* track = new ZuTrack(this, QString());
    track->setName(source->name());
    track->setColor(source->color());
    track->setArm(source->arm());
    track->setSolo(source->solo());
    track->setMute(source->mute());
    track->setInputMidiDevice(source->inputMidiDevice());
    track->setOutputMidiDevice(source->outputMidiDevice());
    track->setOutputMidiChannel(source->outputMidiChannel());
    auto* edit = new QUndoCommand;
    new ZuSongCommandAddTrack(this, track, index + 1, edit);
    for (int i = 0; i < m_scenes.size(); ++i) {
        auto* slot = new ZuClipSlot(track, QString());
        ZuClipSlot* sourceSlot = source->slotAt(i);
        if (sourceSlot && sourceSlot->hasClip() && sourceSlot->clip())
            new ZuSongCommandAddClip(slot, copyClip(sourceSlot->clip(), slot), edit);
        new ZuSongCommandAddSlot(track, slot, -1, edit);
    }
    pushToStack(edit);
    setSelectedTrack(track->type(), track->id());
    emit tracksChanged();
    toJson();
}
