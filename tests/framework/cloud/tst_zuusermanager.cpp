#include "AccountServiceFixture.h"
#include "HostileHttpServer.h"
#include "LogCapture.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "SettingsStoreFile.h"
#include "ZuApiClient.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuController.h"
#include "ZuUser.h"
#include "ZuUserManager.h"

#include <QJsonDocument>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// Named, not anonymous: the test class holds these, and its folder's
// tests compile a few to a translation unit.
namespace zuusermanager_fixture {

// The framework controller with a settings store, as the product gives it.
class AccountsController : public ZuController
{
public:
    AccountsController()
        : ZuController(nullptr, ZuAudioHost::Standalone, "Velmora", "Korvo")
    {
        m_settings = new ZuSettings(this, "Velmora", "Korvo");
    }
};

const char kUserEmail[] = "player@example.com";
const char kUserPassword[] = "correct horse";

// Every value that QML can read from the object, as text.
QString qmlReadableText(const QObject* object)
{
    QString text;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QVariant value = meta->property(i).read(object);
        text += QJsonDocument::fromVariant(QVariantMap{{"v", value}}).toJson();
        text += value.toString();
    }
    return text;
}

} // namespace zuusermanager_fixture
using namespace zuusermanager_fixture;

class TestZuUserManager : public QObject
{
    Q_OBJECT

private:
    AccountServiceFixture m_fixture;
    std::unique_ptr<AccountsController> m_controller;
    QString m_token;

    FakeAccountService* service() { return m_fixture.service.get(); }
    ZuUserManager* manager() { return m_controller->userManager(); }
    ZuSettings* settings() { return m_controller->settings(); }
    QString sessionId() { return service()->account(kUserEmail)->meta["sync_gateway"].toObject()["session_id"].toString(); }

    // Signs in and waits for the user to become `user`.
    ZuUser* signIn()
    {
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        manager()->signin(kUserEmail, kUserPassword);
        if (!changed.wait(10000))
            return nullptr;
        return manager()->user();
    }

