#include "AccountServiceFixture.h"
#include "HostileHttpServer.h"
#include "KorvoTest.h"
#include "ZuApiClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>

#include <unistd.h>

namespace {

qint64 residentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

class TestZuApiClient : public QObject
{
    Q_OBJECT

private:
    AccountServiceFixture m_fixture;

    FakeAccountService* service() { return m_fixture.service.get(); }

    // Sends a request and waits for its reply; the status of the reply.
    static int send(QNetworkReply* reply)
    {
        if (!reply)
            return -1;
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return -2;
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName("Velmora");
        QCoreApplication::setApplicationName("Korvo");
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init()
    {
        AccountServiceFixture::pointAt(service()->url());
        service()->clearRequests();
        ZuApiClient::instance()->setToken(QString());
    }

    void requestsFollowTheWireFormat_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("withAuth");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("sentBody");
        QTest::addColumn<QByteArray>("authorization");

        const QJsonObject signin{{"email", "a@b.cd"}, {"password", "p w"}, {"appName", "Korvo"}};
        QTest::newRow("GET with auth has no body and no content type")
            << int(ZuApiClient::Get) << "/me" << QJsonObject{{"ignored", 1}} << true << "tok" << QByteArray("GET")
            << QByteArray() << QByteArray("Bearer tok");
        QTest::newRow("POST sends compact JSON, no auth")
            << int(ZuApiClient::Post) << "/auth/signin" << signin << false << "tok" << QByteArray("POST")
            << QByteArray(R"({"appName":"Korvo","email":"a@b.cd","password":"p w"})") << QByteArray();
        QTest::newRow("empty PATCH sends {}")
            << int(ZuApiClient::Patch) << "/me" << QJsonObject() << true << "tok" << QByteArray("PATCH")
            << QByteArray("{}") << QByteArray("Bearer tok");
        QTest::newRow("PUT with an empty token still sends Bearer")
            << int(ZuApiClient::Put) << "/me/cloud_sync/korvo" << QJsonObject{{"total_docs", 1}} << true << ""
            << QByteArray("PUT") << QByteArray(R"({"total_docs":1})") << QByteArray("Bearer");
    }

    void requestsFollowTheWireFormat()
    {
        QFETCH(int, kind);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(bool, withAuth);
        QFETCH(QString, token);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, sentBody);
        QFETCH(QByteArray, authorization);

        ZuApiClient::instance()->setToken(token);
        QNetworkReply* reply = ZuApiClient::instance()->request(kind, path, body, withAuth);
        QVERIFY(send(reply) > 0);
        QCOMPARE(reply->url().toString(), service()->url() + path);

