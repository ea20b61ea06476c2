#include "ZuJackPortLister.h"

#include <jack/jack.h>

ZuJackPortLister::Link* ZuJackPortLister::s_orphans = nullptr;

ZuJackPortLister::ZuJackPortLister(int direction)
    : m_direction(direction == Output ? Output : Input)
{
}

ZuJackPortLister::~ZuJackPortLister()
{
    if (!m_link)
        return;
    {
        std::lock_guard<std::mutex> lock(m_link->mutex);
        m_link->lister = nullptr;
    }
    // A client whose server has gone is left alone: closing it can take the
    // library down once the process holds a client of the next server. Its
    // link stays with it.
    if (lostServer()) {
        m_link->nextOrphan = s_orphans;
        s_orphans = m_link;
        return;
    }
    jack_client_close(m_client);
    delete m_link;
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
    m_link = new Link;
    m_link->lister = this;
    jack_on_shutdown(m_client, &ZuJackPortLister::onShutdown, m_link);
    // Only an active client hears of port changes; without a process
    // callback it costs the server's cycle nothing. Where it cannot be
    // activated the scan polls.
    jack_set_port_registration_callback(m_client, &ZuJackPortLister::onPortRegistration, m_link);
    jack_set_port_rename_callback(m_client, &ZuJackPortLister::onPortRename, m_link);
    m_notifying = jack_activate(m_client) == 0;
    return true;
}

QStringList ZuJackPortLister::portNames()
{
    m_error.clear();
    if (lostServer() || !connect())
        return {};
    return portNamesOf(m_client, m_direction);
}

QStringList ZuJackPortLister::portNamesOf(jack_client_t* client, int direction)
{
    QStringList names;
    const unsigned long flags = direction == Input ? JackPortIsOutput : JackPortIsInput;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
    if (!ports)
        return names;
    for (const char** port = ports; *port; ++port)
        names.append(QString::fromUtf8(*port));
    jack_free(ports);
    return names;
}

bool ZuJackPortLister::lostServer() const
{
    return m_link && m_link->shutDown.load(std::memory_order_acquire);
}

bool ZuJackPortLister::open(int, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("a port list opens no port");
    return false;
}

void ZuJackPortLister::setChangeNotifier(ChangeNotifier notifier, void* userData)
{
    // The client's thread reads them under the link's lock.
    std::unique_lock<std::mutex> lock;
    if (m_link)
        lock = std::unique_lock<std::mutex>(m_link->mutex);
    m_notifier = notifier;
    m_notifierData = userData;
}

bool ZuJackPortLister::notifiesChanges() const
{
    return m_notifying && !lostServer();
}

void ZuJackPortLister::notify(Link* link)
{
    std::lock_guard<std::mutex> lock(link->mutex);
    const ZuJackPortLister* lister = link->lister;
    if (lister && lister->m_notifier)
        lister->m_notifier(lister->m_notifierData);
}

void ZuJackPortLister::onShutdown(void* link)
{
    auto* l = static_cast<Link*>(link);
    l->shutDown.store(true, std::memory_order_release);
    notify(l);
}

void ZuJackPortLister::onPortRegistration(uint32_t, int, void* link)
{
    notify(static_cast<Link*>(link));
}

void ZuJackPortLister::onPortRename(uint32_t, const char*, const char*, void* link)
{
    notify(static_cast<Link*>(link));
}
