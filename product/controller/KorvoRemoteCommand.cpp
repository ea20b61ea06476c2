#include "KorvoRemoteCommand.h"

#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A remote integer. Present, it must be a whole number; a missing one reads
// as 0. A whole number beyond int is pinned to the int range (and so refused
// or clamped by the caller) instead of overflowing.
bool remoteInt(const QJsonValue& value, int* result)
{
    *result = 0;
    if (value.isUndefined())
        return true;
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return false;
    if (d >= double(INT_MAX))
        *result = INT_MAX;
    else if (d <= double(INT_MIN))
        *result = INT_MIN;
    else
        *result = int(d);
    return true;
}

// A note must be there: a missing one would play note 0.
bool remoteNote(const QJsonValue& value, int* note)
{
    return !value.isUndefined() && remoteInt(value, note) && *note >= 0 && *note <= 127;
}

} // namespace

KorvoRemoteCommand KorvoRemoteCommand::parse(const QJsonObject& message)
{
    KorvoRemoteCommand command;
    const QString name = message.value(QStringLiteral("command")).toString();
    if (name == QLatin1String("setParameter")) {
        const QJsonValue value = message.value(QStringLiteral("value"));
        if (!remoteInt(message.value(QStringLiteral("id")), &command.id) || command.id < 0
            || command.id > LastParameterId)
            return {};
        if (value.isDouble() && !std::isfinite(value.toDouble()))
            return {};
        command.value = value;
        command.kind = SetParameter;
    } else if (name == QLatin1String("nextPatch")) {
        command.kind = NextPatch;
    } else if (name == QLatin1String("previousPatch")) {
        command.kind = PreviousPatch;
    } else if (name == QLatin1String("noteOn")) {
        if (!remoteNote(message.value(QStringLiteral("note")), &command.note)
            || !remoteInt(message.value(QStringLiteral("velocity")), &command.velocity))
            return {};
        command.velocity = std::clamp(command.velocity, 0, 127);
        // As in MIDI, a note-on without velocity ends the note: played, it
        // would be a silent voice that nothing releases.
        command.kind = command.velocity > 0 ? NoteOn : NoteOff;
    } else if (name == QLatin1String("noteOff")) {
        if (!remoteNote(message.value(QStringLiteral("note")), &command.note))
            return {};
        command.kind = NoteOff;
    }
    return command;
}
