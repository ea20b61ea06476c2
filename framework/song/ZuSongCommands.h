#pragma once

#include <QUndoCommand>

class ZuClip;
class ZuClipSlot;
class ZuScene;
class ZuSong;
class ZuTrack;

// The list changes that the song's structural edits are made of, each with
// its inverse. A compound edit is a plain QUndoCommand parent with several
// of these as children, pushed as one step. Commands keep plain pointers and
// never destroy a model object: removed objects stay children of their
// parents. The side of each command that takes a track, slot or clip out of
// play first ends what it sounds, in the same hold of the song lock. A
// negative index appends; one past the end is clamped.

class ZuSongCommandAddTrack : public QUndoCommand
{
public:
    ZuSongCommandAddTrack(ZuSong* song, ZuTrack* track, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuSong* m_song;
    ZuTrack* m_track;
    int m_index;
};

class ZuSongCommandDeleteTrack : public QUndoCommand
{
public:
    ZuSongCommandDeleteTrack(ZuSong* song, ZuTrack* track, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuSong* m_song;
    ZuTrack* m_track;
    int m_index;
};

class ZuSongCommandAddScene : public QUndoCommand
{
public:
    ZuSongCommandAddScene(ZuSong* song, ZuScene* scene, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuSong* m_song;
    ZuScene* m_scene;
    int m_index;
};

class ZuSongCommandDeleteScene : public QUndoCommand
{
public:
    ZuSongCommandDeleteScene(ZuSong* song, ZuScene* scene, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuSong* m_song;
    ZuScene* m_scene;
    int m_index;
};

class ZuSongCommandAddSlot : public QUndoCommand
{
public:
    ZuSongCommandAddSlot(ZuTrack* track, ZuClipSlot* slot, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuTrack* m_track;
    ZuClipSlot* m_slot;
    int m_index;
};

class ZuSongCommandDeleteSlot : public QUndoCommand
{
public:
    ZuSongCommandDeleteSlot(ZuTrack* track, ZuClipSlot* slot, int index, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuTrack* m_track;
    ZuClipSlot* m_slot;
    int m_index;
};

class ZuSongCommandAddClip : public QUndoCommand
{
public:
    ZuSongCommandAddClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuClipSlot* m_slot;
    ZuClip* m_clip;
};

class ZuSongCommandDeleteClip : public QUndoCommand
{
public:
    ZuSongCommandDeleteClip(ZuClipSlot* slot, ZuClip* clip, QUndoCommand* parent = nullptr);
    void redo() override;
    void undo() override;

private:
    ZuClipSlot* m_slot;
    ZuClip* m_clip;
};
