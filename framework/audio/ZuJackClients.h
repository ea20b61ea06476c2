#pragma once

// The program's own JACK clients, so that those of a server that has gone
// are closed before any client opens again. Once libjack has seen its
// server go, the next client open in the process (of any server, even one
// that fails) frees every client still open, and a client closed after that
// is freed twice. So each owner enters its client here once it is open, and
// the clients of a lost server are closed all together, each once, on the
// GUI thread: soon after the loss is told, and in any case before anything
// opens a client again. A server that has told its clients it shuts down
// still takes new ones for a moment, and never tells those that it goes: for
// a while after a loss no client of that server opens.
class ZuJackClients
{
public:
    // Closes the owner's client and lets the owner know it has gone. GUI
    // thread; it must not call back into this class.
    using Closer = void (*)(void* owner);

    // How long after a loss no client of that server opens.
    static constexpr int SettleMs = 1000;

    // GUI thread, before any JACK client opens, in a library too. False
    // while no client may open (the open fails as without a server).
    static bool beforeOpening();
    // GUI thread: the owner's client is open.
    static void opened(void* owner, Closer closer);
    // GUI thread: the owner closes its client itself. False when the client
    // was closed already, because its server had gone: the owner leaves it.
    static bool forget(void* owner);
    // Any thread (a client's shutdown callback): the server has gone.
    static void serverLost();
    // GUI thread: the clients entered and not yet closed. A test that kills
    // a server waits for none before its own clients (which pass no door
    // here) open again.
    static int openClients();

private:
    static void closeLost();
};
