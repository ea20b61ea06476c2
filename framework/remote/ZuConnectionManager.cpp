#include "ZuConnectionManager.h"

#include <QHostInfo>
#include <QJsonObject>
#include <QTcpSocket>
#include <QVariant>

namespace {

struct ListenEndpoint
{
    QHostAddress address = QHostAddress(QHostAddress::Any);
    quint16 port = ZuConnectionManager::RemotePort;
};

ListenEndpoint& listenEndpoint()
{
    static ListenEndpoint endpoint;
    return endpoint;
}

int connectionCount(QQmlListProperty<ZuConnection>* property)
{
    return static_cast<ZuConnectionManager*>(property->object)->connections().size();
}

ZuConnection* connectionAt(QQmlListProperty<ZuConnection>* property, int index)
{
    return static_cast<ZuConnectionManager*>(property->object)->connections().value(index);
}

} // namespace

ZuConnectionManager::ZuConnectionManager(QObject* parent)
    : QObject(parent)
    , m_hostname(serviceHostName(QHostInfo::localHostName()))
{
    qRegisterMetaType<ZuConnection*>("ZuConnection*");
    qRegisterMetaType<QList<ZuConnection*>>("QList<ZuConnection*>");
    connect(&m_bridgeManager, &ZuBridgeManager::bridgeAdded, this, &ZuConnectionManager::bridgeAdded);
    connect(&m_bridgeManager, &ZuBridgeManager::bridgeRemoved, this, &ZuConnectionManager::bridgeRemoved);
    connect(&m_wiredServer, &QTcpServer::newConnection, this, &ZuConnectionManager::newWiredConnection);
    connect(&m_wiredServer2, &QTcpServer::newConnection, this, &ZuConnectionManager::newWiredConnection);
    connect(&m_remoteServer, &QTcpServer::newConnection, this, &ZuConnectionManager::newRemoteConnection);
}

ZuConnectionManager::~ZuConnectionManager()
{
    // Listed connections are ours; the pending one belongs to the controller.
    for (ZuConnection* connection : qAsConst(m_connections)) {
        disconnect(connection, nullptr, this, nullptr);
        delete connection;
    }
    m_connections.clear();
}

QString ZuConnectionManager::serviceHostName(const QString& localHostName)
{
    return localHostName.toUpper().split(QLatin1Char('.')).first();
}

void ZuConnectionManager::setListenAddress(const QHostAddress& address, quint16 port)
{
    listenEndpoint().address = address;
    listenEndpoint().port = port;
}

quint16 ZuConnectionManager::listeningPort() const
{
    return m_remoteServer.isListening() ? m_remoteServer.serverPort() : 0;
}

void ZuConnectionManager::startListening(const QString& serviceType)
{
    if (m_listening)
        return;
    m_listening = true;
    const ListenEndpoint& endpoint = listenEndpoint();
    if (!m_remoteServer.listen(endpoint.address, endpoint.port))
        qDebug() << "ZuConnectionManager: cannot listen on port" << endpoint.port << ":"
                 << m_remoteServer.errorString();
    const quint16 advertised = endpoint.port != 0 ? endpoint.port : listeningPort();
    m_bridgeManager.registerService(m_hostname, serviceType, advertised);
}

QQmlListProperty<ZuConnection> ZuConnectionManager::connectionsProperty()
{
    return QQmlListProperty<ZuConnection>(this, nullptr, &connectionCount, &connectionAt);
}

