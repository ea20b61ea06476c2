#include "JackDummyServer.h"
#include "JackMidiSource.h"
#include "ZuJackClients.h"
#include "KorvoTest.h"
#include "RtMidiJackOutput.h"
#include "ZuJackPortLister.h"
#include "ZuMidiDevice.h"
#include "ZuMidiPort.h"
#include "ZuMidiManager.h"

#include <RtMidi.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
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
RtMidiJackOutput virtualOutput(const char* name)
{
    return openJackOutput("Korvo Test", name);
}

// The JACK connection settles within a cycle or two; keep playing until the
// note comes through.
bool playUntilHeard(RtMidiOut& keyboard, Played& played, const QVector<int>& note)
{
    const std::vector<unsigned char> bytes{(unsigned char)note[0], (unsigned char)note[1], (unsigned char)note[2]};
    for (int attempt = 0; attempt < 100 && !played.has(note); ++attempt) {
        keyboard.sendMessage(&bytes);
        QTest::qWait(20);
    }
    return played.has(note);
}

bool playUntilHeard(JackMidiSource& source, Played& played, const QVector<int>& note)
{
    for (int attempt = 0; attempt < 100 && !played.has(note); ++attempt) {
        source.play((unsigned char)note[0], (unsigned char)note[1], (unsigned char)note[2]);
        QTest::qWait(20);
    }
    return played.has(note);
}

// The input device whose port name ends so, or null.
ZuMidiDevice* inputEndingWith(ZuMidiManager& manager, const QString& suffix)
{
    const QStringList inputs = manager.inputDeviceSelectList().mid(1);
    for (int i = 0; i < inputs.size(); ++i)
        if (inputs.at(i).endsWith(suffix))
            return manager.inputDeviceAt(i);
    return nullptr;
}

