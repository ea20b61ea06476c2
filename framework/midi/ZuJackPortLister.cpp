#include "ZuJackPortLister.h"

#include "ZuJackClients.h"

#include <jack/jack.h>

#include <algorithm>

ZuJackPortLister::Session* ZuJackPortLister::s_current = nullptr;

ZuJackPortLister::ZuJackPortLister(int direction)
    : m_direction(direction == Output ? Output : Input)
{
}

ZuJackPortLister::~ZuJackPortLister()
{
    Session* session = m_session;
    if (!session)
        return;
    {
        std::lock_guard<std::mutex> lock(session->mutex);
        auto& listers = session->listers;
        listers.erase(std::remove(listers.begin(), listers.end(), this), listers.end());
        if (!listers.empty())
            return;
    }
    if (s_current == session)
        s_current = nullptr;
    // A client closed with its lost server calls nothing any more.
    if (ZuJackClients::forget(session))
        jack_client_close(session->client);
    delete session;
}

void ZuJackPortLister::closeLost(void* session)
{
    auto* s = static_cast<Session*>(session);
    s->shutDown.store(true, std::memory_order_release);
    jack_client_close(s->client);
    s->client = nullptr;
    // Another client may have told of the loss first: the listers' own
    // note never comes now, and the scan must hear of it all the same.
    notify(s);
}

ZuJackPortLister::Session* ZuJackPortLister::openSession(QString* error)
{
    if (!ZuJackClients::beforeOpening()) {
        *error = QStringLiteral("the JACK server has just shut down");
        return nullptr;
    }
    jack_status_t status;
    jack_client_t* client = jack_client_open("Korvo MIDI scan", JackNoStartServer, &status);
    if (!client) {
        *error = QStringLiteral("no JACK server is running (status 0x%1)").arg(unsigned(status), 0, 16);
        return nullptr;
    }
    auto* session = new Session;
    session->client = client;
    // jack_on_shutdown is the audio back end's (ZuAudioEngineRtAudio.cpp).
    jack_on_info_shutdown(
        client, [](jack_status_t, const char*, void* s) { onShutdown(s); }, session);
    // Only an active client hears of port changes; without a process
    // callback it costs the server's cycle nothing. Where it cannot be
    // activated the scan polls.
    jack_set_port_registration_callback(client, &ZuJackPortLister::onPortRegistration, session);
    jack_set_port_rename_callback(client, &ZuJackPortLister::onPortRename, session);
    session->notifying = jack_activate(client) == 0;
    ZuJackClients::opened(session, &ZuJackPortLister::closeLost);
    return session;
}

bool ZuJackPortLister::connect()
{
    if (m_session)
        return true;
    // A session whose server has gone takes no one new: this lister opens
    // a client of whatever server runs now.
    if (!s_current || s_current->shutDown.load(std::memory_order_acquire)) {
        Session* session = openSession(&m_error);
        if (!session)
            return false;
        s_current = session;
    }
    m_session = s_current;
    std::lock_guard<std::mutex> lock(m_session->mutex);
    m_session->listers.push_back(this);
    return true;
}

QStringList ZuJackPortLister::portNames()
{
    m_error.clear();
    if (lostServer() || !connect())
        return {};
    return portNamesOf(m_session->client, m_direction);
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
    return m_session && m_session->shutDown.load(std::memory_order_acquire);
}

bool ZuJackPortLister::open(int, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("a port list opens no port");
    return false;
}

void ZuJackPortLister::setChangeNotifier(ChangeNotifier notifier, void* userData)
{
    // The client's thread reads them under the session's lock.
    std::unique_lock<std::mutex> lock;
    if (m_session)
        lock = std::unique_lock<std::mutex>(m_session->mutex);
    m_notifier = notifier;
    m_notifierData = userData;
}

bool ZuJackPortLister::notifiesChanges() const
{
    return m_session && m_session->notifying && !lostServer();
}

void ZuJackPortLister::notify(Session* session)
{
    std::lock_guard<std::mutex> lock(session->mutex);
    for (const ZuJackPortLister* lister : session->listers)
        if (lister->m_notifier)
            lister->m_notifier(lister->m_notifierData);
}

void ZuJackPortLister::onShutdown(void* session)
{
    auto* s = static_cast<Session*>(session);
    s->shutDown.store(true, std::memory_order_release);
    ZuJackClients::serverLost();
    notify(s);
}

void ZuJackPortLister::onPortRegistration(uint32_t, int, void* session)
{
    notify(static_cast<Session*>(session));
}

void ZuJackPortLister::onPortRename(uint32_t, const char*, const char*, void* session)
{
    notify(static_cast<Session*>(session));
}
