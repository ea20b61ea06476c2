#include "ZuMidiApiBackend.h"

#include "ZuMidiPort.h"

#include <QDebug>

#include <algorithm>

QStringList ZuMidiApiBackend::portNames(int direction)
{
    const int d = direction == ZuMidiPort::Output ? 1 : 0;
    int fallback = kNoApi;
    for (int api : apis()) {
        ZuMidiPort* lister = enumerator(api, d);
        if (!lister)
            continue;
        QStringList names = lister->portNames();
        const QString error = lister->listingError();
        if (error.isEmpty())
            m_reported.erase(api);
        else
            reportFailure(api, error);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [this](const QString& name) { return isOwnPort(name); }),
                    names.end());
        if (!names.isEmpty()) {
            m_chosen[d] = api;
            return names;
        }
        if (fallback == kNoApi)
            fallback = api;
    }
    m_chosen[d] = fallback;
    return {};
}

ZuMidiPort* ZuMidiApiBackend::createPort(int direction)
{
    const int d = direction == ZuMidiPort::Output ? 1 : 0;
    if (m_chosen[d] == kNoApi)
        portNames(direction);
    return m_chosen[d] == kNoApi ? nullptr : makePort(m_chosen[d], direction);
}

void ZuMidiApiBackend::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_changeHandler = std::move(handler);
}

bool ZuMidiApiBackend::notifiesChanges() const
{
    bool any = false;
    for (int api : apis()) {
        for (const auto& enumerators : m_enumerators) {
            const auto it = enumerators.find(api);
            if (it != enumerators.end() && it->second.unavailable)
                continue;
            if (it == enumerators.end() || !it->second.port || !it->second.port->notifiesChanges())
                return false;
            any = true;
        }
    }
    return any;
}

void ZuMidiApiBackend::portsChanged(void* self)
{
    auto* backend = static_cast<ZuMidiApiBackend*>(self);
    std::lock_guard<std::mutex> lock(backend->m_handlerMutex);
    if (backend->m_changeHandler)
        backend->m_changeHandler();
}

bool ZuMidiApiBackend::isOwnPort(const QString&) const
{
    return false;
}

ZuMidiPort* ZuMidiApiBackend::enumerator(int api, int direction)
{
    Enumerator& e = m_enumerators[direction][api];
    if (e.unavailable)
        return nullptr;
    if (e.port && e.port->lostServer()) {
        // Closing a client of a server that has gone can crash the library
        // once the process holds a client of the next server: it is kept,
        // unused.
        m_lost.push_back(std::move(e.port));
    }
    if (!e.port) {
        QString error;
        e.port.reset(makeEnumerator(api, direction, &error));
        if (!e.port) {
            e.unavailable = true;
            reportFailure(api, error);
            return nullptr;
        }
        e.port->setChangeNotifier(&ZuMidiApiBackend::portsChanged, this);
    }
    return e.port.get();
}

void ZuMidiApiBackend::reportFailure(int api, const QString& reason)
{
    if (!m_reported.insert(api).second)
        return;
    qDebug().noquote() << QStringLiteral("MIDI: %1 is not available: %2").arg(apiName(api), reason.trimmed());
}
