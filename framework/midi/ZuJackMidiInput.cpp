#include "ZuJackMidiInput.h"

#include "ZuClock.h"
#include "ZuJackClients.h"
#include "ZuJackPortLister.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>

namespace {

const char* const kClientName = "RtMidi Input Client";

} // namespace

ZuJackMidiInput::~ZuJackMidiInput()
{
    close();
}

bool ZuJackMidiInput::connectClient(QString* error)
{
    if (m_client)
        return true;
    if (!ZuJackClients::beforeOpening()) {
        if (error)
            *error = QStringLiteral("the JACK server has just shut down");
        return false;
    }
    jack_status_t status;
    m_client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!m_client) {
        if (error)
            *error = QStringLiteral("no JACK server is running (status 0x%1)").arg(unsigned(status), 0, 16);
        return false;
    }
    m_shutDown.store(false, std::memory_order_relaxed);
    jack_set_process_callback(m_client, &ZuJackMidiInput::process, this);
    // jack_on_shutdown is the audio back end's (ZuAudioEngineRtAudio.cpp).
    jack_on_info_shutdown(
        m_client, [](jack_status_t, const char*, void* self) { onShutdown(self); }, this);
    jack_set_port_connect_callback(m_client, &ZuJackMidiInput::onConnect, this);
    m_disconnectsTold = m_disconnects.load(std::memory_order_relaxed);
    ZuJackClients::opened(this, &ZuJackMidiInput::closeLost);
    return true;
}

QStringList ZuJackMidiInput::portNames()
{
    // A client of a server that has gone gives way to one of the server
    // that runs now.
    if (m_shutDown.load(std::memory_order_acquire))
        close();
    if (!connectClient(nullptr))
        return {};
    return ZuJackPortLister::portNamesOf(m_client, Input);
}

bool ZuJackMidiInput::open(int index, const QString& portName, QString* error)
{
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (m_shutDown.load(std::memory_order_acquire))
        close();
    if (!connectClient(error))
        return false;
    const QStringList sources = portNames();
    if (index < 0 || index >= sources.size())
        return fail(QStringLiteral("no port of that name"));
    if (!m_port) {
        m_port = jack_port_register(m_client, portName.toUtf8().constData(), JACK_DEFAULT_MIDI_TYPE,
                                    JackPortIsInput, 0);
        if (!m_port)
            return fail(QStringLiteral("JACK refused the input port"));
    }
    if (!m_active) {
        if (jack_activate(m_client) != 0)
            return fail(QStringLiteral("JACK did not activate the input client"));
        m_active = true;
    }
    // A port opened again listens to its new source only.
    jack_port_disconnect(m_client, m_port);
    m_source = sources.at(index).toUtf8();
    const int connected = jack_connect(m_client, m_source.constData(), jack_port_name(m_port));
    if (connected != 0 && connected != EEXIST)
        return fail(QStringLiteral("JACK did not connect %1").arg(sources.at(index)));
    m_open = true;
    return true;
}

void ZuJackMidiInput::close()
{
    m_open = false;
    if (!m_client)
        return;
    // Closing waits for a running process callback. A client closed with
    // its lost server is closed no more.
    if (ZuJackClients::forget(this))
        jack_client_close(m_client);
    m_client = nullptr;
    m_port = nullptr;
    m_active = false;
}

void ZuJackMidiInput::closeLost(void* self)
{
    auto* input = static_cast<ZuJackMidiInput*>(self);
    input->m_shutDown.store(true, std::memory_order_release);
    jack_client_close(input->m_client);
    input->m_client = nullptr;
    input->m_port = nullptr;
    input->m_active = false;
}

bool ZuJackMidiInput::isOpen() const
{
    return m_open && !m_shutDown.load(std::memory_order_acquire);
}

bool ZuJackMidiInput::isConnected() const
{
    return isOpen() && m_port && jack_port_connected_to(m_port, m_source.constData());
}

void ZuJackMidiInput::setReceiver(Receiver receiver, void* userData)
{
    m_receiver = receiver;
    m_userData = userData;
}

void ZuJackMidiInput::setSourceLostReceiver(SourceLostReceiver receiver, void* userData)
{
    m_sourceLost = receiver;
    m_sourceLostData = userData;
}

int ZuJackMidiInput::process(uint32_t frames, void* self)
{
    auto* input = static_cast<ZuJackMidiInput*>(self);
    if (!input->m_port)
        return 0;
    // The cycle's start on the monotonic clock: JACK counts the frames since
    // its driver woke for the cycle, before this client's turn came, and the
    // driver's late wakes are smoothed out as the audio thread smooths its
    // blocks' starts, so that both place a frame alike. (JACK's own estimate
    // of a frame's time drifts by tens of milliseconds on a server that runs
    // late now and then.)
    const uint64_t now = ZuClock::monotonicNow();
    const uint64_t rate = std::max<uint64_t>(1, jack_get_sample_rate(input->m_client));
    const auto nanoseconds = [rate](uint64_t frames) { return frames * 1000000000u / rate; };
    const jack_nframes_t cycleFrame = jack_last_frame_time(input->m_client);
    const uint64_t woke = now - nanoseconds(jack_frames_since_cycle_start(input->m_client));
    // Cycles the server dropped move its schedule on; the audio thread,
    // which sees only its next block, takes that block's start afresh, and
    // so must this, or every stamp reads early until it has caught up.
    if (cycleFrame - input->m_lastCycleFrame != frames)
        input->m_cycleStart.reset();
    const uint64_t cycleStart = input->m_cycleStart.next(woke, nanoseconds(cycleFrame - input->m_lastCycleFrame));
    input->m_lastCycleFrame = cycleFrame;

    void* buffer = jack_port_get_buffer(input->m_port, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        const uint64_t arrival = cycleStart + nanoseconds(event.time);
        const double delta =
            input->m_lastArrival ? double(int64_t(arrival - input->m_lastArrival)) * 1e-9 : 0.0;
        input->m_lastArrival = arrival;
        if (input->m_receiver)
            input->m_receiver(input->m_userData, delta, arrival, event.buffer, event.size);
    }

    // A source that was disconnected, or closed, sends nothing from the
    // cycle after: its last messages are the ones above or before.
    const unsigned disconnects = input->m_disconnects.load(std::memory_order_acquire);
    if (disconnects != input->m_disconnectsTold) {
        input->m_disconnectsTold = disconnects;
        if (input->m_sourceLost)
            input->m_sourceLost(input->m_sourceLostData);
    }
    return 0;
}

void ZuJackMidiInput::onConnect(uint32_t a, uint32_t b, int connected, void* self)
{
    auto* input = static_cast<ZuJackMidiInput*>(self);
    if (connected || !input->m_port)
        return;
    if (jack_port_by_id(input->m_client, a) == input->m_port || jack_port_by_id(input->m_client, b) == input->m_port)
        input->m_disconnects.fetch_add(1, std::memory_order_release);
}

void ZuJackMidiInput::onShutdown(void* self)
{
    static_cast<ZuJackMidiInput*>(self)->m_shutDown.store(true, std::memory_order_release);
    ZuJackClients::serverLost();
}