    int profileRequests() { return service()->requestsTo("GET", "/me").size(); }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<ZuUser*>();
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("Korvo");
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        SettingsStoreFile::reset();
        m_fixture.restart();
        m_token = service()->addAccount(kUserEmail, kUserPassword);
        ZuApiClient::instance()->setToken(QString());
        ZuUser::setTimerDivisor(20);
        m_controller = std::make_unique<AccountsController>();
    }

    void cleanup()
    {
        m_controller.reset();
    }

    void signinValidatesBeforeSending_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing typed") << "" << "" << "please enter your email";
        QTest::newRow("no password") << "a@b.cd" << "" << "please enter your password";
        QTest::newRow("password checked before the address") << "nonsense" << "" << "please enter your password";
        QTest::newRow("invalid address") << "nonsense" << "pw" << "please enter a valid email";
    }

    void signinValidatesBeforeSending()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        manager()->signin(email, password);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), error);
        QTest::qWait(20);
        QVERIFY(service()->requests().isEmpty());
    }

    void signupValidatesBeforeSending_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing typed") << "" << "" << "" << "please enter your email";
        QTest::newRow("address checked before the password") << "nonsense" << "" << "" << "please enter a valid email";
        QTest::newRow("no password") << "a@b.cd" << "" << "x" << "please enter your password";
        QTest::newRow("no confirmation") << "a@b.cd" << "x" << "" << "please confirm your password";
        QTest::newRow("mismatch") << "a@b.cd" << "x" << "y" << "passwords don't match";
    }

    void signupValidatesBeforeSending()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(QString, error);
        QSignalSpy failed(manager(), &ZuUserManager::signupFailed);
        manager()->signup("name", email, password, confirm);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), error);
        QTest::qWait(20);
        QVERIFY(service()->requests().isEmpty());
    }

    void passwordResetValidatesBeforeSending()
    {
        QSignalSpy failed(manager(), &ZuUserManager::passwordResetFailed);
        manager()->passwordReset("");
        manager()->passwordReset("a@b");
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed.at(0).first().toString(), QString("Please enter your email."));
        QCOMPARE(failed.at(1).first().toString(), QString("Please enter a valid email."));

        QSignalSpy succeeded(manager(), &ZuUserManager::passwordResetSucceeded);
        manager()->passwordReset(kUserEmail);
        QVERIFY(succeeded.wait(10000));
        QCOMPARE(service()->requestsTo("POST", "/auth/recover").first().json(), (QJsonObject{{"email", kUserEmail}}));
    }

    void emailPattern_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "player@example.com" << true;
        QTest::newRow("mixed case") << "Player.One@Example.COM" << true;
        QTest::newRow("plus and percent") << "a+b%c@mail.example.org" << true;
        QTest::newRow("four-letter domain") << "a@b.info" << true;
        QTest::newRow("one-letter domain") << "a@b.c" << false;
        QTest::newRow("five-letter domain") << "a@b.music" << false;
        QTest::newRow("no at") << "player.example.com" << false;
        QTest::newRow("no domain dot") << "player@example" << false;
        QTest::newRow("trailing word") << "player@example.com other" << false;
        QTest::newRow("leading space") << " player@example.com" << false;
        QTest::newRow("two ats") << "a@b@example.com" << false;
    }

    void emailPattern()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(ZuUserManager::isValidEmail(email), valid);
    }

    void signinStoresTheTokenSealedThenLoadsTheProfile()
    {
        QSignalSpy succeeded(manager(), &ZuUserManager::loginSucceeded);
        ZuUser* user = signIn();
        QVERIFY(user);
        QCOMPARE(succeeded.size(), 1);

        const QList<FakeAccountService::Request> signins = service()->requestsTo("POST", "/auth/signin");
        QCOMPARE(signins.size(), 1);
        QCOMPARE(signins.first().json(),
                 (QJsonObject{{"email", kUserEmail}, {"password", kUserPassword}, {"appName", "Korvo"}}));
        QVERIFY(!signins.first().headers.contains("authorization"));
        QCOMPARE(service()->requests().at(1).path, QByteArray("/me"));
        QCOMPARE(service()->requests().at(1).headers.value("authorization"), ("Bearer " + m_token).toUtf8());

        QCOMPARE(settings()->userToken(), m_token);
        QVERIFY(!SettingsStoreFile::text().isEmpty());
        QVERIFY(!SettingsStoreFile::text().contains(m_token));

        QCOMPARE(user->id(), service()->account(kUserEmail)->id);
        QCOMPARE(user->email(), QString(kUserEmail));
        QCOMPARE(user->meta().value("name").toString(), QString("player"));
        QTRY_COMPARE(user->maxDocs(), 10);
        QCOMPARE(user->cloudSyncStatus(), QString("active"));
    }

    void signinRefusals_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password (401)") << "wrong" << "active" << "Invalid username or password";
        QTest::newRow("pending account") << kUserPassword << "pending" << "Your account is pending confirmation";
    }

    void signinRefusals()
    {
        QFETCH(QString, password);
        QFETCH(QString, status);
        QFETCH(QString, error);
        service()->account(kUserEmail)->status = status;
        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        manager()->signin(kUserEmail, password);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), error);
        QTest::qWait(100);
        QVERIFY(changed.isEmpty());
        QVERIFY(!manager()->user());
    }

    void serviceMessageIsTheErrorText()
    {
        // Other failures carry the service's own words, not the transport's.
        service()->forceReply("/auth/signin", 500, {{"message", "Service under maintenance."}});
        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        manager()->signin(kUserEmail, kUserPassword);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), QString("Service under maintenance."));

        QSignalSpy signupFailed(manager(), &ZuUserManager::signupFailed);
        manager()->signup("Someone", kUserEmail, "pw", "pw");
        QVERIFY(signupFailed.wait(10000));
        QCOMPARE(signupFailed.first().first().toString(), QString("Account already exists for this username."));
    }

    void signupWithAnEmptyNameStillSends()
    {
        QSignalSpy succeeded(manager(), &ZuUserManager::signupSucceeded);
        manager()->signup("", "new@example.com", "pw", "pw");
        QVERIFY(succeeded.wait(10000));
        const QJsonObject body = service()->requestsTo("POST", "/auth/signup").first().json();
        QCOMPARE(body, (QJsonObject{{"email", "new@example.com"}, {"password", "pw"}, {"meta", QJsonObject{{"name", ""}}}}));
        // No user is made: the account waits for its confirmation.
        QCOMPARE(manager()->user(), nullptr);
        const QString token = service()->account("new@example.com")->token;
        QCOMPARE(settings()->userToken(), token);
        QCOMPARE(ZuApiClient::instance()->token(), token);
    }

    void restoreSessionActsOncePerProcess()
    {
        settings()->setUserToken(m_token);
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        m_controller->setLoaded(true);
        m_controller->applicationStateChanged(Qt::ApplicationInactive);
        m_controller->applicationStateChanged(Qt::ApplicationActive);
        manager()->restoreSession();
        QVERIFY(changed.wait(10000));
        QCOMPARE(manager()->user()->email(), QString(kUserEmail));
        QCOMPARE(service()->requests().first().path, QByteArray("/me"));
        QCOMPARE(ZuApiClient::instance()->token(), m_token);
        // One restore "/me"; the rest are the user's own refreshes.
        QCOMPARE(manager()->findChildren<ZuUser*>().size(), 1);
    }

    void restoreWithoutTokenSendsNothing()
    {
        manager()->restoreSession();
        QTest::qWait(50);
        QVERIFY(service()->requests().isEmpty());
    }

    void restoreRefusedByTheServiceSignsOut_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
    }

    void restoreRefusedByTheServiceSignsOut()
    {
        QFETCH(int, status);
        settings()->setUserToken(m_token);
        service()->forceReply("/me", status, {{"message", "no"}});
        manager()->restoreSession();
        QTRY_VERIFY(!settings()->userToken().size());
        QVERIFY(!manager()->isRestoreRetryScheduled());
    }

    void offlineStartKeepsTheSignIn()
    {
        settings()->setUserToken(m_token);
        // Nothing listens on this port any more: the network is down.
        FakeAccountService gone;
        QVERIFY(gone.start(m_fixture.certificates.server(), m_fixture.certificates.serverKey()));
        const QString offlineUrl = gone.url();
        gone.close();
        AccountServiceFixture::pointAt(offlineUrl);

        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        manager()->restoreSession();
        QTRY_VERIFY(manager()->isRestoreRetryScheduled());
        QCOMPARE(settings()->userToken(), m_token);
        QVERIFY(failed.isEmpty());

        // The service comes back: the retry signs the user in.
        AccountServiceFixture::pointAt(service()->url());
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        QVERIFY(changed.wait(10000));
        QCOMPARE(manager()->user()->email(), QString(kUserEmail));
    }

    void failedProfileAfterSigninReportsIt()
    {
        // The sign-in view waits for one of the two signals.
        service()->forceReply("/me", 500, {{"message", "Profile store unavailable."}});
        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        manager()->signin(kUserEmail, kUserPassword);
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().first().toString(), QString("Profile store unavailable."));
        QCOMPARE(settings()->userToken(), QString());
    }

    void logoutClearsTheSession()
    {
        QPointer<ZuUser> user = signIn();
        QVERIFY(user);
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        manager()->logout();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().value<ZuUser*>(), nullptr);
        QCOMPARE(manager()->user(), nullptr);
        QCOMPARE(ZuApiClient::instance()->token(), QString());
        QCOMPARE(settings()->userToken(), QString());
        QVERIFY(!SettingsStoreFile::exists(ZuSettings::hashedKey("userToken")));
        QTRY_VERIFY(user.isNull());

        // Nothing more is asked for the signed-out user.
        QTest::qWait(30);
        service()->clearRequests();
        QTest::qWait(200);
        QVERIFY(service()->requests().isEmpty());
    }

    void logoutDropsARepliesInFlight()
    {
        QSignalSpy succeeded(manager(), &ZuUserManager::loginSucceeded);
        manager()->signin(kUserEmail, kUserPassword);
        manager()->logout();
        QTest::qWait(300);
        QVERIFY(succeeded.isEmpty());
        QCOMPARE(manager()->user(), nullptr);
        QCOMPARE(settings()->userToken(), QString());
    }

    // Only a reply that hands out a token, and a profile that names the
    // user, sign in: anything else is a failure the sign-in view shows.
    void signinNeedsATokenAndAUser_data()
    {
        QTest::addColumn<int>("signinStatus");
        QTest::addColumn<QByteArray>("signinBody");
        QTest::addColumn<QByteArray>("profileBody");
        const QByteArray token = R"({"access":"tok-1"})";
        const QByteArray profile = R"({"id":"u1","email":"player@example.com"})";
        QTest::newRow("sign-in not JSON") << 200 << QByteArray("<html>welcome</html>") << profile;
        QTest::newRow("sign-in an array") << 200 << QByteArray(R"(["access","tok-1"])") << profile;
        QTest::newRow("sign-in a redirect") << 302 << token << profile;
        QTest::newRow("sign-in without a token") << 200 << QByteArray(R"({"user":"u1"})") << profile;
        QTest::newRow("sign-in an empty token") << 200 << QByteArray(R"({"access":""})") << profile;
        QTest::newRow("sign-in a number for a token") << 200 << QByteArray(R"({"access":12345})") << profile;
        QTest::newRow("profile without an id") << 200 << token << QByteArray(R"({"email":"player@example.com"})");
        QTest::newRow("profile with an empty id") << 200 << token << QByteArray(R"({"id":""})");
        QTest::newRow("profile not JSON") << 200 << token << QByteArray("nope");
    }

    void signinNeedsATokenAndAUser()
    {
        QFETCH(int, signinStatus);
        QFETCH(QByteArray, signinBody);
        QFETCH(QByteArray, profileBody);
        HostileHttpServer hostile;
        QVERIFY(hostile.start());
        HostileHttpServer::Answer signin = HostileHttpServer::json(signinStatus, signinBody);
        if (signinStatus == 302)
            signin.extraHeaders += "Location: " + hostile.url().toUtf8() + "/elsewhere\r\n";
        hostile.answer("POST /auth/signin", signin);
        hostile.answer("GET /me", HostileHttpServer::json(200, profileBody));
        AccountServiceFixture::pointAt(hostile.url());

        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        QSignalSpy succeeded(manager(), &ZuUserManager::loginSucceeded);
        QSignalSpy changed(manager(), &ZuUserManager::userChanged);
        manager()->signin(kUserEmail, kUserPassword);
        QVERIFY(failed.wait(10000));
        QTest::qWait(200);
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!manager()->user());
        QCOMPARE(settings()->userToken(), QString());
    }

    // A service that never answers, or answers a byte at a time for ever,
    // ends the sign-in with a reason, and the next try goes through.
    void stuckServiceEndsTheSignIn_data()
    {
        QTest::addColumn<bool>("trickles");
        QTest::newRow("silent") << false;
        QTest::newRow("a byte at a time") << true;
    }

    void stuckServiceEndsTheSignIn()
    {
        QFETCH(bool, trickles);
        HostileHttpServer hostile;
        QVERIFY(hostile.start());
        HostileHttpServer::Answer stuck = HostileHttpServer::json(200, "{\"access\":\"tok-1\"}");
        if (trickles) {
            stuck.pieces = stuck.body.size();
            stuck.trickleMs = 200;
        } else {
            stuck.silent = true;
        }
        hostile.answer("POST /auth/signin", stuck);
        AccountServiceFixture::pointAt(hostile.url());
        ZuApiClient::setTransferTimeout(trickles ? 2000 : 300);
        ZuApiClient::setTotalTimeout(trickles ? 1000 : 0);

        QSignalSpy failed(manager(), &ZuUserManager::loginFailed);
        QSignalSpy succeeded(manager(), &ZuUserManager::loginSucceeded);
        manager()->signin(kUserEmail, kUserPassword);
        const bool ended = failed.wait(10000);
        ZuApiClient::setTransferTimeout(0);
        ZuApiClient::setTotalTimeout(0);
        QVERIFY(ended);
        QVERIFY2(failed.first().first().toString().contains("did not answer in time"),
                 qPrintable(failed.first().first().toString()));
        QCOMPARE(succeeded.count(), 0);

        AccountServiceFixture::pointAt(service()->url());
        QVERIFY(signIn());
    }

    // At start, a profile request that gets no answer is asked again.
    void silentProfileAtStartIsAskedAgain()
    {
        HostileHttpServer hostile;
        QVERIFY(hostile.start());
        HostileHttpServer::Answer silent;
        silent.silent = true;
        hostile.answer("GET /me", silent);
        AccountServiceFixture::pointAt(hostile.url());
        ZuApiClient::setTransferTimeout(300);
        settings()->setUserToken(m_token);

        manager()->restoreSession();
        QTRY_VERIFY_WITH_TIMEOUT(hostile.count("GET /me") >= 2, 10000);
        ZuApiClient::setTransferTimeout(0);
        QCOMPARE(settings()->userToken(), m_token);
    }

    // A service that echoes the request headers in a large error body: the
    // log gets the status and a short masked start, never the token.
    void echoedHeadersStayOutOfTheLog()
    {
        const QByteArray token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
        HostileHttpServer hostile;
        QVERIFY(hostile.start());
        hostile.answer("POST /auth/signin", HostileHttpServer::json(200, "{\"access\":\"" + token + "\"}"));
        hostile.answer("GET /me", HostileHttpServer::json(200, R"({"id":"u1","email":"player@example.com"})"));
        HostileHttpServer::Answer echo;
        echo.status = 500;
        echo.echoHeaders = true;
        echo.body = "error " + QByteArray(50 * 1024, 'e') + "\n";
        hostile.answer("GET /me/cloud_sync", echo);
        AccountServiceFixture::pointAt(hostile.url());

        LogCapture log;
        QSignalSpy succeeded(manager(), &ZuUserManager::loginSucceeded);
        manager()->signin(kUserEmail, kUserPassword);
        QVERIFY(succeeded.wait(10000));
        QTRY_VERIFY(log.contains("Failed to get usage: status 500"));
        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(QString::fromUtf8(token)), qPrintable(line));
            QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        }
        manager()->logout();
    }

    void secretsStayOutOfLogsAndQml()
    {
        LogCapture log;
        ZuUser* user = signIn();
        QVERIFY(user);
        const QString session = sessionId();
        QVERIFY(!session.isEmpty());
        QCOMPARE(user->meta()["sync_gateway"].toObject()["session_id"].toString(), session);

        user->reportCloudUsage("Korvo", 2, 10);
        user->setMeta(QJsonObject{{"name", "Renamed"}});
        service()->forceReply("/me/cloud_sync", 500, {});
        service()->forceReply("/me/cloud_sync/korvo", 403, {});
        user->reportCloudUsage("Korvo", 2, 10);
        QTRY_VERIFY(log.contains("Failed to get usage"));
        QTRY_VERIFY(log.contains("Failed to set usage"));
        manager()->logout();
        settings()->setUserToken(m_token);
        service()->forceReply("/me", 401, {});
        AccountsController restarted;
        restarted.userManager()->restoreSession();
        QTest::qWait(200);

        for (const QString& line : log.lines()) {
            QVERIFY2(!line.contains(m_token), qPrintable(line));
            QVERIFY2(!line.contains(session), qPrintable(line));
        }
    }

    void qmlSeesNoSecrets()
    {
        ZuUser* user = signIn();
        QVERIFY(user);
        const QString visible = qmlReadableText(user) + qmlReadableText(manager());
        QVERIFY(!visible.contains(m_token));
        QVERIFY(!visible.contains(sessionId()));
        QVERIFY(visible.contains("player")); // the profile itself is there

        // A profile edit from QML keeps the session the service gave.
        QJsonObject edited = user->property("meta").toJsonObject();
        edited.insert("websiteUrl", "https://example.com/me");
        user->setProperty("meta", edited);
        QTRY_COMPARE(service()->requestsTo("PATCH", "/me").size(), 1);
        const QJsonObject sent = service()->requestsTo("PATCH", "/me").first().json().value("meta").toObject();
        QCOMPARE(sent.value("websiteUrl").toString(), QString("https://example.com/me"));
        QCOMPARE(sent.value("name").toString(), QString("player"));
        QCOMPARE(sent["sync_gateway"].toObject()["session_id"].toString(), sessionId());
    }

    void sameMetaSendsNoUpdate()
    {
        ZuUser* user = signIn();
        QVERIFY(user);
        QSignalSpy metaChanged(user, &ZuUser::metaChanged);
        user->setProperty("meta", user->property("meta"));
        QCOMPARE(metaChanged.size(), 1);
        QTest::qWait(100);
        QVERIFY(service()->requestsTo("PATCH", "/me").isEmpty());
    }

    // A profile the service read before it stored an edit arrives after
    // the edit: the edited field keeps the musician's value.
    void lateRefreshKeepsAnEditedField()
    {
        ZuUser* user = signIn();
        QVERIFY(user);
        service()->holdReplies("GET /me");
        user->refresh();
        QTRY_VERIFY(service()->heldReplies() > 0);

        QObject scope;
        QStringList websites; // after each change of the meta
        connect(user, &ZuUser::metaChanged, &scope,
                [&] { websites.append(user->meta().value("websiteUrl").toString()); });
        QSignalSpy profiles(user, &ZuUser::idChanged);
        QJsonObject edited = user->interfaceMeta();
        edited.insert("websiteUrl", "https://example.com/band");
        user->setMeta(edited);
        QTRY_COMPARE(service()->account(kUserEmail)->meta.value("websiteUrl").toString(),
                     QString("https://example.com/band"));

        const int late = service()->releaseHeldReplies();
        QTRY_VERIFY(profiles.size() >= late);
        QVERIFY(!websites.isEmpty());
        for (const QString& website : websites)
            QCOMPARE(website, QString("https://example.com/band"));
        QCOMPARE(user->meta().value("websiteUrl").toString(), QString("https://example.com/band"));
        QCOMPARE(service()->requestsTo("PATCH", "/me").size(), 1);

        // Once the upload is answered, the service's profile counts again.
        service()->account(kUserEmail)->meta.insert("genre", "Techno");
        QTRY_COMPARE(user->meta().value("genre").toString(), QString("Techno"));
        QCOMPARE(user->meta().value("websiteUrl").toString(), QString("https://example.com/band"));
    }

    void refreshBacksOffAndResets()
    {
        ZuUser::setTimerDivisor(1);
        ZuUser user;
        ZuApiClient::instance()->setToken(m_token);
        user.setToken(m_token);
        // The refresh at once leaves 1 s, then 2 s and 4 s between refreshes.
        QCOMPARE(user.refreshInterval(), 1000);
        user.refresh();
        QCOMPARE(user.refreshInterval(), 2000);
        user.refresh();
        QCOMPARE(user.refreshInterval(), 4000);

        user.reportCloudUsage("Korvo", 1, 2);
        QTRY_COMPARE(user.refreshInterval(), 1000);
        QCOMPARE(service()->account(kUserEmail)->totalDocs, 1);

        user.setMeta(QJsonObject{{"name", "x"}});
        QCOMPARE(user.refreshInterval(), 200);
    }

    void refreshIntervalIsCapped()
    {
        ZuUser::setTimerDivisor(1);
        ZuUser user;
        ZuApiClient::instance()->setToken(m_token);
        user.setToken(m_token);
        for (int i = 0; i < 40; ++i)
            user.refresh();
        QCOMPARE(user.refreshInterval(), int(ZuUser::kMaxInterval));
        QVERIFY(user.isRefreshScheduled());
        QVERIFY(ZuUser::kMaxInterval <= 10 * 60 * 1000);

        // With the timers shortened the capped refresh keeps coming.
        ZuUser::setTimerDivisor(ZuUser::kMaxInterval / 20);
        user.refresh();
        QTest::qWait(50);
        const int before = profileRequests();
        QTRY_VERIFY(profileRequests() >= before + 3);
    }

    void timerRefreshesTheQuota()
    {
        ZuUser* user = signIn();
        QVERIFY(user);
        service()->account(kUserEmail)->maxDocs = 25;
        service()->account(kUserEmail)->syncStatus = "suspended";
        QTRY_COMPARE(user->maxDocs(), 25);
        QCOMPARE(user->cloudSyncStatus(), QString("suspended"));
    }

    void countriesFollowTheirCodes()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("countries.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"DE": "Germany", "BE": "Belgium", "AT": "Austria"})");
        file.close();
        QCOMPARE(ZuUserManager::countryNames(file.fileName()),
                 (QStringList{"Select...", "Austria", "Belgium", "Germany"}));
        QCOMPARE(ZuUserManager::countryNames(dir.filePath("missing.json")), QStringList{"Select..."});
        QCOMPARE(manager()->countries().first(), QString("Select..."));
    }
};

KORVO_TEST_MAIN(TestZuUserManager)
#include "tst_zuusermanager.moc"
