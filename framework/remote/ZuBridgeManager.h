#pragma once

#include "BonjourRecord.h"

#include <QHostInfo>
#include <QList>
#include <QObject>

class BonjourServiceRegister;
class BonjourServiceResolver;

// The DNS-SD side of the remote-control service: registers this program's
// service. Found services would arrive through recordAdded/recordRemoved and
// become bridges, but nothing browses for them, so the bridge signals stay
// silent.
class ZuBridgeManager : public QObject
{
    Q_OBJECT

public:
    explicit ZuBridgeManager(QObject* parent = nullptr);
    ~ZuBridgeManager() override;

    // The latest instance.
    static ZuBridgeManager* instance();

    // Replaces any earlier registration.
    void registerService(const QString& name, const QString& type, quint16 port);

    BonjourServiceRegister* registerObject() const { return m_register; }

signals:
    void bridgeAdded(const QString& name, const QString& address, int port);
    void bridgeRemoved(const QString& name);
    void androidBridgeAdded(const QString& name, const QString& address, int port);
    void androidBridgeRemoved(const QString& name);

public slots:
    void recordAdded(const BonjourRecord& record);
    void recordRemoved(const BonjourRecord& record);
    void bonjourRecordResolved(const QHostInfo& hostInfo, int port);

private:
    BonjourServiceResolver* m_resolver = nullptr;
    QList<BonjourRecord> m_pendingRecords;
    BonjourServiceRegister* m_register = nullptr;
};
