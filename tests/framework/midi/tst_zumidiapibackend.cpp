#include "FakeMidiBackend.h"
#include "KorvoTest.h"
#include "ZuMidiApiBackend.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"

#include <QSignalSpy>

#include <atomic>
#include <thread>

namespace {

enum { Alsa = 0, Jack = 1 };

struct FakeApi
{
    FakeMidiBackend ports;
    QString buildError; // when set, the back end cannot be built
    int builds[2] = {0, 0};
    int attempts[2] = {0, 0};
};

// The port lists come first among the bases, so that they outlive the
// enumerators the back end keeps.
struct FakeApis
{
    FakeApi fakes[2];
};

// A library with two compiled back ends, tried in the order ALSA, JACK. Each
// back end's ports come from a fake port list of its own.
class FakeMidiLibrary : private FakeApis, public ZuMidiApiBackend
{
public:
    FakeApi& api(int id) { return fakes[id]; }

protected:
    QVector<int> apis() const override { return {Alsa, Jack}; }
    QString apiName(int api) const override { return api == Alsa ? "ALSA" : "JACK"; }

    ZuMidiPort* makeEnumerator(int id, int direction, QString* error) override
    {
        FakeApi& a = api(id);
        ++a.attempts[direction];
        if (!a.buildError.isEmpty()) {
            *error = a.buildError;
            return nullptr;
        }
        ++a.builds[direction];
        return a.ports.createPort(direction);
    }

    ZuMidiPort* makePort(int id, int direction) override { return api(id).ports.createPort(direction); }

