#include "BonjourServiceRegister.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QtEndian>

BonjourServiceRegister::BonjourServiceRegister(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<BonjourRecord>("BonjourRecord");
    qRegisterMetaType<QList<BonjourRecord>>("QList<BonjourRecord>");
    qRegisterMetaType<DNSServiceErrorType>("DNSServiceErrorType");
}

BonjourServiceRegister::~BonjourServiceRegister()
{
    // The notifier goes first: it watches a socket the deallocation closes.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_dnssref) {
        ZuDnsSd::refDeallocate(m_dnssref);
        m_dnssref = nullptr;
    }
}

void BonjourServiceRegister::registerService(const BonjourRecord& record, quint16 servicePort)
{
    if (m_dnssref) {
        qWarning("Warning: Already registered a service for this object, aborting new register");
        return;
    }
    const QByteArray name = record.serviceName.toUtf8();
    const QByteArray type = record.registeredType.toUtf8();
    const QByteArray domain = record.replyDomain.toUtf8();
    const DNSServiceErrorType err = ZuDnsSd::registerService(
        &m_dnssref, 0, 0, name.constData(), type.constData(),
        record.replyDomain.isEmpty() ? nullptr : domain.constData(), nullptr,
        qToBigEndian<quint16>(servicePort), 0, nullptr, &BonjourServiceRegister::registerReply,
        this);
    if (err != kDNSServiceErr_NoError) {
        m_dnssref = nullptr;
        emit error(err);
        return;
    }
    const int sockfd = ZuDnsSd::refSockFD(m_dnssref);
    if (sockfd == -1) {
        emit error(kDNSServiceErr_Invalid);
        return;
    }
    m_notifier = new QSocketNotifier(sockfd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this,
            &BonjourServiceRegister::bonjourSocketReadyRead);
}

void BonjourServiceRegister::bonjourSocketReadyRead()
{
    if (!m_dnssref)
        return;
    const DNSServiceErrorType err = ZuDnsSd::processResult(m_dnssref);
    if (err != kDNSServiceErr_NoError) {
        // A broken link to the daemon leaves the socket readable for good;
        // stop watching it instead of spinning on the same error.
        if (m_notifier)
            m_notifier->setEnabled(false);
        emit error(err);
    }
}

void BonjourServiceRegister::registerReply(DNSServiceRef, DNSServiceFlags,
                                           DNSServiceErrorType errorCode, const char* name,
                                           const char* regType, const char* domain, void* context)
{
    auto* self = static_cast<BonjourServiceRegister*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        emit self->error(errorCode);
        return;
    }
    self->m_finalRecord = BonjourRecord(QString::fromUtf8(name ? name : ""),
                                        QString::fromUtf8(regType ? regType : ""),
                                        QString::fromUtf8(domain ? domain : ""));
    emit self->serviceRegistered(self->m_finalRecord);
}
