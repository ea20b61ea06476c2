#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuAnalytics.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuController.h"
#include "ZuMailManager.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

// The mail and analytics objects hold a network access manager each but
// never send: every request they could make is routed through a proxy that
// records any connection.
class TestZuServiceObjects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
    }

    void nothingLeavesThroughMailOrAnalytics()
    {
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        connect(&proxy, &QTcpServer::newConnection, this, [&] {
            ++connections;
            delete proxy.nextPendingConnection();
        });

        auto controller = std::make_unique<ZuController>(nullptr, ZuAudioHost::Standalone, "Velmora", "Korvo");
        const QList<QNetworkAccessManager*> networks =
            controller->mailManager()->findChildren<QNetworkAccessManager*>()
            + controller->analytics()->findChildren<QNetworkAccessManager*>();
        QCOMPARE(networks.size(), 2);
        for (QNetworkAccessManager* network : networks)
            network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort()));

        // A session's worth of what the program does with them.
        controller->audioManager()->setCapabilities(ZuAudioManager::AudioOutput);
        controller->setLoaded(true);
        controller->logEvent("patchSelected");
        controller->applicationStateChanged(Qt::ApplicationInactive);
        controller->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(300);
        QCOMPARE(connections, 0);
    }

    void analyticsRepliesAreReported()
    {
        ZuAnalytics analytics;
        QSignalSpy sended(&analytics, &ZuAnalytics::sended);
        QSignalSpy failed(&analytics, &ZuAnalytics::error);
        LogCapture log;

        // A reply that fails at once, without touching the network.
        QNetworkAccessManager network;
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl("nosuchscheme://analytics")));
        QVERIFY(connect(reply, SIGNAL(errorOccurred(QNetworkReply::NetworkError)), &analytics,
                        SLOT(networkError(QNetworkReply::NetworkError))));
        connect(reply, &QNetworkReply::finished, &analytics, &ZuAnalytics::networkFinished);
        QVERIFY(sended.wait(2000));
        QCOMPARE(failed.size(), 1);
        QVERIFY(log.contains(reply->errorString()));
        delete reply;
    }
};

KORVO_TEST_MAIN(TestZuServiceObjects)
#include "tst_zuserviceobjects.moc"
