#pragma once

#include "ZuBridgeManager.h"
#include "ZuConnection.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlListProperty>
#include <QString>
#include <QTcpServer>

// The remote-control service: listens on TCP port 19002, greets each client
// and offers it as a candidate master connection, and advertises itself by
// DNS-SD under the local host name. Also keeps the list of other connections
// with one active connection. GUI thread only.
class ZuConnectionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString hostname READ hostname CONSTANT)
    Q_PROPERTY(QQmlListProperty<ZuConnection> connections READ connectionsProperty NOTIFY connectionsChanged)
    Q_PROPERTY(ZuConnection* activeConnection READ activeConnection WRITE setActiveConnection NOTIFY activeConnectionChanged)

public:
    static constexpr quint16 RemotePort = 19002;
    // New clients one address may open within the window; more are closed
    // unanswered.
    static constexpr int MaxConnectionsPerAddress = 10;
    static constexpr int ConnectionWindowMs = 10000;
    // How long an unanswered request keeps later clients away.
    static constexpr int PendingRequestTimeoutMs = 60000;

    explicit ZuConnectionManager(QObject* parent = nullptr);
    ~ZuConnectionManager() override;

    // Listens and registers the DNS-SD service; only the first call counts.
    void startListening(const QString& serviceType);

    QString hostname() const { return m_hostname; }
    QQmlListProperty<ZuConnection> connectionsProperty();
    QList<ZuConnection*> connections() const { return m_connections; }
    ZuConnection* activeConnection() const { return m_activeConnection; }
    void setActiveConnection(ZuConnection* connection);

    ZuConnection* pendingRemoteConnection() const { return m_pendingRemoteConnection; }
    ZuBridgeManager* bridgeManager() { return &m_bridgeManager; }
    // The port the remote server listens on, 0 when it does not.
    quint16 listeningPort() const;

    // The service name for a host name: upper case, cut at the first ".".
    static QString serviceHostName(const QString& localHostName);

    // Where startListening listens; all addresses on 19002 unless changed.
    // Tests use 127.0.0.1 and port 0 (any free port, then advertised as such).
    static void setListenAddress(const QHostAddress& address, quint16 port);
    void setPendingRequestTimeout(int ms) { m_pendingTimeoutMs = ms; }

signals:
    void connectionsChanged(const QList<ZuConnection*>& connections);
    void activeConnectionChanged(ZuConnection* connection);
    void remoteMidiAdded(const QString& name, ZuConnection* connection);
    void remoteMidiRemoved(const QString& name);
    void incomingMasterConnection(ZuConnection* connection);

public slots:
    void newWiredConnection();
    void newRemoteConnection();
    void connectionInitiated();
    void connectionLost();
    void bridgeAdded(const QString& name, const QString& address, int port);
    void bridgeRemoved(const QString& name);

private:
    void addConnection(ZuConnection* connection);
    void removeConnection(ZuConnection* connection);
    void dropActiveConnection();
    ZuConnection* findConnection(const QString& name) const;
    bool isMasterConnection(ZuConnection* connection) const;
    // Counts a new client of that address; false when it opened too many.
    bool admitAddress(const QString& address);
    bool requestPending() const;

    QTcpServer m_wiredServer;
    QTcpServer m_wiredServer2;
    QTcpServer m_remoteServer;
    QList<ZuConnection*> m_connections;
    ZuConnection* m_activeConnection = nullptr;
    ZuBridgeManager m_bridgeManager;
    QPointer<ZuConnection> m_pendingRemoteConnection;
    QElapsedTimer m_pendingSince;
    int m_pendingTimeoutMs = PendingRequestTimeoutMs;
    QElapsedTimer m_clock;
    // Arrival times (m_clock) of recent clients, by address.
    QHash<QString, QList<qint64>> m_recentClients;
    QString m_hostname;
    bool m_listening = false;
};
