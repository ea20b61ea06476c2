#include "ZuJackClients.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

struct Client
{
    void* owner;
    ZuJackClients::Closer closer;
};

// GUI thread only.
std::vector<Client>& clients()
{
    static std::vector<Client> open;
    return open;
}

std::atomic<bool> g_lost{false};
// The server lost latest, and since when; GUI thread.
QByteArray g_lostServer;
QElapsedTimer g_sinceLoss;

// The server a client opens by default, as libjack names it.
QByteArray defaultServer()
{
    const QByteArray name = qgetenv("JACK_DEFAULT_SERVER");
    return name.isEmpty() ? QByteArrayLiteral("default") : name;
}

} // namespace

bool ZuJackClients::beforeOpening()
{
    closeLost();
    return !g_sinceLoss.isValid() || g_sinceLoss.hasExpired(SettleMs) || defaultServer() != g_lostServer;
}

void ZuJackClients::opened(void* owner, Closer closer)
{
    clients().push_back({owner, closer});
}

bool ZuJackClients::forget(void* owner)
{
    auto& open = clients();
    const auto it = std::find_if(open.begin(), open.end(), [owner](const Client& c) { return c.owner == owner; });
    if (it == open.end())
        return false;
    open.erase(it);
    return true;
}

int ZuJackClients::openClients()
{
    return int(clients().size());
}

void ZuJackClients::serverLost()
{
    // Every client tells of the loss; one close is queued for them all.
    if (g_lost.exchange(true))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &ZuJackClients::closeLost, Qt::QueuedConnection);
}

void ZuJackClients::closeLost()
{
    if (!g_lost.load())
        return;
    // A client's own shutdown note may come while it closes: the flag falls
    // only once they all are closed, so that note queues nothing more.
    const std::vector<Client> lost = std::exchange(clients(), {});
    for (const Client& client : lost)
        client.closer(client.owner);
    g_lostServer = defaultServer();
    g_sinceLoss.start();
    g_lost.store(false);
}
