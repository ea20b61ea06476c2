#include "JackDummyServer.h"
#include "KorvoTest.h"
#include "ZuMidiDevice.h"
#include "ZuMidiPort.h"
#include "ZuMidiManager.h"

#include <RtMidi.h>

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {

// Filled on the library's input thread.
struct Played
{
    QMutex mutex;
    QList<QVector<int>> messages;

    static void onRaw(void* self, int status, int data1, int data2, int)
    {
        auto* played = static_cast<Played*>(self);
        QMutexLocker lock(&played->mutex);
        played->messages.append({status, data1, data2});
    }

    bool has(const QVector<int>& message)
    {
        QMutexLocker lock(&mutex);
        return messages.contains(message);
    }
};

// A keyboard's port on the JACK server, as another program opens it.
std::unique_ptr<RtMidiOut> virtualOutput(const char* name)
{
    auto port = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Korvo Test");
    port->openVirtualPort(name);
    return port;
}

bool listsInput(ZuMidiManager& manager, const QString& suffix)
{
    for (const QString& name : manager.inputDeviceSelectList().mid(1))
        if (name.endsWith(suffix))
            return true;
    return false;
}

} // namespace

// A real port on a private JACK server: what a controller plays reaches the
// instrument's entry through the manager.
class TestZuMidiJack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
        TestEnvironment::useRealBackends();
    }

    void noteFromVirtualPort()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));

        std::unique_ptr<RtMidiOut> keyboard;
        try {
            keyboard = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Korvo Test");
            keyboard->openVirtualPort("Keys");
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }

        Played played;
        {
            ZuMidiManager manager;
            manager.setMidiCallback(&Played::onRaw, &played);
            manager.start();

            int index = -1;
            const QStringList inputs = manager.inputDeviceSelectList().mid(1);
            for (int i = 0; i < inputs.size(); ++i) {
                if (inputs.at(i).endsWith(QLatin1String("Keys")))
                    index = i;
            }
            QVERIFY2(index >= 0, qPrintable(inputs.join(", ")));
            ZuMidiDevice* device = manager.inputDeviceAt(index);
            // Our own port is no device of ours: what goes out must not come
            // back in.
            manager.search();
            for (const QString& name : manager.outputDeviceSelectList() + manager.inputDeviceSelectList())
                QVERIFY2(!name.startsWith(QLatin1String("RtMidi")), qPrintable(name));
            QVERIFY(device->active());
            QVERIFY(device->port() && device->port()->isOpen());

            // The JACK connection settles within a cycle or two; keep playing
            // until the note comes through.
            const std::vector<unsigned char> noteOn{0x90, 60, 100};
            for (int attempt = 0; attempt < 100 && !played.has({0x90, 60, 100}); ++attempt) {
                keyboard->sendMessage(&noteOn);
                QTest::qWait(20);
            }
            QVERIFY(played.has({0x90, 60, 100}));
            manager.stop();
        }
        keyboard.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

    // The timer's scans list through clients that live as long as the
    // manager's back end: a port that comes, one that goes and a server that
    // is replaced are all seen.
    void portsAndServersComeAndGo()
    {
        auto server = std::make_unique<JackDummyServer>();
        QVERIFY2(server->start(44100, 256), qPrintable(server->errorString()));
        ZuMidiManager manager;
        manager.start();
        QVERIFY(!listsInput(manager, "Pads"));

        try {
            auto pads = virtualOutput("Pads");
            QTRY_VERIFY(listsInput(manager, "Pads"));
            pads.reset();
            QTRY_VERIFY(!listsInput(manager, "Pads"));

            server.reset();
            server = std::make_unique<JackDummyServer>();
            QVERIFY2(server->start(44100, 256), qPrintable(server->errorString()));
            auto keys = virtualOutput("Keys");
            QTRY_VERIFY(listsInput(manager, "Keys"));
            manager.stop();
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

KORVO_TEST_MAIN(TestZuMidiJack)
#include "tst_zumidijack.moc"