QStringList libraryNames(RtMidi& object)
{
    QStringList names;
    for (unsigned int i = 0; i < object.getPortCount(); ++i)
        names.append(QString::fromStdString(object.getPortName(i)));
    return names;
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

        RtMidiJackOutput keyboard;
        try {
            keyboard = openJackOutput("Korvo Test", "Keys");
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }

        Played played;
        {
            ZuMidiManager manager;
            manager.setMidiCallback(&Played::onRaw, &played);
            manager.start();

            ZuMidiDevice* device = inputEndingWith(manager, "Keys");
            QVERIFY2(device, qPrintable(manager.inputDeviceSelectList().join(", ")));
            // Our own port is no device of ours: what goes out must not come
            // back in.
            manager.search();
            for (const QString& name : manager.outputDeviceSelectList() + manager.inputDeviceSelectList())
                QVERIFY2(!name.startsWith(QLatin1String("RtMidi")), qPrintable(name));
            QVERIFY(device->active());
            QVERIFY(device->port() && device->port()->isOpen());

            QVERIFY(playUntilHeard(*keyboard, played, {0x90, 60, 100}));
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
    // A device opens by its index in the library's own list, so the lister
    // must give the library's names in the library's order, each direction
    // with the ports it can connect to.
    void listerMatchesTheLibrary_data()
    {
        QTest::addColumn<int>("direction");
        QTest::newRow("inputs") << int(ZuMidiPort::Input);
        QTest::newRow("outputs") << int(ZuMidiPort::Output);
    }

    void listerMatchesTheLibrary()
    {
        QFETCH(int, direction);
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        try {
            auto keys = virtualOutput("Keys");
            auto pads = virtualOutput("Pads");
            RtMidiIn synth(RtMidi::UNIX_JACK, "Korvo Test Synth");
            synth.openVirtualPort("Synth");

            ZuJackPortLister lister(direction);
            const QStringList listed = lister.portNames();
            QVERIFY2(lister.listingError().isEmpty(), qPrintable(lister.listingError()));
            QVERIFY(!lister.lostServer());
            if (direction == ZuMidiPort::Input) {
                RtMidiIn library(RtMidi::UNIX_JACK, "Korvo Test Library");
                QCOMPARE(listed, libraryNames(library));
            } else {
                RtMidiOut library(RtMidi::UNIX_JACK, "Korvo Test Library");
                QCOMPARE(listed, libraryNames(library));
            }
            const QString expected = direction == ZuMidiPort::Input ? "Keys" : "Synth";
            const QString other = direction == ZuMidiPort::Input ? "Synth" : "Keys";
            QVERIFY(std::any_of(listed.begin(), listed.end(), [&](const QString& n) { return n.endsWith(expected); }));
            QVERIFY(std::none_of(listed.begin(), listed.end(), [&](const QString& n) { return n.endsWith(other); }));
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        server.stop();
    }

    // Without a server the lister says why and lists nothing; once one runs
    // the same lister reaches it and tells of each port that comes, and when
    // the server shuts down the loss shows and is told too.
    void listerFollowsTheServer()
    {
        JackDummyServer server;
        qputenv("JACK_DEFAULT_SERVER", "korvo-no-such-server");
        ZuJackPortLister lister(ZuMidiPort::Input);
        std::atomic<int> notes{0};
        lister.setChangeNotifier([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &notes);
        QVERIFY(lister.portNames().isEmpty());
        QVERIFY(!lister.listingError().isEmpty());
        QVERIFY(!lister.lostServer());
        QVERIFY(!lister.notifiesChanges());

        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        try {
            auto keys = virtualOutput("Keys");
            const QStringList listed = lister.portNames();
            QVERIFY2(lister.listingError().isEmpty(), qPrintable(lister.listingError()));
            QVERIFY2(listed.size() == 1 && listed.first().endsWith("Keys"), qPrintable(listed.join(", ")));
            QVERIFY(lister.notifiesChanges());

            const int before = notes.load();
            auto pads = virtualOutput("Pads");
            QTRY_VERIFY(notes.load() > before);
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        // The ports that just closed are told first; then the server's end.
        QTest::qWait(200);
        const int before = notes.load();
        server.stop();
        QTRY_VERIFY(lister.lostServer());
        QVERIFY(notes.load() > before);
        QVERIFY(!lister.notifiesChanges());
    }

    // The listers of both directions share one client: each still hears of
    // every port, one that goes leaves the other listing and told, and the
    // server's end reaches the one left.
    void listersOutliveEachOther()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        auto output = std::make_unique<ZuJackPortLister>(ZuMidiPort::Output);
        std::atomic<int> outputNotes{0};
        output->setChangeNotifier([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &outputNotes);
        {
            ZuJackPortLister input(ZuMidiPort::Input);
            std::atomic<int> inputNotes{0};
            input.setChangeNotifier([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &inputNotes);
            QVERIFY(input.portNames().isEmpty());
            QVERIFY(output->portNames().isEmpty());
            QVERIFY(input.notifiesChanges() && output->notifiesChanges());
            try {
                auto keys = virtualOutput("Keys");
                QTRY_VERIFY(inputNotes.load() > 0 && outputNotes.load() > 0);
                QCOMPARE(input.portNames().size(), 1);
                QVERIFY(output->portNames().isEmpty());
            } catch (const RtMidiError& e) {
                QFAIL(e.getMessage().c_str());
            }
        }
        try {
            RtMidiIn synth(RtMidi::UNIX_JACK, "Korvo Test Synth");
            const int before = outputNotes.load();
            synth.openVirtualPort("Synth");
            QTRY_VERIFY(outputNotes.load() > before);
            const QStringList listed = output->portNames();
            QVERIFY2(listed.size() == 1 && listed.first().endsWith("Synth"), qPrintable(listed.join(", ")));
            QVERIFY(output->listingError().isEmpty());
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        QTest::qWait(200);
        server.stop();
        QTRY_VERIFY(output->lostServer());
        QVERIFY(!output->notifiesChanges());

        // A lister made after the loss reaches the next server, not the
        // lost one.
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        ZuJackPortLister next(ZuMidiPort::Input);
        try {
            auto pads = virtualOutput("Pads");
            const QStringList listed = next.portNames();
            QVERIFY2(next.listingError().isEmpty(), qPrintable(next.listingError()));
            QVERIFY2(listed.size() == 1 && listed.first().endsWith("Pads"), qPrintable(listed.join(", ")));
            QVERIFY(!next.lostServer() && next.notifiesChanges());
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        output.reset();
        server.stop();
    }

    // The program's clients of a server close together when any one of them
    // is told it has gone: the port scan hears of it though its own client
    // was not told, and listens again once the server answers.
    void lossToldByAnotherClientReachesTheScan()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        JackMidiSource source("Korvo Test Source", "keys");
        QVERIFY(source.open());
        Played played;
        {
            ZuMidiManager manager;
            manager.setMidiCallback(&Played::onRaw, &played);
            manager.start();
            QTRY_VERIFY(source.connected());
            ZuJackClients::serverLost();
            QTRY_VERIFY(!source.connected());
            QTRY_VERIFY_WITH_TIMEOUT(source.connected(), 10000);
            QVERIFY(playUntilHeard(source, played, {0x90, 50, 100}));
            manager.stop();
        }
        source.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

    // A keyboard that leaves and comes back under the same client and port
    // name is listened to again, every time and whichever way it went: its
    // device is still ticked and its notes are heard.
    void returningSourceIsConnectedAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("waitForTheScan");
        QTest::newRow("client closed, seen gone") << "client" << true;
        QTest::newRow("client closed, back at once") << "client" << false;
        QTest::newRow("port unregistered, seen gone") << "port" << true;
        QTest::newRow("port unregistered, back at once") << "port" << false;
        // Its port is listed before the server lets anything connect to it.
        QTest::newRow("client back inactive for a while") << "inactive" << true;
    }

    void returningSourceIsConnectedAgain()
    {
        QFETCH(QString, how);
        QFETCH(bool, waitForTheScan);
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        JackMidiSource source("Korvo Test Source", "keys");
        QVERIFY(source.open());
        Played played;
        {
            ZuMidiManager manager;
            manager.setMidiCallback(&Played::onRaw, &played);
            manager.start();
            QTRY_VERIFY(source.connected());
            QVERIFY(playUntilHeard(source, played, {0x90, 40, 100}));

            for (int round = 0; round < 5; ++round) {
                if (how == "port")
                    source.unregisterPort();
                else
                    source.close();
                if (waitForTheScan)
                    QTRY_VERIFY(!listsInput(manager, source.fullName()));
                QElapsedTimer back;
                if (how == "port") {
                    QVERIFY(source.registerPort());
                    back.start();
                } else if (how == "inactive") {
                    QVERIFY(source.open(false));
                    QTRY_VERIFY(listsInput(manager, source.fullName()));
                    QTest::qWait(300);
                    QVERIFY(source.activate());
                    back.start();
                } else {
                    QVERIFY(source.open());
                    back.start();
                }
                QTRY_VERIFY_WITH_TIMEOUT(source.connected(), 2000);
                qInfo().noquote() << QString("round %1: connected %2 ms after it was back")
                                         .arg(round)
                                         .arg(back.elapsed());
                ZuMidiDevice* device = inputEndingWith(manager, source.fullName());
                QVERIFY(device && device->active());
                QVERIFY2(playUntilHeard(source, played, {0x90, 41 + round, 100}),
                         qPrintable(QString("round %1").arg(round)));
            }
            manager.stop();
        }
        source.close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

    // A device switched off gives up its library port and opens a new one
    // when switched on again: the note still comes through.
    void deviceReopensAfterSwitchingOff()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        Played played;
        try {
            auto keyboard = virtualOutput("Keys");
            {
                ZuMidiManager manager;
                manager.setMidiCallback(&Played::onRaw, &played);
                manager.start();
                ZuMidiDevice* device = inputEndingWith(manager, "Keys");
                QVERIFY2(device, qPrintable(manager.inputDeviceSelectList().join(", ")));
                QVERIFY(device->port() && device->port()->isOpen());
                device->setActive(false);
                QVERIFY(!device->port()->isOpen());
                device->setActive(true);
                QVERIFY(device->port()->isOpen());
                QVERIFY(playUntilHeard(*keyboard, played, {0x90, 64, 90}));
                manager.stop();
            }
            keyboard.reset();
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }

    // An output switched off and on again, over and over, while the server
    // runs and notes go out: every opening reaches the synth and the program
    // holds. (The library's output used to be let go at each switch, freeing
    // its message buffer while its client's callback could still read it;
    // the window is narrow, so a loaded machine or the address sanitizer
    // shows it at best now and then.)
    void outputSwitchedOffAndOnWhilePlayingHolds()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 64), qPrintable(server.errorString()));
        try {
            RtMidiIn synth(RtMidi::UNIX_JACK, "Korvo Test Synth");
            std::atomic<int> heard{0};
            synth.setCallback(
                [](double, std::vector<unsigned char>* message, void* count) {
                    if (message && !message->empty() && (message->front() & 0xf0) == 0x90)
                        ++*static_cast<std::atomic<int>*>(count);
                },
                &heard);
            synth.openVirtualPort("Synth");
            {
                ZuMidiManager manager;
                manager.start();
                ZuMidiDevice* device = nullptr;
                const QStringList outputs = manager.outputDeviceSelectList().mid(1);
                for (int i = 0; i < outputs.size() && !device; ++i)
                    if (outputs.at(i).endsWith("Synth"))
                        device = manager.outputDeviceAt(i);
                QVERIFY2(device, qPrintable(outputs.join(", ")));
                const unsigned char note[] = {0x90, 60, 100};
                for (int round = 0; round < 40; ++round) {
                    device->setActive(true);
                    QVERIFY(device->port() && device->port()->isOpen());
                    const int before = heard.load();
                    for (int i = 0; i < 500 && heard.load() == before; ++i) {
                        device->port()->send(note, sizeof note);
                        QTest::qWait(1);
                    }
                    QVERIFY2(heard.load() > before, qPrintable(QString("round %1 was not heard").arg(round)));
                    // Off with notes still queued for the next cycle.
                    device->port()->send(note, sizeof note);
                    device->setActive(false);
                    QVERIFY(!device->port()->isOpen());
                }
                manager.stop();
            }
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(TestZuMidiJack)
#include "tst_zumidijack.moc"
