#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One DNS-SD service: its instance name, registration type ("_korvo._tcp.")
// and reply domain (empty for the default domain).
class BonjourRecord
{
public:
    BonjourRecord() = default;
    BonjourRecord(const QString& name, const QString& regType, const QString& domain)
        : serviceName(name), registeredType(regType), replyDomain(domain)
    {
    }

    bool operator==(const BonjourRecord& other) const
    {
        return serviceName == other.serviceName && registeredType == other.registeredType
            && replyDomain == other.replyDomain;
    }
    bool operator!=(const BonjourRecord& other) const { return !(*this == other); }

    QString serviceName;
    QString registeredType;
    QString replyDomain;
};

Q_DECLARE_METATYPE(BonjourRecord)
Q_DECLARE_METATYPE(QList<BonjourRecord>)