        QCOMPARE(service()->requests().size(), 1);
        const FakeAccountService::Request sent = service()->requests().first();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.path, path.toUtf8());
        QCOMPARE(sent.body, sentBody);
        QCOMPARE(sent.headers.contains("content-type"), kind != ZuApiClient::Get);
        if (kind != ZuApiClient::Get)
            QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
        // The double trims the header value, so "Bearer " reads "Bearer".
        QCOMPARE(sent.headers.contains("authorization"), withAuth);
        QCOMPARE(sent.headers.value("authorization"), authorization);
        QVERIFY(!sent.headers.contains("x-signature"));
    }

    void kindOutsideTheTableSendsNothing_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("-1") << -1;
        QTest::newRow("4") << 4;
    }

    void kindOutsideTheTableSendsNothing()
    {
        QFETCH(int, kind);
        QCOMPARE(ZuApiClient::instance()->request(kind, "/me", QJsonObject{{"a", 1}}, true), nullptr);
        QTest::qWait(50);
        QVERIFY(service()->requests().isEmpty());
    }

    void usageSignatureCoversTheExactBytesSent()
    {
        const QByteArray body = QJsonDocument(QJsonObject{{"total_docs", 0}, {"total_size", 0}})
                                    .toJson(QJsonDocument::Compact);
        QCOMPARE(body, QByteArray(R"({"total_docs":0,"total_size":0})"));
        QCOMPARE(body.size(), 31);
        // Worked out with `openssl dgst -sha256 -hmac korvo-test1`.
        const QByteArray expected = "7126836965cc2125806b7765bf465e7efe441e145e5a857f6e233dc9a6db7a0a";
        QCOMPARE(ZuApiClient::signature(body), expected);

        const QString token = service()->addAccount("sig@example.com", "pw");
        ZuApiClient::instance()->setToken(token);
        QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Put, "/me/cloud_sync/korvo", body,
                                                                true, ZuApiClient::signature(body));
        QCOMPARE(send(reply), 200);
        const FakeAccountService::Request sent = service()->requests().last();
        QCOMPARE(sent.body, body);
        QCOMPARE(sent.headers.value("x-signature"), expected);
    }

    void onlyHttpsOrLoopbackHttpIsUsed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << "https://accounts.example.com/v1" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << true;
        QTest::newRow("http to ::1") << "http://[::1]:8080" << true;
        QTest::newRow("http to localhost") << "http://localhost:8080" << true;
        QTest::newRow("http elsewhere") << "http://accounts.example.com" << false;
        QTest::newRow("http to a LAN address") << "http://192.168.1.10" << false;
        QTest::newRow("other scheme") << "ftp://accounts.example.com" << false;
        QTest::newRow("credentials in the URL") << "https://user:pw@accounts.example.com" << false;
        QTest::newRow("no host") << "https:///me" << false;
        QTest::newRow("relative") << "accounts.example.com" << false;
    }

    void onlyHttpsOrLoopbackHttpIsUsed()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(ZuApiClient::isAllowedServiceUrl(QUrl(url)), allowed);
    }

    void refusedServiceUrlFailsWithoutTraffic()
    {
        // A plain-http address that is not on this machine: the token must
        // not leave in clear, so nothing is sent and the reply fails.
        AccountServiceFixture::pointAt("http://accounts.example.com");
        ZuApiClient::instance()->setToken("secret-token");
        QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Get, "/me", QJsonObject(), true);
        QVERIFY(reply);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(2000));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        QVERIFY(reply->errorString().contains("https"));

        AccountServiceFixture::pointAt(QString());
        reply = ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/recover", QJsonObject());
        QSignalSpy unconfigured(reply, &QNetworkReply::finished);
        QVERIFY(unconfigured.wait(2000));
        QCOMPARE(reply->errorString(), QString("No account service is configured"));
    }

    void trailingSlashOfTheBaseUrlIsDropped()
    {
        AccountServiceFixture::pointAt(service()->url() + "/");
        QCOMPARE(send(ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/recover", QJsonObject())), 200);
        QCOMPARE(service()->requests().last().path, QByteArray("/auth/recover"));
    }

    void dashboardUrlIsConfiguration()
    {
        ZuSettings settings(nullptr, "Velmora", "Korvo");
        settings.setValue(ZuApiClient::kDashboardUrlKey, "https://dashboard.example.com/");
        QCOMPARE(ZuApiClient::instance()->dashboardUrl(), QString("https://dashboard.example.com"));
        settings.setValue(ZuApiClient::kDashboardUrlKey, "http://dashboard.example.com");
        QCOMPARE(ZuApiClient::instance()->dashboardUrl(), QString());
    }

    void certificateOfAnUntrustedIssuerIsRefused()
    {
        FakeAccountService stranger;
        QVERIFY(stranger.start(m_fixture.certificates.stranger(), m_fixture.certificates.strangerKey()));
        AccountServiceFixture::pointAt(stranger.url());
        QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Get, "/me", QJsonObject(), true);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        QVERIFY(stranger.requests().isEmpty());
    }

    // A silent, stalled or endless service: every request ends, with the
    // reason, and the memory stays bounded. A slow reply that keeps moving
    // is not cut.
    void repliesAreBoundedInTimeAndSize_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("failure"); // empty: the reply arrives whole
        QTest::newRow("silent") << "silent" << "did not answer in time";
        QTest::newRow("stalls after the first bytes") << "stall" << "did not answer in time";
        QTest::newRow("announces 1.5 GB") << "announced" << "too large";
        QTest::newRow("endless, no length") << "endless" << "too large";
        QTest::newRow("endless and chunked") << "chunked" << "too large";
        QTest::newRow("trickles past the total deadline") << "endless trickle" << "did not answer in time";
        QTest::newRow("slow but moving") << "trickle" << "";
        QTest::newRow("just under the cap") << "under cap" << "";
    }

    void repliesAreBoundedInTimeAndSize()
    {
        QFETCH(QString, kind);
        QFETCH(QString, failure);
        HostileHttpServer hostile;
        QVERIFY(hostile.start());
        AccountServiceFixture::pointAt(hostile.url());
        ZuApiClient::setTransferTimeout(400);
        ZuApiClient::setTotalTimeout(4000);

        HostileHttpServer::Answer answer = HostileHttpServer::json(200, "{}");
        if (kind == "silent") {
            answer.silent = true;
        } else if (kind == "stall") {
            answer.body = QByteArray("{\"a\":\"") + QByteArray(100, 'x') + "\"}";
            answer.pieces = 2;
            answer.trickleMs = 5000;
        } else if (kind == "announced") {
            answer.streamedBytes = 1500LL * 1000 * 1000;
        } else if (kind == "endless") {
            answer.announceLength = false;
            answer.streamedBytes = 1500LL * 1000 * 1000;
        } else if (kind == "chunked") {
            answer.chunked = true;
            answer.streamedBytes = 1500LL * 1000 * 1000;
        } else if (kind == "endless trickle") {
            answer.body = QByteArray("{\"a\":\"") + QByteArray(200, 'x') + "\"}";
            answer.pieces = answer.body.size();
            answer.trickleMs = 250;
        } else if (kind == "trickle") {
            answer.body = QByteArray("{\"a\":\"") + QByteArray(100, 'x') + "\"}";
            answer.pieces = 5;
            answer.trickleMs = 250;
        } else if (kind == "under cap") {
            answer.body = QByteArray("{\"a\":\"") + QByteArray(int(ZuApiClient::kMaxReplyBytes) - 8, 'x') + "\"}";
        }
        hostile.answer("GET /me", answer);

        QNetworkReply* reply = ZuApiClient::instance()->request(ZuApiClient::Get, "/me", QJsonObject(), true);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        const bool ended = finished.wait(20000);
        ZuApiClient::setTransferTimeout(0);
        ZuApiClient::setTotalTimeout(0);
        QVERIFY(ended);
        if (failure.isEmpty()) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QVERIFY(QJsonDocument::fromJson(reply->readAll()).isObject());
        } else {
            QVERIFY(reply->error() != QNetworkReply::NoError);
            QVERIFY2(ZuApiClient::failureText(reply).contains(failure), qPrintable(ZuApiClient::failureText(reply)));
            QVERIFY(reply->bytesAvailable() <= ZuApiClient::kMaxReplyBytes + 256 * 1024);
        }
    }

    // A service that streams an endless body as fast as it can while the
    // program's own thread is busy (drawing, say): the reply is refused, the
    // network thread reads no further than the cap, and the memory it took
    // comes back.
    void refusedEndlessReplyGivesItsMemoryBack()
    {
        QThread serverThread;
        auto* hostile = new HostileHttpServer;
        HostileHttpServer::Answer endless = HostileHttpServer::json(200, "{\"a\":\"");
        endless.chunked = true;
        endless.streamedBytes = 1500LL * 1000 * 1000;
        hostile->answer("GET /me", endless);
        QVERIFY(hostile->start());
        hostile->moveToThread(&serverThread);
        connect(&serverThread, &QThread::finished, hostile, &QObject::deleteLater);
        serverThread.start();
        struct Stop
        {
            QThread& thread;
            ~Stop()
            {
                thread.quit();
                thread.wait();
            }
        } stop{serverThread};
        AccountServiceFixture::pointAt(hostile->url());

        const qint64 before = residentBytes();
        QPointer<QNetworkReply> reply =
            ZuApiClient::instance()->request(ZuApiClient::Get, "/me", QJsonObject(), true);
        QString failure;
        QNetworkReply* sent = reply.data();
        connect(sent, &QNetworkReply::finished, this, [&failure, sent] { failure = ZuApiClient::failureText(sent); });
        QTRY_VERIFY_WITH_TIMEOUT(hostile->streamed() > 0, 10000);
        // The event loop stands still meanwhile; the network thread does not.
        QThread::msleep(1500);
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 20000);
        QTRY_VERIFY(reply.isNull());
        const qint64 streamed = hostile->streamed();
        const qint64 grown = residentBytes() - before;
        qInfo("the service got %lld bytes out; resident memory grew by %lld bytes", streamed, grown);
        QVERIFY2(failure.contains("too large"), qPrintable(failure));
        QVERIFY2(streamed < 64LL * 1024 * 1024, qPrintable(QString::number(streamed)));
        QVERIFY2(grown < 48LL * 1024 * 1024, qPrintable(QString::number(grown)));
    }

    // What may reach a log line of a reply: the status and a short start of
    // the body, never a token, never a line of its own.
    void logTextIsShortAndMasked_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("secret");
        const QByteArray token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJlLW9mLXRoZS10b2tlbg";
        QTest::newRow("echoed headers") << ("Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n")
                                        << token;
        QTest::newRow("a short bearer value") << QByteArray("authorization: bearer s3cr3t") << QByteArray("s3cr3t");
        QTest::newRow("a token field") << QByteArray(R"({"access":"short-one","x":1})") << QByteArray("short-one");
        QTest::newRow("a session id") << QByteArray(R"({"session_id":"abc123"})") << QByteArray("abc123");
        QTest::newRow("a token past 200 bytes") << (QByteArray(190, ' ') + token) << token.left(10);
        QTest::newRow("50 MB of error") << (QByteArray(50 * 1000 * 1000, 'e') + token) << token;
    }

    void logTextIsShortAndMasked()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, secret);
        const QString text = ZuApiClient::maskedExcerpt(body);
        QVERIFY2(!text.contains(QString::fromUtf8(secret)), qPrintable(text));
        QVERIFY2(text.size() <= 240, qPrintable(QString::number(text.size())));
        QVERIFY(!text.contains('\n') && !text.contains('\r'));
    }

    void repliesDeleteThemselves()
    {
        QPointer<QNetworkReply> reply =
            ZuApiClient::instance()->request(ZuApiClient::Post, "/auth/recover", QJsonObject());
        QVERIFY(send(reply) > 0);
        QTRY_VERIFY(reply.isNull());
    }
};

KORVO_TEST_MAIN(TestZuApiClient)
#include "tst_zuapiclient.moc"
