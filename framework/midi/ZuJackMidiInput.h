#pragma once

#include "ZuCycleStart.h"
#include "ZuMidiPort.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// A MIDI input on the JACK server that tells when each message was played.
// JACK hands over a period's messages at once, each at its frame of the
// period; the time of that frame, on the monotonic clock, is the message's
// arrival. (A library port stamps them all with the moment of the hand-over,
// which puts up to a period of jitter on every note.)
//
// Like a library port it makes its client ("RtMidi Input Client", port
// "RtMidi Input") when it first lists or opens, and lets it go when it
// closes: an active client is woken every period. The receiver runs on
// JACK's process thread. GUI thread otherwise.
class ZuJackMidiInput : public ZuMidiPort
{
public:
    ZuJackMidiInput() = default;
    ~ZuJackMidiInput() override;

    ZuJackMidiInput(const ZuJackMidiInput&) = delete;
    ZuJackMidiInput& operator=(const ZuJackMidiInput&) = delete;

    int direction() const override { return Input; }
    // The server's MIDI ports that send, in the server's order.
    QStringList portNames() override;
    bool open(int index, const QString& portName, QString* error) override;
    void close() override;
    bool isOpen() const override;
    bool isConnected() const override;
    void send(const unsigned char*, size_t) override {}
    void setReceiver(Receiver receiver, void* userData) override;
    // Told in the first cycle after the port lost a connection: whatever
    // the source sent came in the cycles before.
    void setSourceLostReceiver(SourceLostReceiver receiver, void* userData) override;

private:
    bool connectClient(QString* error);
    static int process(uint32_t frames, void* self);
    static void onShutdown(void* self);
    static void onConnect(uint32_t a, uint32_t b, int connected, void* self);
    // ZuJackClients' closer.
    static void closeLost(void* self);

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    bool m_active = false;
    bool m_open = false;
    // The port listened to, by its full name.
    QByteArray m_source;
    std::atomic<bool> m_shutDown{false};
    Receiver m_receiver = nullptr;
    void* m_userData = nullptr;
    SourceLostReceiver m_sourceLost = nullptr;
    void* m_sourceLostData = nullptr;
    // Connections of the port that ended, counted on JACK's notification
    // thread; the process thread tells of those it has not told yet.
    std::atomic<unsigned> m_disconnects{0};
    unsigned m_disconnectsTold = 0;
    // JACK's thread only.
    ZuCycleStart m_cycleStart;
    uint32_t m_lastCycleFrame = 0;
    uint64_t m_lastArrival = 0;
};
