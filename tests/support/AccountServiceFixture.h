#pragma once

#include "FakeAccountService.h"
#include "TestCertificates.h"
#include "ZuApiClient.h"
#include "ZuSettings.h"

#include <QtTest>

#include <memory>

// The account service double over TLS, trusted by this process only, with
// the program pointed at it through the settings store and the double's
// signing key in the environment.
struct AccountServiceFixture
{
    TestCertificates certificates;
    std::unique_ptr<FakeAccountService> service;

    // Returns an empty text when ready, else what went wrong.
    QString start()
    {
        if (!certificates.isValid())
            return certificates.error();
        certificates.trustInThisProcess();
        qputenv("KORVO_SIGNING_KEY", FakeAccountService::kSigningKey);
        restart();
        return service->isListening() ? QString() : service->errorString();
    }

    // A fresh service (no accounts, no requests) on a new port.
    void restart()
    {
        service = std::make_unique<FakeAccountService>();
        service->start(certificates.server(), certificates.serverKey());
        pointAt(service->url());
    }

    static void pointAt(const QString& url)
    {
        ZuSettings(nullptr, "Velmora", "Korvo").setValue(ZuApiClient::kServiceUrlKey, url);
    }
};
