#pragma once

// Header only, so that only the tests that play link the JACK library.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

// A keyboard on the JACK server as another program has it: a client of its
// own with one MIDI output port, which can come and go (the client closed
// and opened again, or only its port) under the same names, and optionally
// a MIDI input port that takes what it is sent. What is played goes out in
// the next cycle.
class JackMidiSource
{
public:
    JackMidiSource(const QString& client, const QString& port)
        : m_clientName(client.toUtf8()), m_portName(port.toUtf8())
    {
    }
    ~JackMidiSource() { close(); }

    JackMidiSource(const JackMidiSource&) = delete;
    JackMidiSource& operator=(const JackMidiSource&) = delete;

    // The client with its port; active unless told otherwise, as a program
    // that sets up before it starts is not.
    bool open(bool activate = true)
    {
        m_client = jack_client_open(m_clientName.constData(), jack_options_t(JackNoStartServer | JackUseExactName),
                                    nullptr);
        if (!m_client)
            return false;
        jack_set_process_callback(m_client, &JackMidiSource::process, this);
        if (!m_inputName.isEmpty()) {
            m_input = jack_port_register(m_client, m_inputName.constData(), JACK_DEFAULT_MIDI_TYPE,
                                         JackPortIsInput, 0);
            if (!m_input)
                return false;
        }
        return registerPort() && (!activate || this->activate());
    }

    // Before open: the client has an input port of that name too.
    void addInput(const QString& name) { m_inputName = name.toUtf8(); }
    bool inputConnected() const { return m_input && jack_port_connected(m_input) > 0; }

    bool activate() { return m_client && jack_activate(m_client) == 0; }

    bool registerPort()
    {
        m_port.store(jack_port_register(m_client, m_portName.constData(), JACK_DEFAULT_MIDI_TYPE,
                                        JackPortIsOutput, 0));
        return m_port.load() != nullptr;
    }

    void unregisterPort()
    {
        jack_port_t* port = m_port.exchange(nullptr);
        if (port)
            jack_port_unregister(m_client, port);
    }

    void close()
    {
        if (m_client) {
            jack_client_close(m_client);
            m_client = nullptr;
            m_port.store(nullptr);
            m_input = nullptr;
        }
    }

    // The program holds the server's last clients too: a source whose server
    // was killed is left to the end of the process, as a closed one would
    // not be reached again.
    void abandon()
    {
        m_client = nullptr;
        m_port.store(nullptr);
        m_input = nullptr;
    }

    QString fullName() const { return QString::fromUtf8(m_clientName + ':' + m_portName); }
    bool connected() const
    {
        jack_port_t* port = m_port.load();
        return port && jack_port_connected(port) > 0;
    }

    // A three-byte message, sent in the next cycle; false when the last one
    // has not gone yet.
    bool play(unsigned char status, unsigned char data1, unsigned char data2)
    {
        const int head = m_head.load(std::memory_order_relaxed);
        const int next = (head + 1) % kCapacity;
        if (next == m_tail.load(std::memory_order_acquire))
            return false;
        m_queue[size_t(head)] = {status, data1, data2};
        m_head.store(next, std::memory_order_release);
        return true;
    }

private:
    static constexpr int kCapacity = 64;

    static int process(jack_nframes_t frames, void* self)
    {
        auto* source = static_cast<JackMidiSource*>(self);
        jack_port_t* port = source->m_port.load();
        if (!port)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        int tail = source->m_tail.load(std::memory_order_relaxed);
        const int head = source->m_head.load(std::memory_order_acquire);
        for (; tail != head; tail = (tail + 1) % kCapacity)
            jack_midi_event_write(buffer, 0, source->m_queue[size_t(tail)].data(), 3);
        source->m_tail.store(tail, std::memory_order_release);
        return 0;
    }

    QByteArray m_clientName;
    QByteArray m_portName;
    QByteArray m_inputName;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_input = nullptr;
    std::atomic<jack_port_t*> m_port{nullptr};
    std::array<std::array<unsigned char, 3>, kCapacity> m_queue{};
    std::atomic<int> m_head{0};
    std::atomic<int> m_tail{0};
};
