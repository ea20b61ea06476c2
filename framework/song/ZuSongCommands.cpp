#include "ZuSongCommands.h"

#include "ZuClip.h"
#include "ZuClipSlot.h"
#include "ZuScene.h"
#include "ZuSong.h"
#include "ZuSongLock.h"
#include "ZuTrack.h"

ZuSongCommandAddTrack::ZuSongCommandAddTrack(ZuSong* song, ZuTrack* track, int index, QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_track(track), m_index(index)
{
}

namespace {
// What leaves play is silenced in the same hold of the lock, so that no step
// starts a note of it in between.
void takeTrackOut(ZuSong* song, ZuTrack* track)
{
    ZuSongLock lock(song);
    ZuSong::silenceTrack(track);
    song->deleteTrack(track);
}

void takeSlotOut(ZuTrack* track, ZuClipSlot* slot)
{
    ZuSongLock lock(track->song());
    ZuSong::silenceClip(track, slot->clip());
    track->removeSlot(slot);
}

void takeClipOut(ZuClipSlot* slot, ZuClip* clip)
{
    ZuTrack* track = slot->track();
    ZuSongLock lock(track ? track->song() : nullptr);
    ZuSong::silenceClip(track, clip);
    slot->setClip(nullptr);
}
} // namespace

void ZuSongCommandAddTrack::redo() { m_song->addTrack(m_track, m_index); }
void ZuSongCommandAddTrack::undo() { takeTrackOut(m_song, m_track); }

ZuSongCommandDeleteTrack::ZuSongCommandDeleteTrack(ZuSong* song, ZuTrack* track, int index,
                                                   QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_track(track), m_index(index)
{
}

void ZuSongCommandDeleteTrack::redo() { takeTrackOut(m_song, m_track); }
void ZuSongCommandDeleteTrack::undo() { m_song->addTrack(m_track, m_index); }

ZuSongCommandAddScene::ZuSongCommandAddScene(ZuSong* song, ZuScene* scene, int index, QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_scene(scene), m_index(index)
{
}

void ZuSongCommandAddScene::redo() { m_song->addScene(m_scene, m_index); }
void ZuSongCommandAddScene::undo() { m_song->deleteScene(m_scene); }

ZuSongCommandDeleteScene::ZuSongCommandDeleteScene(ZuSong* song, ZuScene* scene, int index,
                                                   QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_scene(scene), m_index(index)
{
}

void ZuSongCommandDeleteScene::redo() { m_song->deleteScene(m_scene); }
void ZuSongCommandDeleteScene::undo() { m_song->addScene(m_scene, m_index); }

ZuSongCommandAddSlot::ZuSongCommandAddSlot(ZuTrack* track, ZuClipSlot* slot, int index, QUndoCommand* parent)
    : QUndoCommand(parent), m_track(track), m_slot(slot), m_index(index)
{
}

void ZuSongCommandAddSlot::redo() { m_track->insertSlot(m_slot, m_index); }
void ZuSongCommandAddSlot::undo() { takeSlotOut(m_track, m_slot); }

ZuSongCommandDeleteSlot::ZuSongCommandDeleteSlot(ZuTrack* track, ZuClipSlot* slot, int index,
                                                 QUndoCommand* parent)
    : QUndoCommand(parent), m_track(track), m_slot(slot), m_index(index)
{
}

void ZuSongCommandDeleteSlot::redo() { takeSlotOut(m_track, m_slot); }
void ZuSongCommandDeleteSlot::undo() { m_track->insertSlot(m_slot, m_index); }

ZuSongCommandAddClip::ZuSongCommandAddClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent)
    : QUndoCommand(parent), m_slot(slot), m_clip(clip)
{
}

void ZuSongCommandAddClip::redo() { m_slot->setClip(m_clip); }
void ZuSongCommandAddClip::undo() { takeClipOut(m_slot, m_clip); }

ZuSongCommandDeleteClip::ZuSongCommandDeleteClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent)
    : QUndoCommand(parent), m_slot(slot), m_clip(clip)
{
}

void ZuSongCommandDeleteClip::redo() { takeClipOut(m_slot, m_clip); }
void ZuSongCommandDeleteClip::undo() { m_slot->setClip(m_clip); }