    bool isOwnPort(const QString& name) const override { return name.startsWith("Korvo:"); }
};

const QString kAlsaMissing = QStringLiteral("MidiInAlsa::initialize: error creating ALSA sequencer client object.");
const QString kJackDown = QStringLiteral("MidiInJack::initialize: JACK server not running?");

int linesWith(const LogCapture& log, const QString& text)
{
    int n = 0;
    for (const QString& line : log.lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

QStringList inputNames(ZuMidiManager& manager)
{
    return manager.inputDeviceSelectList().mid(1);
}

} // namespace

class TestZuMidiApiBackend : public QObject
{
    Q_OBJECT

    // Outlives the managers: their devices hold its ports.
    std::unique_ptr<FakeMidiLibrary> m_library;

    void scan(ZuMidiManager& manager, int times)
    {
        for (int i = 0; i < times; ++i)
            manager.search();
    }

private slots:
    void init() { m_library = std::make_unique<FakeMidiLibrary>(); }

    void cleanup() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The scan runs again and again for the program's life: it lists through
    // the same enumerators every time, and still sees a port come and go.
    void oneEnumeratorPerBackendAcrossScans()
    {
        m_library->api(Jack).ports.setPorts(ZuMidiPort::Input, {"Keys"});
        m_library->api(Jack).ports.setPorts(ZuMidiPort::Output, {"Synth"});
        ZuMidiManager manager;
        manager.setBackend(m_library.get());
        manager.start();
        QCOMPARE(inputNames(manager), QStringList{"Keys"});

        QSignalSpy changed(&manager, &ZuMidiManager::devicesChanged);
        scan(manager, 30);
        QCOMPARE(changed.count(), 0);
        m_library->api(Jack).ports.setPorts(ZuMidiPort::Input, {"Keys", "Pads"});
        manager.search();
        QCOMPARE(inputNames(manager), (QStringList{"Keys", "Pads"}));
        m_library->api(Jack).ports.setPorts(ZuMidiPort::Input, {"Pads"});
        scan(manager, 30);
        QCOMPARE(inputNames(manager), QStringList{"Pads"});
        QCOMPARE(changed.count(), 2);

        for (int api : {Alsa, Jack}) {
            for (int direction : {ZuMidiPort::Input, ZuMidiPort::Output}) {
                QCOMPARE(m_library->api(api).builds[direction], 1);
            }
        }
        manager.stop();
    }

    // The scan may stop polling only when every back end it can list
    // through tells of its changes; one that cannot be built never comes
    // back, so it does not count.
    void notifiesOnlyWhenEveryListerDoes_data()
    {
        QTest::addColumn<bool>("alsaBuilds");
        QTest::addColumn<bool>("alsaNotifies");
        QTest::addColumn<bool>("alsaHasPorts");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("no ALSA, JACK tells") << false << false << false << true;
        QTest::newRow("ALSA polls") << true << false << false << false;
        QTest::newRow("both tell") << true << true << false << true;
        QTest::newRow("JACK never listed") << true << true << true << false;
    }

    void notifiesOnlyWhenEveryListerDoes()
    {
        QFETCH(bool, alsaBuilds);
        QFETCH(bool, alsaNotifies);
        QFETCH(bool, alsaHasPorts);
        QFETCH(bool, notifies);
        FakeApi& alsa = m_library->api(Alsa);
        FakeApi& jack = m_library->api(Jack);
        if (!alsaBuilds)
            alsa.buildError = kAlsaMissing;
        alsa.ports.setNotifying(alsaNotifies);
        if (alsaHasPorts)
            alsa.ports.setPorts(ZuMidiPort::Input, {"Keys"});
        jack.ports.setNotifying(true);
        QVERIFY(!m_library->notifiesChanges()); // nothing listed yet

        LogCapture log;
        for (int direction : {ZuMidiPort::Input, ZuMidiPort::Output})
            m_library->portNames(direction);
        QCOMPARE(m_library->notifiesChanges(), notifies);

        // A lister whose server went away tells no more.
        jack.ports.loseServer();
        QVERIFY(!m_library->notifiesChanges());
    }

    // What an enumerator tells reaches the handler, until it is cleared.
    void changeNotesReachTheHandler()
    {
        FakeApi& jack = m_library->api(Jack);
        m_library->api(Alsa).buildError = kAlsaMissing;
        jack.ports.setNotifying(true);
        int notes = 0;
        m_library->setChangeHandler([&notes] { ++notes; });
        LogCapture log;
        m_library->portNames(ZuMidiPort::Input);
        jack.ports.announce();
        QCOMPARE(notes, 1);
        m_library->setChangeHandler({});
        jack.ports.announce();
        QCOMPARE(notes, 1);
    }

    // Notes arrive on the library's thread while managers start, stop and
    // go: none reaches a manager that has gone. (Not a thread-sanitizer
    // test: the scan is handed to the GUI thread through Qt's own event
    // queue, whose lock that tool cannot see.)
    void changeNotesWhileManagersComeAndGo()
    {
        FakeMidiBackend& jack = m_library->api(Jack).ports;
        m_library->api(Alsa).buildError = kAlsaMissing;
        jack.setNotifying(true);
        jack.setPorts(ZuMidiPort::Input, {"Keys"});
        LogCapture log;
        std::atomic<bool> done{false};
        std::thread notes([&] {
            while (!done.load())
                jack.announce();
        });
        for (int round = 0; round < 50; ++round) {
            ZuMidiManager manager;
            manager.setBackend(m_library.get());
            manager.start();
            QCoreApplication::processEvents();
            QCOMPARE(inputNames(manager), QStringList{"Keys"});
            if (round % 2)
                manager.stop();
        }
        done.store(true);
        notes.join();
        QCoreApplication::processEvents();
    }

    void firstBackendWithPortsIsUsed_data()
    {
        QTest::addColumn<QStringList>("alsa");
        QTest::addColumn<QStringList>("jack");
        QTest::addColumn<QStringList>("listed");

        QTest::newRow("ALSA has ports") << QStringList{"A"} << QStringList{"J"} << QStringList{"A"};
        QTest::newRow("ALSA is empty") << QStringList{} << QStringList{"J"} << QStringList{"J"};
        QTest::newRow("only our own ports on ALSA")
            << QStringList{"Korvo:in"} << QStringList{"J"} << QStringList{"J"};
        QTest::newRow("both empty") << QStringList{} << QStringList{} << QStringList{};
    }

    void firstBackendWithPortsIsUsed()
    {
        QFETCH(QStringList, alsa);
        QFETCH(QStringList, jack);
        QFETCH(QStringList, listed);

        m_library->api(Alsa).ports.setPorts(ZuMidiPort::Input, alsa);
        m_library->api(Jack).ports.setPorts(ZuMidiPort::Input, jack);
        ZuMidiManager manager;
        manager.setBackend(m_library.get());
        manager.start();
        QCOMPARE(inputNames(manager), listed);
        // Each device's port comes from the back end that listed it.
        const int fromJack = (listed == jack && !jack.isEmpty()) ? 1 : 0;
        QCOMPARE(m_library->api(Jack).ports.openPorts(ZuMidiPort::Input, "J").size(), fromJack);
        manager.stop();
    }

    // Without a sequencer or a server the program says so once, in its own
    // words, not on every scan.
    void missingBackendIsLoggedOnce_data()
    {
        QTest::addColumn<bool>("cannotBuild");
        QTest::addColumn<QString>("line");

        QTest::newRow("ALSA cannot be built") << true << QString("MIDI: ALSA is not available: " + kAlsaMissing);
        QTest::newRow("JACK server down") << false << QString("MIDI: JACK is not available: " + kJackDown);
    }

    void missingBackendIsLoggedOnce()
    {
        QFETCH(bool, cannotBuild);
        QFETCH(QString, line);

        if (cannotBuild)
            m_library->api(Alsa).buildError = kAlsaMissing;
        else
            m_library->api(Jack).ports.setServerDown(kJackDown);
        LogCapture log;
        ZuMidiManager manager;
        manager.setBackend(m_library.get());
        manager.start();
        scan(manager, 20);
        QCOMPARE(linesWith(log, line), 1);
        QCOMPARE(linesWith(log, "MIDI:"), 1);
        // A back end that cannot be built is not tried again.
        if (cannotBuild) {
            QCOMPARE(m_library->api(Alsa).attempts[ZuMidiPort::Input], 1);
            QCOMPARE(m_library->api(Alsa).attempts[ZuMidiPort::Output], 1);
        }
        manager.stop();
    }

    // A server that comes back is found by the same enumerator; one that goes
    // again is reported again.
    void serverThatReturnsIsListedAndReportedAgain()
    {
        FakeMidiBackend& jack = m_library->api(Jack).ports;
        jack.setPorts(ZuMidiPort::Input, {"Keys"});
        jack.setServerDown(kJackDown);
        LogCapture log;
        ZuMidiManager manager;
        manager.setBackend(m_library.get());
        manager.start();
        QVERIFY(inputNames(manager).isEmpty());

        jack.setServerDown(QString());
        manager.search();
        QCOMPARE(inputNames(manager), QStringList{"Keys"});
        jack.setServerDown(kJackDown);
        scan(manager, 5);
        QVERIFY(inputNames(manager).isEmpty());
        QCOMPARE(linesWith(log, kJackDown), 2);
        QCOMPARE(m_library->api(Jack).builds[ZuMidiPort::Input], 1);
        manager.stop();
    }

    // An enumerator that lost its server is replaced once, so that the next
    // server's ports are seen.
    void enumeratorThatLostItsServerIsReplaced()
    {
        FakeMidiBackend& jack = m_library->api(Jack).ports;
        jack.setPorts(ZuMidiPort::Input, {"Keys"});
        ZuMidiManager manager;
        manager.setBackend(m_library.get());
        manager.start();
        jack.loseServer();
        scan(manager, 10);
        QCOMPARE(m_library->api(Jack).builds[ZuMidiPort::Input], 2);
        QCOMPARE(m_library->api(Jack).builds[ZuMidiPort::Output], 2);
        QCOMPARE(inputNames(manager), QStringList{"Keys"});
        manager.stop();
    }
};

KORVO_TEST_MAIN(TestZuMidiApiBackend)
#include "tst_zumidiapibackend.moc"
