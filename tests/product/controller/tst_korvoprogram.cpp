// The whole program, offscreen, with the offline audio back end: a remote
// controller on the service port is accepted and plays a note that is heard.
#include "AudioMeasures.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "RemoteTestClient.h"
#include "TestEnvironment.h"
#include "ZuAudioManager.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"

#include <QHostAddress>
#include <QQuickView>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <cmath>

class tst_KorvoProgram : public QObject
{
    Q_OBJECT

public:
    explicit tst_KorvoProgram(KorvoController* controller)
        : m_controller(controller)
    {
    }

private slots:
    void remoteNoteIsHeard()
    {
        QTRY_VERIFY(m_controller->loaded());
        auto* audio = static_cast<OfflineAudioEngine*>(m_controller->audioManager()->engine());
        QVERIFY(audio);
        QTRY_VERIFY(audio->isRunning());
        if (m_controller->connectionManager()->listeningPort() != ZuConnectionManager::RemotePort)
            QSKIP("port 19002 is taken by another program");

        QSignalSpy asked(m_controller, &KorvoController::allowRemoteConnection);
        RemoteTestClient client;
        QVERIFY(client.connectTo(ZuConnectionManager::RemotePort));
        QTRY_COMPARE(asked.count(), 1);
        m_controller->acceptRemoteConnection(asked.at(0).at(0).value<ZuConnection*>());
        QVERIFY(m_controller->masterConnection());

        const int second = KorvoController::SampleRate;
        QVERIFY(rms(audio->render(second / 4)) < 1e-4);

        client.sendObject(QJsonObject{{"command", "noteOn"}, {"note", 69}, {"velocity", 120}});
        // Render as the stream would until the command has come in and sounds.
        QTRY_VERIFY(rms(audio->render(KorvoController::BufferSize)) > 1e-3);
        QVERIFY(rms(audio->render(second / 4)) > 1e-3);

        client.sendObject(QJsonObject{{"command", "noteOff"}, {"note", 69}});
        QTRY_VERIFY(rms(audio->render(second)) < 1e-4);
    }

private:
    KorvoController* m_controller;
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
    ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, ZuConnectionManager::RemotePort);

    int result = 1;
    const int exitCode = runKorvo(argc, argv, [&](QQuickView*, KorvoController* controller) {
        QTimer::singleShot(0, controller, [&, controller] {
            tst_KorvoProgram test(controller);
            result = QTest::qExec(&test, argc, argv);
            QCoreApplication::quit();
        });
    });
    return result != 0 ? result : exitCode;
}

#include "tst_korvoprogram.moc"
