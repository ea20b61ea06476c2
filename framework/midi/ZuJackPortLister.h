#pragma once

#include "ZuMidiPort.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

typedef struct _jack_client jack_client_t;

// Lists the JACK server's MIDI ports through a client with no process
// callback: the server leaves it out of its cycle and wakes it only to tell
// of a port that came, went or was renamed, which reaches the notifier. The
// client is opened on the first scan that finds a server (none is started)
// and kept, and the listers of both directions share it: each client costs
// the server's handshake and a walk of its port table. Once its server has
// shut down a lister reports the loss (the client closes with the program's
// other clients of that server, ZuJackClients), and only a new lister
// reaches the next server. It opens no ports: a device opens its own library
// port. GUI thread, except the notes from JACK's thread.
class ZuJackPortLister : public ZuMidiPort
{
public:
    explicit ZuJackPortLister(int direction);
    ~ZuJackPortLister() override;

    ZuJackPortLister(const ZuJackPortLister&) = delete;
    ZuJackPortLister& operator=(const ZuJackPortLister&) = delete;

    int direction() const override { return m_direction; }
    // The MIDI ports that send (for an input) or receive (for an output),
    // in the server's order, the same order a library port lists them in.
    QStringList portNames() override;
    QString listingError() const override { return m_error; }
    bool lostServer() const override;
    void setChangeNotifier(ChangeNotifier notifier, void* userData) override;
    bool notifiesChanges() const override;

    // The MIDI ports of a client's server that a port of that direction
    // connects to (an input listens to ports that send), in the server's
    // order.
    static QStringList portNamesOf(jack_client_t* client, int direction);

    bool open(int index, const QString& portName, QString* error) override;
    void close() override {}
    bool isOpen() const override { return false; }
    void send(const unsigned char*, size_t) override {}
    void setReceiver(Receiver, void*) override {}

private:
    // A client and what its callbacks reach: the listers that share it. It
    // goes with its last lister; its client may have closed before, with
    // its lost server (client null, shut down).
    struct Session
    {
        std::mutex mutex;
        std::vector<ZuJackPortLister*> listers;
        std::atomic<bool> shutDown{false};
        jack_client_t* client = nullptr;
        bool notifying = false;
    };
    // The session that new listers join, while its server runs.
    static Session* s_current;

    // ZuJackClients' closer.
    static void closeLost(void* session);
    static void onShutdown(void* session);
    static void onPortRegistration(uint32_t port, int registered, void* session);
    static void onPortRename(uint32_t port, const char* oldName, const char* newName, void* session);
    static void notify(Session* session);
    bool connect();
    static Session* openSession(QString* error);

    int m_direction;
    Session* m_session = nullptr;
    ChangeNotifier m_notifier = nullptr;
    void* m_notifierData = nullptr;
    QString m_error;
};
