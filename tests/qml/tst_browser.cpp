// Runs the QtQuickTest cases of tests/qml/browser (the patch browser, the
// save dialog and the profile pages) against the real controller, its patch
// manager in the test's HOME, and the account service double, reachable
// from the cases as "accounts".

#include "AccountServiceFixture.h"
#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "QuickTestMain.h"
#include "TestEnvironment.h"
#include "ZuConnectionManager.h"
#include "ZuUser.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest>

#include <memory>

// What the cases need of the account service double, and the URLs the
// program asks the system browser to open.
class Accounts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls)

public:
    explicit Accounts(AccountServiceFixture* fixture)
        : m_fixture(fixture)
    {
    }

    QStringList openedUrls() const { return m_urls; }

    Q_INVOKABLE void addAccount(const QString& email, const QString& password, int maxDocs, int totalDocs)
    {
        m_fixture->service->addAccount(email, password);
        FakeAccountService::Account* account = m_fixture->service->account(email);
        account->maxDocs = maxDocs;
        account->totalDocs = totalDocs;
        // The cloud bank reports its own (empty) database on sign-in; the
        // cases' figures must not depend on whether that lands first.
        account->takesReportedUsage = false;
    }

    Q_INVOKABLE void clearRequests() { m_fixture->service->clearRequests(); }

    // The bodies of the profile updates received, as JSON objects.
    Q_INVOKABLE QVariantList profileUpdates() const
    {
        QVariantList bodies;
        for (const FakeAccountService::Request& request : m_fixture->service->requestsTo("PATCH", "/me"))
            bodies.append(request.json().toVariantMap());
        return bodies;
    }

    Q_INVOKABLE void forceReply(const QString& path, int status, const QString& message)
    {
        m_fixture->service->forceReply(path.toUtf8(), status, {{"message", message}});
    }

    Q_INVOKABLE void clearForcedReplies() { m_fixture->service->clearForcedReplies(); }

    // Points the program at another account service ("" for none); an
    // empty call points it back at the double.
    Q_INVOKABLE void pointServiceAt(const QString& url) { AccountServiceFixture::pointAt(url); }
    Q_INVOKABLE void pointServiceBack() { AccountServiceFixture::pointAt(m_fixture->service->url()); }

public slots:
    void open(const QUrl& url) { m_urls.append(url.toString()); }

private:
    AccountServiceFixture* m_fixture;
    QStringList m_urls;
};

class Setup : public QObject
{
    Q_OBJECT

    AccountServiceFixture m_fixture;
    FakeMidiBackend m_midi;
    std::unique_ptr<KorvoController> m_controller;
    std::unique_ptr<Accounts> m_accounts;

public slots:
    void applicationAvailable()
    {
        const QString error = m_fixture.start();
        if (!error.isEmpty())
            qFatal("account service double: %s", qPrintable(error));
        ZuSettings(nullptr, "Velmora", "Korvo")
            .setValue(ZuApiClient::kDashboardUrlKey, m_fixture.service->url() + "/dashboard");
        ZuUser::setTimerDivisor(20);
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        registerKorvoResources();
        registerKorvoQmlTypes();
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        m_accounts = std::make_unique<Accounts>(&m_fixture);
        for (const char* scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(scheme, m_accounts.get(), "open");
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty("controller", m_controller.get());
        engine->rootContext()->setContextProperty("accounts", m_accounts.get());
    }

    void cleanupTestCase()
    {
        for (const char* scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(scheme);
        m_controller.reset();
    }
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    Setup setup;
    return korvoQuickTestMain(argc, argv, "browser", KORVO_QML_TESTS, &setup);
}

#include "tst_browser.moc"
