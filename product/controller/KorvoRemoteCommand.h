#pragma once

#include <QJsonObject>
#include <QJsonValue>

// One command of the accepted master connection, read from its JSON object
// and checked: whatever the peer sent, a command that comes out of here has
// a parameter id of the engine, a note of 0..127 and a velocity of 0..127.
// Anything else reads as None. No state: the fuzzer drives it alone.
struct KorvoRemoteCommand
{
    enum Kind { None, SetParameter, NextPatch, PreviousPatch, NoteOn, NoteOff };

    static constexpr int LastParameterId = 120;

    Kind kind = None;
    int id = 0;
    QJsonValue value;
    int note = 0;
    int velocity = 0;

    static KorvoRemoteCommand parse(const QJsonObject& message);
};
