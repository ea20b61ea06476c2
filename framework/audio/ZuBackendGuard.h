#pragma once

// The one door to the machine's sound and MIDI libraries: every real back end
// (RtAudio, RtMidi) passes it before it reaches its library. The program lets
// everything through; a test executable installs a check that stops the
// process, so that no test opens a sound server's client by accident.
class ZuBackendGuard
{
public:
    // Called with the library's name; may end the process. Null lets every
    // back end through.
    using Check = void (*)(const char* library);

    static void setCheck(Check check);
    // Any thread.
    static void entering(const char* library);
};
