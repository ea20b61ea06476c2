#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder for the life of
// the object, so that settings, documents and data written by a test never
// leave it. Create it before the application object.
//
// It also makes the offline audio back end and an empty fake MIDI back end
// the defaults of every manager, and ends the process when a real one (a
// client of the machine's sound server or sequencer) is built anyway.
class TestEnvironment
{
public:
    TestEnvironment();

    // For the tests that own a private JACK server: managers built from now
    // on use RtAudio and RtMidi.
    static void useRealBackends();
    // Back to the defaults above.
    static void useFakeBackends();

    QString root() const { return m_dir.path(); }
    QString home() const;
    QString documents() const;

private:
    QTemporaryDir m_dir;
};
