#pragma once

#include "BonjourRecord.h"
#include "ZuDnsSd.h"

#include <QObject>

class QSocketNotifier;

// Advertises one service by DNS-SD for as long as the object lives.
class BonjourServiceRegister : public QObject
{
    Q_OBJECT

public:
    explicit BonjourServiceRegister(QObject* parent = nullptr);
    ~BonjourServiceRegister() override;

    void registerService(const BonjourRecord& record, quint16 servicePort);
    // The record the DNS-SD service confirmed last; empty until then.
    BonjourRecord registeredRecord() const { return m_finalRecord; }

signals:
    void error(DNSServiceErrorType error);
    void serviceRegistered(const BonjourRecord& record);

public slots:
    void bonjourSocketReadyRead();

private:
    static void registerReply(DNSServiceRef sdRef, DNSServiceFlags flags,
                              DNSServiceErrorType errorCode, const char* name,
                              const char* regType, const char* domain, void* context);

    DNSServiceRef m_dnssref = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    BonjourRecord m_finalRecord;
};
