#pragma once

#include "FakeMidiBackend.h"
#include "ZuClip.h"
#include "ZuClipNote.h"
#include "ZuClipSlot.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuScene.h"
#include "ZuSong.h"
#include "ZuTrack.h"

#include <QList>
#include <QVector>

#include <memory>

// An output device whose port records every message sent to it.
struct RecordingOutput
{
    FakeMidiBackend backend;
    FakeMidiPort* port = nullptr;
    std::unique_ptr<ZuMidiDevice> device;

    explicit RecordingOutput(const QString& name = QStringLiteral("Synth"))
    {
        backend.setPorts(ZuMidiDevice::Output, {name});
        port = new FakeMidiPort(&backend, ZuMidiDevice::Output);
        port->open(0, name, nullptr);
        device = std::make_unique<ZuMidiDevice>(nullptr, name, ZuMidiManager::RtMidi,
                                                ZuMidiDevice::Output, nullptr, port);
    }
    ~RecordingOutput() { device.reset(); }

    QList<QVector<int>> sent() const { return port->sent(); }
};

// A song of the given size: every track holds one slot per scene, and the
// tracks are named 1, 2, ...
inline void buildGrid(ZuSong& song, int tracks, int scenes)
{
    for (int s = 0; s < scenes; ++s)
        song.addScene(new ZuScene(&song, QString()));
    for (int t = 0; t < tracks; ++t) {
        auto* track = new ZuTrack(&song, QString());
        track->setName(QString::number(t + 1));
        for (int s = 0; s < scenes; ++s)
            track->insertSlot(new ZuClipSlot(track, QString()), -1);
        song.addTrack(track);
    }
}

inline ZuClip* addClip(ZuClipSlot* slot)
{
    auto* clip = new ZuClip(slot, QString());
    slot->setClip(clip);
    return clip;
}

inline ZuClipNote* addNote(ZuClip* clip, double time, float duration, int pitch,
                           float velocity = ZuClipNote::DefaultVelocity)
{
    ZuClipNote* note = ZuClipNote::create(clip, float(time), duration, pitch, velocity);
    clip->addNote(note);
    return note;
}
