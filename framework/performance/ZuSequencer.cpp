#include "ZuSequencer.h"

#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuMidiMessage.h"
#include "ZuSong.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

#include <QtGlobal>

namespace {
bool validPattern(int pattern)
{
    return pattern >= 0 && pattern < ZuSequencer::PatternCount;
}

bool validStep(int step)
{
    return step >= 0 && step < ZuSequencer::MaxSteps;
}
} // namespace

ZuSequencer::ZuSequencer(QObject* parent)
    : QObject(parent)
{
    m_song = new ZuSong(this);
    connect(m_song, &ZuSong::songChanged, this, &ZuSequencer::modelChanged);
}

ZuSequencer::~ZuSequencer() = default;

void ZuSequencer::setNoteCallback(NoteCallback callback, void* userData)
{
    m_noteCallback = callback;
    m_userData = userData;
}

void ZuSequencer::setTrack(ZuTrack* track)
{
    m_track = track;
    emit patternsChanged();
    // Picks the selected pattern's clip of the new track.
    setSelectedPattern(m_selectedPattern);
}

// --- lists ------------------------------------------------------------------

QList<ZuClipSlot*> ZuSequencer::patterns() const
{
    return m_track ? m_track->slotList() : QList<ZuClipSlot*>();
}

QList<ZuClipNote*> ZuSequencer::steps() const
{
    QList<ZuClipNote*> notes;
    for (const QPointer<ZuClipNote>& note : m_steps)
        notes.append(note.data());
    return notes;
}

QQmlListProperty<ZuClipSlot> ZuSequencer::patternList()
{
    return QQmlListProperty<ZuClipSlot>(this, this, &ZuSequencer::patternCount, &ZuSequencer::patternAt);
}

QQmlListProperty<ZuClipNote> ZuSequencer::stepList()
{
    return QQmlListProperty<ZuClipNote>(this, this, &ZuSequencer::stepCount, &ZuSequencer::stepAt);
}

int ZuSequencer::patternCount(QQmlListProperty<ZuClipSlot>* list)
{
    return static_cast<ZuSequencer*>(list->data)->patterns().size();
}

ZuClipSlot* ZuSequencer::patternAt(QQmlListProperty<ZuClipSlot>* list, int index)
{
    ZuTrack* track = static_cast<ZuSequencer*>(list->data)->track();
    return track ? track->slotAt(index) : nullptr;
}

int ZuSequencer::stepCount(QQmlListProperty<ZuClipNote>* list)
{
    return static_cast<ZuSequencer*>(list->data)->m_steps.size();
}

ZuClipNote* ZuSequencer::stepAt(QQmlListProperty<ZuClipNote>* list, int index)
{
    const auto& steps = static_cast<ZuSequencer*>(list->data)->m_steps;
    return index >= 0 && index < steps.size() ? steps.at(index).data() : nullptr;
}

// --- properties -------------------------------------------------------------

void ZuSequencer::setSelectedPattern(int pattern)
{
    // What the page shows is remembered for the pattern being left.
    for (int i = 0; i < m_steps.size(); ++i) {
        const ZuClipNote* note = m_steps.at(i).data();
        const int step = StepsPerPage * m_currentPage + i;
        if (note && validStep(step))
            m_stepMemory[m_selectedPattern][step] = {note->velocity(), note->pitch(), note->duration()};
    }

    m_selectedPattern = qBound(0, pattern, PatternCount - 1);
    ZuClipSlot* slot = patternSlot(m_selectedPattern);
    if (slot) {
        m_song->setSelectedSlot(slot);
        m_clip = slot->clip();
    } else {
        m_clip = nullptr;
    }
    if (m_clip)
        m_currentPage = 0;

    rebuildSteps();
    emit stepsChanged();
    emit currentPageChanged();
    emit selectedPatternChanged();
}

void ZuSequencer::setShift(bool value)
{
    m_shift = value;
    emit shiftChanged();
}

void ZuSequencer::setCurrentPage(int page)
{
    // Back to any page; forward only while the clip goes on past this page.
    if (m_clip && page >= 0 && page < PageCount) {
        const bool longer = m_clip->length() * 4.0f > float(StepsPerPage * (m_currentPage + 1));
        if (page < m_currentPage || longer)
            m_currentPage = page;
    }
    updateSteps();
    emit currentPageChanged();
}

int ZuSequencer::stepsLength() const
{
    return m_clip ? int(m_clip->length() * 4.0f) : 0;
}

void ZuSequencer::setSelectedPitch(int pitch)
{
    m_selectedPitch = qBound(0, pitch, ZuMidiMessage::kMaxDataByte);
    emit selectedPitchChanged();
    updateSteps();
}

// --- steps ------------------------------------------------------------------

void ZuSequencer::updateSteps()
{
    rebuildSteps();
    emit stepsChanged();
}

void ZuSequencer::rebuildSteps()
{
    // Placeholders no clip took over are ours to drop; one that a clip gave
    // back may still be announced by a step.
    bool dropping = false;
    for (const QPointer<ZuClipNote>& note : qAsConst(m_steps))
        dropping = dropping || (note && note->parent() == this);
    if (dropping)
        m_song->settle();
    for (const QPointer<ZuClipNote>& note : qAsConst(m_steps))
        if (note && note->parent() == this)
            note->deleteLater();
    m_steps.clear();
    if (!m_clip)
        return;
    for (int i = 0; i < StepsPerPage; ++i) {
        const int step = StepsPerPage * m_currentPage + i;
        ZuClipNote* note = m_clip->note(float(step) * StepLength, m_selectedPitch);
        m_steps.append(note ? note : placeholder(step));
    }
}

