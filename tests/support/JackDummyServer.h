#pragma once

#include "KorvoTest.h"

#include <QProcess>
#include <QString>

// A JACK server on the dummy back end (no sound card), private to one test
// process: it gets its own server name, and JACK_DEFAULT_SERVER points this
// process's JACK clients (RtAudio, RtMidi) at it. Stopped by its pid.
class JackDummyServer
{
public:
    static bool available();

    // JACK keeps its server registry, sockets and metadata in /dev/shm, and
    // the registry holds eight servers: every server that dies without
    // cleaning up (a crashed or killed test) keeps its place for good. Call
    // first in main(): the test re-runs itself in a private mount namespace
    // with an empty /dev/shm of its own, which vanishes with it. Where no
    // namespace can be made it runs on with the machine's /dev/shm.
    static void enterPrivateShm(int argc, char** argv);

    JackDummyServer() = default;
    ~JackDummyServer();

    // Starts `jackd --no-realtime -d dummy -r rate -p frames` under a new
    // name and waits until clients can connect. Returns false (with
    // errorString()) when it did not.
    bool start(int rate = 44100, int frames = 256);
    // The same under the name already chosen: the clients that look for the
    // server that went find this one.
    bool startAgain(int rate = 44100, int frames = 256);
    // Chooses a new name for the next start and points this process's
    // clients at it, with no server there yet.
    void chooseName();
    void stop();
    // Sends the server `signal` (SIGKILL: it crashed; SIGTERM: it was shut
    // down) and waits until it has gone, without waiting on its clients.
    void end(int signal);

    QString name() const { return m_name; }
    QString errorString() const { return m_error; }

private:
    QString output();
    void awaitProgramClientsClosed();

    // The server ends with the test's process, a crashed one too: left
    // running, it would take CPU and a place in JACK's registry for good.
    class ServerProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    ServerProcess m_process;
    QString m_name;
    QString m_error;
};

// KORVO_TEST_MAIN, run with a /dev/shm of its own where possible.
#define KORVO_TEST_MAIN_PRIVATE_SHM(TestClass) \
    KORVO_TEST_MAIN_ENTERING(TestClass, JackDummyServer::enterPrivateShm(argc, argv))
