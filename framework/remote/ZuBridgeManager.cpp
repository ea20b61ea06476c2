#include "ZuBridgeManager.h"

#include "BonjourServiceRegister.h"

#include <QCoreApplication>

namespace {
ZuBridgeManager* g_instance = nullptr;
}

ZuBridgeManager::ZuBridgeManager(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<BonjourRecord>("BonjourRecord");
    qRegisterMetaType<QList<BonjourRecord>>("QList<BonjourRecord>");
    g_instance = this;
}

ZuBridgeManager::~ZuBridgeManager()
{
    if (g_instance == this)
        g_instance = nullptr;
}

ZuBridgeManager* ZuBridgeManager::instance()
{
    return g_instance;
}

void ZuBridgeManager::registerService(const QString& name, const QString& type, quint16 port)
{
    if (m_register) {
        // Deferred deletion withdraws the old advertisement.
        m_register->deleteLater();
        m_register = nullptr;
    }
    m_register = new BonjourServiceRegister(this);
    const QString displayName = QCoreApplication::translate("ZuBridgeManager", "%1").arg(name);
    m_register->registerService(BonjourRecord(displayName, type, QString()), port);
}

void ZuBridgeManager::recordAdded(const BonjourRecord& record)
{
    // Without a resolver the record can only wait; nothing browses here.
    m_pendingRecords.append(record);
}

void ZuBridgeManager::recordRemoved(const BonjourRecord& record)
{
    emit bridgeRemoved(record.serviceName);
}

void ZuBridgeManager::bonjourRecordResolved(const QHostInfo& hostInfo, int port)
{
    if (hostInfo.addresses().isEmpty() || m_pendingRecords.isEmpty())
        return;
    const BonjourRecord record = m_pendingRecords.takeFirst();
    emit bridgeAdded(record.serviceName, hostInfo.addresses().first().toString(), port);
}
