#pragma once

#include <QProcess>
#include <QString>

// A JACK server on the dummy back end (no sound card), private to one test
// process: it gets its own server name, and JACK_DEFAULT_SERVER points this
// process's JACK clients (RtAudio, RtMidi) at it. Stopped by its pid.
class JackDummyServer
{
public:
    static bool available();

    JackDummyServer() = default;
    ~JackDummyServer();

    // Starts `jackd --no-realtime -d dummy -r rate -p frames` and waits until
    // clients can connect. Returns false (with errorString()) when it did not.
    bool start(int rate = 44100, int frames = 256);
    void stop();

    QString name() const { return m_name; }
    QString errorString() const { return m_error; }

private:
    QProcess m_process;
    QString m_name;
    QString m_error;
};