ZuClipNote* ZuSequencer::placeholder(int step)
{
    const StepMemory& memory = m_stepMemory[m_selectedPattern][step];
    const bool remembered = memory.pitch == m_selectedPitch;
    auto* note = new ZuClipNote(this);
    note->setDuration(remembered ? memory.duration : StepLength);
    note->setPitch(memory.pitch);
    note->setVelocity(remembered ? memory.velocity : ZuClipNote::DefaultVelocity);
    return note;
}

void ZuSequencer::toggleStep(int index)
{
    ZuClip* clip = m_clip.data();
    if (!clip || index < 0 || index >= m_steps.size())
        return;
    ZuClipNote* note = m_steps.at(index).data();
    const int step = StepsPerPage * m_currentPage + index;
    if (!note || !validStep(step))
        return;
    const double time = double(step) * StepLength;

    if (!clip->hasNoteObject(note)) {
        // An empty step takes the note it shows.
        note->setParent(clip);
        note->setTime(time);
        note->setPitch(m_selectedPitch);
        clip->addNote(note);
    } else if (note->time() < time) {
        // A longer note reaching into this step ends here; the step starts
        // a note of its own.
        note->setDuration(float(time - note->time()));
        clip->addNote(ZuClipNote::create(clip, float(time), StepLength, m_selectedPitch,
                                         ZuClipNote::DefaultVelocity));
    } else {
        m_stepMemory[m_selectedPattern][step] = {note->velocity(), note->pitch(), note->duration()};
        {
            // Silenced and taken out in one hold of the lock, so that no
            // step starts it again in between; the step must not find it
            // among the notes being recorded either.
            ZuSongLock lock(m_song);
            silence(note);
            clip->removeRecordingNote(note);
            clip->removeNotes({note});
        }
        clip->notesEdited(true);
        note->setTime(-1.0);
        // Stays on the page as a placeholder, now ours.
        note->setParent(this);
    }
    m_song->toJson();
}

void ZuSequencer::stopNoteWhenPitchChanged(ZuClipNote* note)
{
    if (note)
        silence(note);
}

void ZuSequencer::silence(ZuClipNote* note)
{
    ZuSongLock lock(m_song);
    if (!note->sounding())
        return;
    note->setSounding(false);
    if (ZuTrack* track = m_track.data()) {
        ZuSongLock::notify<&ZuTrack::noteOff>(track, note->pitch());
        // The engine no longer ends a note it has lost; the device would
        // hold it.
        track->sendToOutput(ZuMidiMessage::NoteOff, note->pitch(), 0);
    }
}

void ZuSequencer::addStep()
{
    if (m_clip && m_clip->length() < MaxPatternLength) {
        m_clip->setLoopEnd(m_clip->length() + StepLength);
        updateSteps();
    }
    m_song->toJson();
}

void ZuSequencer::removeStep()
{
    if (m_clip && m_clip->length() > StepLength) {
        m_clip->setLength(m_clip->length() - StepLength);
        if (m_currentPage > 0 && StepsPerPage * m_currentPage >= int(m_clip->length() * 4.0f)) {
            --m_currentPage;
            emit currentPageChanged();
        }
    }
    updateSteps();
}

// --- patterns ---------------------------------------------------------------

ZuClipSlot* ZuSequencer::patternSlot(int pattern) const
{
    return m_track && validPattern(pattern) ? m_track->slotAt(pattern) : nullptr;
}

void ZuSequencer::launchPattern()
{
    if (ZuClipSlot* slot = patternSlot(m_selectedPattern))
        m_song->fireSlot(slot);
}

void ZuSequencer::updateClip()
{
    if (m_clip)
        m_clip->notesEdited(true);
}

void ZuSequencer::setPlayingClip(int index)
{
    m_playingClipIndex = index;
    if (ZuClipSlot* slot = m_track ? m_track->slotAt(index) : nullptr)
        m_playingClip = slot->clip();
}

void ZuSequencer::playingPosition() {}

void ZuSequencer::songStopped()
{
    ZuClipSlot* slot = patternSlot(m_selectedPattern);
    ZuClip* clip = slot ? slot->clip() : nullptr;
    if (!clip)
        return;
    if (m_noteCallback && m_userData) {
        const QList<ZuClipNote*> notes = clip->notes();
        for (const ZuClipNote* note : notes)
            emit m_track->noteOff(note->pitch());
    }
    clip->setPlaying(false);
}

// --- notes and modulations --------------------------------------------------

void ZuSequencer::noteOn(int note, int velocity)
{
    if (m_noteCallback && m_userData)
        m_noteCallback(m_userData, ZuMidiMessage::NoteOn, note, velocity, 0);
}

void ZuSequencer::noteOff(int note)
{
    if (m_noteCallback && m_userData)
        m_noteCallback(m_userData, ZuMidiMessage::NoteOff, note, 0, 1);
}

void ZuSequencer::setStepsMods(int index, float value)
{
    if (validStep(index))
        m_stepMods[m_selectedPattern][index] = value;
}

float ZuSequencer::stepsModsValue(int index) const
{
    return validStep(index) ? m_stepMods[m_selectedPattern][index] : 0.0f;
}
