#pragma once

// The words of MIDI the program speaks: status bytes, controller numbers,
// the real-time messages and the pitch-bend encoding.
namespace ZuMidiMessage {

// Channel messages (the status byte's high nibble; the low one is the
// channel) and the system messages.
enum Status : int {
    NoteOff = 0x80,
    NoteOn = 0x90,
    PolyphonicAfterTouch = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelAfterTouch = 0xD0,
    PitchBend = 0xE0,
    SystemExclusive = 0xF0,
    TimeCodeQuarterFrame = 0xF1,
    SongPosition = 0xF2,
    SongSelect = 0xF3,
    EndOfExclusive = 0xF7,
    TimingClock = 0xF8, // the first real-time message
    Start = 0xFA,
    Continue = 0xFB,
    Stop = 0xFC,
};

enum Controller : int {
    BankSelect = 0,
    ModWheel = 1,
    SustainPedal = 64,
    Timbre = 74, // MPE's third dimension
    AllSoundOff = 120,
    ResetAllControllers = 121,
    AllNotesOff = 123,
};

constexpr int kMaxDataByte = 127;
// A pedal is down at this value only.
constexpr int kPedalDown = 127;
constexpr int kPitchBendCentre = 8192;
constexpr int kPitchBendMax = 16383;
constexpr int kClocksPerBeat = 24;

constexpr int kindOf(int status) { return status & 0xF0; }
constexpr int channelOf(int status) { return status & 0x0F; }
// A status byte has its top bit set, a data byte not.
constexpr bool isStatusByte(int byte) { return (byte & 0x80) != 0; }
// Real-time messages are one byte long and may stand anywhere in a stream,
// even inside another message.
constexpr bool isRealTime(int byte) { return byte >= TimingClock; }
// System exclusive and the system common messages; these cancel running
// status.
constexpr bool isSystemMessage(int status) { return status >= SystemExclusive; }
// A message that plays: a channel message with both data bytes in range.
constexpr bool isDataByte(int value) { return value >= 0 && value <= kMaxDataByte; }
constexpr bool isChannelMessage(int status) { return status >= NoteOff && status < SystemExclusive; }
// A note-on of velocity 0 is a note-off.
constexpr bool isNoteOff(int status, int velocity)
{
    return kindOf(status) == NoteOff || (kindOf(status) == NoteOn && velocity == 0);
}

// A data byte's 0..127 as 0..1.
inline float unit(int data) { return float(data) / float(kMaxDataByte); }
// The bend of a pitch-bend message in -1..1 (the centre is 0).
inline float pitchBendOf(int lsb, int msb)
{
    return float(((msb << 7) | lsb) - kPitchBendCentre) / float(kPitchBendCentre);
}
// The two data bytes of a pitch-bend message carrying 0..kPitchBendMax.
constexpr int pitchBendLsb(int bend) { return bend & kMaxDataByte; }
constexpr int pitchBendMsb(int bend) { return (bend >> 7) & kMaxDataByte; }

} // namespace ZuMidiMessage
