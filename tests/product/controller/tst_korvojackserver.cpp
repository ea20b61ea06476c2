// The standalone program on a private JACK server that goes away while a
// chord plays, killed or shut down, and comes back under its name: the
// program stays up, says the device is gone, keeps the edit it had, and
// plays again through the returning server by itself, audio and MIDI alike.
// A server that was not there at start is taken up the same way.
#include "JackDummyServer.h"
#include "JackListener.h"
#include "JackMidiSource.h"
#include "KorvoController.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"
#include "ZuFiles.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuPatch.h"
#include "ZuPatchManager.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <csignal>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
constexpr float kEditedCutoff = 0.25f;
const char kNoDevice[] = "No audio output device was found";

// Clients of a server that has gone: kept to the end of the process, as the
// program keeps its own.
std::vector<std::unique_ptr<JackListener>> g_abandonedListeners;
std::vector<std::unique_ptr<JackMidiSource>> g_abandonedSources;

// A keyboard (with a MIDI input, so that the program has an output to it
// too) and a pair of ears on the server, as other programs have them.
struct Outside
{
    std::unique_ptr<JackMidiSource> keys = std::make_unique<JackMidiSource>("Korvo Test Keys", "keys");
    std::unique_ptr<JackListener> ears = std::make_unique<JackListener>();

    bool open()
    {
        keys->addInput("in");
        return keys->open() && ears->open();
    }

    // The program listens to the keyboard and sends to it.
    bool connectedBothWays() const { return keys->connected() && keys->inputConnected(); }

    // The program's stream, once it runs, is heard; its MIDI input listens.
    bool hearsTheProgram() { return ears->connectTo("RtApiJack:.*"); }

    double recentLevel() const
    {
        const int now = ears->captured();
        return now > 2048 ? rms(ears->leftRange(now - 2048, 2048)) : 0.0;
    }

    // Plays until the program sounds, as a player presses again a key that
    // gave nothing.
    bool playUntilHeard(const std::vector<int>& notes)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (int note : notes)
                keys->play(0x90, (unsigned char)note, 100);
            QTest::qWait(40);
            if (recentLevel() > 1e-3)
                return true;
        }
        return false;
    }

    // All sound off, as a player's panic button sends it; true once the
    // program is silent.
    bool silence()
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            keys->play(0xB0, 120, 0);
            QTest::qWait(40);
            if (recentLevel() < 1e-4)
                return true;
        }
        return false;
    }

    void abandon()
    {
        keys->abandon();
        ears->abandon();
        g_abandonedSources.push_back(std::move(keys));
        g_abandonedListeners.push_back(std::move(ears));
    }
};

// What the program's MIDI manager lists, for a failure's message.
QString midiDevices(ZuMidiManager* midi)
{
    QStringList lines;
    for (ZuMidiDevice* device : midi->inputDeviceList() + midi->outputDeviceList())
        lines.append(QString("%1 %2 active %3 reached %4")
                         .arg(device->direction() == ZuMidiDevice::Input ? "in" : "out", device->name())
                         .arg(device->active())
                         .arg(device->reachesPort()));
    return lines.join("; ");
}

bool alerted(const QSignalSpy& alerts, const char* text)
{
    for (const QList<QVariant>& alert : alerts)
        if (alert.value(0).toString().contains(QLatin1String(text)))
            return true;
    return false;
}

} // namespace

class tst_KorvoJackServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    }

    void init() { TestEnvironment::useRealBackends(); }

    void serverLeavesWhileAChordPlays_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("shut down") << int(SIGTERM);
    }

    void serverLeavesWhileAChordPlays()
    {
        QFETCH(int, signalNumber);
        QFile::remove(dataFilePath(KorvoController::StateFileName));
        JackDummyServer server;
        QVERIFY2(server.start(kRate, kPeriod), qPrintable(server.errorString()));
        {
            auto controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
            ZuAudioManager* audio = controller->audioManager();
            QSignalSpy alerts(controller.get(), &ZuController::alert);
            QVERIFY(audio->start());
            controller->kernel()->setParameter(KorvoSynthEngine::FilterCutoff, kEditedCutoff, true);
            QVERIFY(controller->patchManager()->patch()->modified());

            for (int visit = 0; visit < 2; ++visit) {
                Outside outside;
                QVERIFY(outside.open());
                QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
                QVERIFY(outside.hearsTheProgram());
                QTRY_VERIFY2_WITH_TIMEOUT(outside.connectedBothWays(), qPrintable(midiDevices(controller->midiManager())),
                                          10000);
                QVERIFY2(outside.playUntilHeard({60, 64, 67}), "the chord was not heard");

                server.end(signalNumber);
                outside.abandon();
                QTRY_VERIFY_WITH_TIMEOUT(!audio->engine()->isRunning(), 10000);
                QTRY_VERIFY_WITH_TIMEOUT(alerted(alerts, kNoDevice), 10000);
                alerts.clear();

                QVERIFY2(server.startAgain(kRate, kPeriod), qPrintable(server.errorString()));
                QElapsedTimer back;
                back.start();
                QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
                qInfo().noquote() << QString("visit %1: the stream ran again %2 ms after the server")
                                         .arg(visit)
                                         .arg(back.elapsed());
            }

            Outside outside;
            QVERIFY(outside.open());
            QVERIFY(outside.hearsTheProgram());
            QTRY_VERIFY_WITH_TIMEOUT(outside.connectedBothWays(), 10000);
            // The chord held when the server went may sound on; a new note
            // must sound all the same.
            QVERIFY2(outside.silence(), "the program was not silenced");
            QVERIFY2(outside.playUntilHeard({62}), "nothing was heard through the returned server");
            // A normal quit.
            controller.reset();
            outside.keys->close();
            outside.ears->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
        expectTheEditKept();
    }

    // No server when the program starts: it says so, and the server that
    // appears later is played through, audio and MIDI.
    void serverAppearsAfterTheStart()
    {
        JackDummyServer server;
        server.chooseName();
        {
            auto controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
            ZuAudioManager* audio = controller->audioManager();
            QSignalSpy alerts(controller.get(), &ZuController::alert);
            QVERIFY(!audio->start());
            QTRY_VERIFY(alerted(alerts, kNoDevice));

            QVERIFY2(server.startAgain(kRate, kPeriod), qPrintable(server.errorString()));
            Outside outside;
            QVERIFY(outside.open());
            QTRY_VERIFY_WITH_TIMEOUT(audio->engine()->isRunning(), 10000);
            QVERIFY(outside.hearsTheProgram());
            QTRY_VERIFY_WITH_TIMEOUT(outside.connectedBothWays(), 10000);
            QVERIFY2(outside.playUntilHeard({60, 64, 67}), "the chord was not heard");
            controller.reset();
            outside.keys->close();
            outside.ears->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

private:
    // What the quit wrote comes back at the next start.
    void expectTheEditKept()
    {
        TestEnvironment::useFakeBackends();
        KorvoController next(nullptr, ZuAudioHost::Standalone);
        QCOMPARE(next.kernel()->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), kEditedCutoff);
        QVERIFY(next.patchManager()->patch()->modified());
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(tst_KorvoJackServer)
#include "tst_korvojackserver.moc"