void ZuConnectionManager::newRemoteConnection()
{
    QTcpSocket* socket = m_remoteServer.nextPendingConnection();
    if (!socket)
        return;
    // A peer may neither flood us with connections nor push the question
    // about another peer off the screen: while a request waits for the
    // user, newcomers are turned away.
    if (!admitAddress(socket->peerAddress().toString()) || requestPending()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto* connection = new ZuConnection(QStringLiteral("Remote Connection"), QString(), 0, socket,
                                        ZuConnection::Wired);
    QPointer<ZuConnection> superseded = m_pendingRemoteConnection;
    m_pendingRemoteConnection = connection;
    m_pendingSince.start();
    connection->setActive(true);
    QJsonObject greeting;
    greeting.insert(QStringLiteral("recipient"), QStringLiteral("app"));
    greeting.insert(QStringLiteral("device_name"), m_hostname);
    connection->write(greeting, false);
    emit incomingMasterConnection(connection);

    // A request left unanswered past its time gives way; it would otherwise
    // stay open for good.
    if (superseded && superseded != connection && !isMasterConnection(superseded)) {
        superseded->terminate();
        superseded->deleteLater();
    }
}

bool ZuConnectionManager::requestPending() const
{
    ZuConnection* pending = m_pendingRemoteConnection;
    if (!pending || isMasterConnection(pending))
        return false;
    QTcpSocket* socket = pending->socket();
    // A peer that has just closed may not have been seen closing yet, so
    // that a quick reconnect would be refused: read what the socket holds
    // now, which notices the close.
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->waitForReadyRead(0);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return m_pendingSince.isValid() && m_pendingSince.elapsed() < m_pendingTimeoutMs;
}

bool ZuConnectionManager::admitAddress(const QString& address)
{
    if (!m_clock.isValid())
        m_clock.start();
    const qint64 now = m_clock.elapsed();
    for (auto it = m_recentClients.begin(); it != m_recentClients.end();) {
        QList<qint64>& times = it.value();
        while (!times.isEmpty() && now - times.first() >= ConnectionWindowMs)
            times.removeFirst();
        it = times.isEmpty() ? m_recentClients.erase(it) : std::next(it);
    }
    QList<qint64>& times = m_recentClients[address];
    if (times.size() >= MaxConnectionsPerAddress)
        return false;
    times.append(now);
    return true;
}

bool ZuConnectionManager::isMasterConnection(ZuConnection* connection) const
{
    if (!parent())
        return false;
    return parent()->property("masterConnection").value<QObject*>() == connection;
}

void ZuConnectionManager::newWiredConnection()
{
    auto* server = qobject_cast<QTcpServer*>(sender());
    if (!server)
        return;
    QTcpSocket* socket = server->nextPendingConnection();
    if (!socket)
        return;
    addConnection(new ZuConnection(QStringLiteral("Wired Connection"), QString(), 0, socket,
                                   ZuConnection::Wired));
}

void ZuConnectionManager::bridgeAdded(const QString& name, const QString& address, int port)
{
    addConnection(new ZuConnection(name, address, port, nullptr, ZuConnection::Wireless));
}

void ZuConnectionManager::bridgeRemoved(const QString& name)
{
    if (ZuConnection* connection = findConnection(name))
        removeConnection(connection);
}

void ZuConnectionManager::addConnection(ZuConnection* connection)
{
    if (ZuConnection* existing = findConnection(connection->name()))
        removeConnection(existing);
    connect(connection, &ZuConnection::connected, this, &ZuConnectionManager::connectionInitiated);
    connect(connection, &ZuConnection::disconnected, this, &ZuConnectionManager::connectionLost);
    m_connections.append(connection);
    emit connectionsChanged(m_connections);
}

void ZuConnectionManager::removeConnection(ZuConnection* connection)
{
    if (m_connections.contains(connection)) {
        if (connection == m_activeConnection)
            dropActiveConnection();
        m_connections.removeAll(connection);
        disconnect(connection, &ZuConnection::connected, this, &ZuConnectionManager::connectionInitiated);
        disconnect(connection, &ZuConnection::disconnected, this, &ZuConnectionManager::connectionLost);
        connection->deactivate();
        connection->deleteLater();
    }
    emit connectionsChanged(m_connections);
}

void ZuConnectionManager::dropActiveConnection()
{
    ZuConnection* old = m_activeConnection;
    emit remoteMidiRemoved(old->name());
    old->deactivate();
    m_activeConnection = nullptr;
    emit activeConnectionChanged(nullptr);
}

ZuConnection* ZuConnectionManager::findConnection(const QString& name) const
{
    for (ZuConnection* connection : m_connections) {
        if (connection->name() == name)
            return connection;
    }
    return nullptr;
}

void ZuConnectionManager::connectionInitiated()
{
    if (auto* connection = qobject_cast<ZuConnection*>(sender()))
        connection->sendPing();
}

void ZuConnectionManager::connectionLost()
{
    auto* connection = qobject_cast<ZuConnection*>(sender());
    if (!connection || !m_connections.contains(connection))
        return;
    if (connection->type() == ZuConnection::Wired)
        removeConnection(connection);
    else if (connection == m_activeConnection)
        dropActiveConnection();
}

void ZuConnectionManager::setActiveConnection(ZuConnection* connection)
{
    if (connection == m_activeConnection)
        return;
    if (m_activeConnection) {
        emit remoteMidiRemoved(m_activeConnection->name());
        m_activeConnection->deactivate();
        m_activeConnection = nullptr;
    }
    if (connection) {
        connection->activate();
        emit remoteMidiAdded(connection->name(), connection);
        m_activeConnection = connection;
    }
    emit activeConnectionChanged(connection);
}
