#include "FakeMidiBackend.h"

#include <QMutexLocker>

FakeMidiPort::FakeMidiPort(FakeMidiBackend* backend, int direction)
    : m_backend(backend)
    , m_direction(direction)
{
}

FakeMidiPort::~FakeMidiPort()
{
    QMutexLocker lock(&m_backend->m_mutex);
    m_backend->m_ports.removeAll(this);
}

QStringList FakeMidiPort::portNames()
{
    return m_backend->portNames(m_direction);
}

bool FakeMidiPort::open(int index, const QString&, QString* error)
{
    const QStringList names = portNames();
    if (index < 0 || index >= names.size()) {
        if (error)
            *error = QStringLiteral("invalid port index");
        return false;
    }
    QMutexLocker lock(&m_backend->m_mutex);
    m_openName = names.at(index);
    ++m_opens;
    return true;
}

void FakeMidiPort::close()
{
    QMutexLocker lock(&m_backend->m_mutex);
    if (!m_openName.isEmpty()) {
        m_openName.clear();
        ++m_closes;
    }
}

bool FakeMidiPort::isOpen() const
{
    QMutexLocker lock(&m_backend->m_mutex);
    return !m_openName.isEmpty();
}

QString FakeMidiPort::openName() const
{
    QMutexLocker lock(&m_backend->m_mutex);
    return m_openName;
}

void FakeMidiPort::send(const unsigned char* bytes, size_t size)
{
    QMutexLocker lock(&m_backend->m_mutex);
    if (m_openName.isEmpty())
        return;
    QVector<int> message;
    for (size_t i = 0; i < size; ++i)
        message.append(bytes[i]);
    m_sent.append(message);
}

QList<QVector<int>> FakeMidiPort::sent() const
{
    QMutexLocker lock(&m_backend->m_mutex);
    return m_sent;
}

void FakeMidiPort::setReceiver(Receiver receiver, void* userData)
{
    QMutexLocker lock(&m_backend->m_mutex);
    m_receiver = receiver;
    m_userData = userData;
}

void FakeMidiBackend::setPorts(int direction, const QStringList& names)
{
    QMutexLocker lock(&m_mutex);
    (direction == ZuMidiPort::Input ? m_inputs : m_outputs) = names;
}

QStringList FakeMidiBackend::portNames(int direction)
{
    QMutexLocker lock(&m_mutex);
    return direction == ZuMidiPort::Input ? m_inputs : m_outputs;
}

ZuMidiPort* FakeMidiBackend::createPort(int direction)
{
    if (m_failCreate)
        return nullptr;
    auto* port = new FakeMidiPort(this, direction);
    QMutexLocker lock(&m_mutex);
    m_ports.append(port);
    ++m_created;
    return port;
}

int FakeMidiBackend::deliver(const QString& name, const std::vector<unsigned char>& bytes, double delta)
{
    QMutexLocker lock(&m_mutex);
    int receivers = 0;
    for (FakeMidiPort* port : qAsConst(m_ports)) {
        if (port->m_direction == ZuMidiPort::Input && port->m_openName == name && port->m_receiver) {
            port->m_receiver(port->m_userData, delta, bytes.data(), bytes.size());
            ++receivers;
        }
    }
    return receivers;
}

QList<FakeMidiPort*> FakeMidiBackend::openPorts(int direction, const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    QList<FakeMidiPort*> found;
    for (FakeMidiPort* port : m_ports) {
        if (port->m_direction == direction && port->m_openName == name)
            found.append(port);
    }
    return found;
}

QList<FakeMidiPort*> FakeMidiBackend::ports(int direction) const
{
    QMutexLocker lock(&m_mutex);
    QList<FakeMidiPort*> found;
    for (FakeMidiPort* port : m_ports) {
        if (port->m_direction == direction)
            found.append(port);
    }
    return found;
}
