#pragma once

#include "FakeSyncGateway.h"
#include "ZuC4Database.h"
#include "ZuC4Document.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

// One device of a user: a cloud database in a home folder of its own,
// pointed at the gateway double, signed in with the double's test session.
struct GatewayDevice
{
    static constexpr const char* kCookieName = "SyncGatewaySession";
    static constexpr const char* kSession = "session-1-secret";

    QTemporaryDir home;
    std::unique_ptr<ZuC4Database> database;

    explicit GatewayDevice(const FakeSyncGateway& gateway, const QString& session = kSession,
                           const QString& user = "u1")
    {
        const QByteArray previous = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        database = std::make_unique<ZuC4Database>();
        database->setSyncHost("127.0.0.1");
        database->setSyncPort(gateway.port());
        database->openDatabase("db", "cloud_sync", user, kCookieName, session, "Korvo");
        qputenv("HOME", previous);
    }

    bool isIdle() const { return database->status() == ZuC4Database::Online; }
    ZuC4Document* find(const QString& id) const { return database->findDocument(id); }
    QString name(const QString& id) const
    {
        ZuC4Document* document = find(id);
        return document ? document->data().value("name").toString() : QString();
    }

    static QJsonObject patch(const QString& id, const QString& name) { return QJsonObject{{"id", id}, {"name", name}}; }
};
