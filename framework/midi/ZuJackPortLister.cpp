#include "ZuJackPortLister.h"

#include <jack/jack.h>

ZuJackPortLister::ZuJackPortLister(int direction)
    : m_direction(direction == Output ? Output : Input)
{
}

ZuJackPortLister::~ZuJackPortLister()
{
    // A client whose server has gone is left alone: closing it can take the
    // library down once the process holds a client of the next server.
    if (m_client && !lostServer())
        jack_client_close(m_client);
}

bool ZuJackPortLister::connect()
{
    if (m_client)
        return true;
    jack_status_t status;
    m_client = jack_client_open("Korvo MIDI scan", JackNoStartServer, &status);
    if (!m_client) {
        m_error = QStringLiteral("no JACK server is running (status 0x%1)").arg(unsigned(status), 0, 16);
        return false;
    }
    jack_on_shutdown(m_client, &ZuJackPortLister::onShutdown, this);
    // Only an active client hears of port changes; without a process
    // callback it costs the server's cycle nothing. Where it cannot be
    // activated the scan polls.
    jack_set_port_registration_callback(m_client, &ZuJackPortLister::onPortRegistration, this);
    jack_set_port_rename_callback(m_client, &ZuJackPortLister::onPortRename, this);
    m_notifying = jack_activate(m_client) == 0;
    return true;
}

QStringList ZuJackPortLister::portNames()
{
    m_error.clear();
    QStringList names;
    if (lostServer() || !connect())
        return names;
    // A device's input listens to ports that send, and the other way round.
    const unsigned long flags = m_direction == Input ? JackPortIsOutput : JackPortIsInput;
    const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports)
        return names;
    for (const char** port = ports; *port; ++port)
        names.append(QString::fromUtf8(*port));
    jack_free(ports);
    return names;
}

bool ZuJackPortLister::lostServer() const
{
    return m_shutDown.load(std::memory_order_acquire);
}

bool ZuJackPortLister::open(int, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("a port list opens no port");
    return false;
}

void ZuJackPortLister::setChangeNotifier(ChangeNotifier notifier, void* userData)
{
    m_notifier = notifier;
    m_notifierData = userData;
}

bool ZuJackPortLister::notifiesChanges() const
{
    return m_notifying && !lostServer();
}

void ZuJackPortLister::notify()
{
    if (m_notifier)
        m_notifier(m_notifierData);
}

void ZuJackPortLister::onShutdown(void* self)
{
    auto* lister = static_cast<ZuJackPortLister*>(self);
    lister->m_shutDown.store(true, std::memory_order_release);
    lister->notify();
}

void ZuJackPortLister::onPortRegistration(uint32_t, int, void* self)
{
    static_cast<ZuJackPortLister*>(self)->notify();
}

void ZuJackPortLister::onPortRename(uint32_t, const char*, const char*, void* self)
{
    static_cast<ZuJackPortLister*>(self)->notify();
}
