#include "FakeMidiBackend.h"

#include <QPair>

FakeMidiPort::FakeMidiPort(FakeMidiBackend* backend, int direction)
    : m_backend(backend)
    , m_direction(direction)
    , m_server(backend->m_server)
{
}

FakeMidiPort::~FakeMidiPort()
{
    {
        std::lock_guard<std::mutex> lock(m_backend->m_mutex);
        m_backend->m_ports.removeAll(this);
    }
    std::lock_guard<std::mutex> wait(m_delivery);
}

QStringList FakeMidiPort::portNames()
{
    return listingError().isEmpty() ? m_backend->portNames(m_direction) : QStringList();
}

QString FakeMidiPort::listingError() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return m_backend->m_serverDown;
}

bool FakeMidiPort::lostServer() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return m_server != m_backend->m_server;
}

bool FakeMidiPort::open(int index, const QString&, QString* error)
{
    const QStringList names = portNames();
    if (index < 0 || index >= names.size()) {
        if (error)
            *error = QStringLiteral("invalid port index");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    m_openName = names.at(index);
    ++m_opens;
    return true;
}

void FakeMidiPort::close()
{
    {
        std::lock_guard<std::mutex> lock(m_backend->m_mutex);
        if (m_openName.isEmpty())
            return;
        m_openName.clear();
        ++m_closes;
    }
    std::lock_guard<std::mutex> wait(m_delivery);
}

bool FakeMidiPort::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return !m_openName.isEmpty();
}

QString FakeMidiPort::openName() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return m_openName;
}

void FakeMidiPort::send(const unsigned char* bytes, size_t size)
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    if (m_openName.isEmpty())
        return;
    QVector<int> message;
    for (size_t i = 0; i < size; ++i)
        message.append(bytes[i]);
    m_sent.append(message);
}

QList<QVector<int>> FakeMidiPort::sent() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return m_sent;
}

void FakeMidiPort::setReceiver(Receiver receiver, void* userData)
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    m_receiver = receiver;
    m_userData = userData;
}

void FakeMidiPort::setChangeNotifier(ChangeNotifier notifier, void* userData)
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    m_notifier = notifier;
    m_notifierData = userData;
}

bool FakeMidiPort::notifiesChanges() const
{
    std::lock_guard<std::mutex> lock(m_backend->m_mutex);
    return m_backend->m_notifying && m_server == m_backend->m_server;
}

void FakeMidiBackend::setNotifying(bool notifying)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notifying = notifying;
}

void FakeMidiBackend::announce()
{
    ChangeHandler handler;
    QList<QPair<ZuMidiPort::ChangeNotifier, void*>> notifiers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_changeHandler;
        for (FakeMidiPort* port : qAsConst(m_ports))
            if (port->m_notifier)
                notifiers.append({port->m_notifier, port->m_notifierData});
    }
    if (handler)
        handler();
    for (const auto& notifier : qAsConst(notifiers))
        notifier.first(notifier.second);
}

void FakeMidiBackend::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changeHandler = std::move(handler);
}

bool FakeMidiBackend::notifiesChanges() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifying;
}

void FakeMidiBackend::setPorts(int direction, const QStringList& names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    (direction == ZuMidiPort::Input ? m_inputs : m_outputs) = names;
}

void FakeMidiBackend::setServerDown(const QString& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverDown = reason;
}

void FakeMidiBackend::loseServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_server;
}

QStringList FakeMidiBackend::portNames(int direction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return direction == ZuMidiPort::Input ? m_inputs : m_outputs;
}

ZuMidiPort* FakeMidiBackend::createPort(int direction)
{
    if (m_failCreate)
        return nullptr;
    auto* port = new FakeMidiPort(this, direction);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ports.append(port);
    ++m_created;
    return port;
}

int FakeMidiBackend::deliver(const QString& name, const std::vector<unsigned char>& bytes, double delta)
{
    int receivers = 0;
    for (int i = 0;; ++i) {
        // The port's delivery lock is taken before the list lock goes, so
        // the port can neither close nor be deleted while it delivers.
        std::unique_lock<std::mutex> list(m_mutex);
        FakeMidiPort* port = nullptr;
        int seen = 0;
        for (FakeMidiPort* candidate : qAsConst(m_ports)) {
            if (candidate->m_direction == ZuMidiPort::Input && candidate->m_openName == name
                && candidate->m_receiver && seen++ == i) {
                port = candidate;
                break;
            }
        }
        if (!port)
            return receivers;
        std::unique_lock<std::mutex> delivery(port->m_delivery);
        const ZuMidiPort::Receiver receiver = port->m_receiver;
        void* userData = port->m_userData;
        list.unlock();
        receiver(userData, delta, 0, bytes.data(), bytes.size());
        ++receivers;
    }
}

QList<FakeMidiPort*> FakeMidiBackend::openPorts(int direction, const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<FakeMidiPort*> found;
    for (FakeMidiPort* port : m_ports) {
        if (port->m_direction == direction && port->m_openName == name)
            found.append(port);
    }
    return found;
}

QList<FakeMidiPort*> FakeMidiBackend::ports(int direction) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<FakeMidiPort*> found;
    for (FakeMidiPort* port : m_ports) {
        if (port->m_direction == direction)
            found.append(port);
    }
    return found;
}
