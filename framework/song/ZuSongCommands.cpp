#include "ZuSongCommands.h"

#include "ZuClip.h"
#include "ZuClipSlot.h"
#include "ZuScene.h"
#include "ZuSong.h"
#include "ZuTrack.h"

ZuSongCommandAddTrack::ZuSongCommandAddTrack(ZuSong* song, ZuTrack* track, int index, QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_track(track), m_index(index)
{
}

void ZuSongCommandAddTrack::redo() { m_song->addTrack(m_track, m_index); }
void ZuSongCommandAddTrack::undo() { m_song->deleteTrack(m_track); }

ZuSongCommandDeleteTrack::ZuSongCommandDeleteTrack(ZuSong* song, ZuTrack* track, int index,
                                                   QUndoCommand* parent)
    : QUndoCommand(parent), m_song(song), m_track(track), m_index(index)
{
}

void ZuSongCommandDeleteTrack::redo() { m_song->deleteTrack(m_track); }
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
void ZuSongCommandAddSlot::undo() { m_track->removeSlot(m_slot); }

ZuSongCommandDeleteSlot::ZuSongCommandDeleteSlot(ZuTrack* track, ZuClipSlot* slot, int index,
                                                 QUndoCommand* parent)
    : QUndoCommand(parent), m_track(track), m_slot(slot), m_index(index)
{
}

void ZuSongCommandDeleteSlot::redo() { m_track->removeSlot(m_slot); }
void ZuSongCommandDeleteSlot::undo() { m_track->insertSlot(m_slot, m_index); }

ZuSongCommandAddClip::ZuSongCommandAddClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent)
    : QUndoCommand(parent), m_slot(slot), m_clip(clip)
{
}

void ZuSongCommandAddClip::redo() { m_slot->setClip(m_clip); }
void ZuSongCommandAddClip::undo() { m_slot->setClip(nullptr); }

ZuSongCommandDeleteClip::ZuSongCommandDeleteClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent)
    : QUndoCommand(parent), m_slot(slot), m_clip(clip)
{
}

void ZuSongCommandDeleteClip::redo() { m_slot->setClip(nullptr); }
void ZuSongCommandDeleteClip::undo() { m_slot->setClip(m_clip); }
