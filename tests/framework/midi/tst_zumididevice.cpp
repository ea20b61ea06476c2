#include "FakeMidiBackend.h"
#include "KorvoTest.h"
#include "SettingsStoreFile.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuSettings.h"

#include <QSignalSpy>

#include <thread>

namespace {

class TestMidiManager : public ZuMidiManager
{
public:
    ZuSettings* settings() const override { return store; }
    ZuSettings* store = nullptr;
};

struct Received
{
    QString name;
    int status, data1, data2;
};

} // namespace

class TestZuMidiDevice : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeMidiBackend> m_backend;
    std::unique_ptr<ZuSettings> m_store;
    std::unique_ptr<TestMidiManager> m_manager;
    QList<Received> m_received;

    ZuMidiDevice* makeDevice(const QString& name, int direction)
    {
        return new ZuMidiDevice(m_manager.get(), name, ZuMidiManager::RtMidi, direction);
    }

private slots:
    void init()
    {
        SettingsStoreFile::reset();
        m_backend = std::make_unique<FakeMidiBackend>();
        m_store = std::make_unique<ZuSettings>(nullptr, "Velmora", "Korvo");
        m_manager = std::make_unique<TestMidiManager>();
        m_manager->store = m_store.get();
        m_manager->setBackend(m_backend.get());
        m_received.clear();
        connect(m_manager.get(), &ZuMidiManager::midiIn, this,
                [this](QString name, int status, int data1, int data2, float) {
                    m_received.append({name, status, data1, data2});
                });
    }

    void cleanup()
    {
        m_manager.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_backend.reset();
        m_store.reset();
    }

    void switchingOpensOnce_data()
    {
        QTest::addColumn<int>("direction");
        QTest::newRow("input") << int(ZuMidiDevice::Input);
        QTest::newRow("output") << int(ZuMidiDevice::Output);
    }

    void switchingOpensOnce()
    {
        QFETCH(int, direction);
        m_backend->setPorts(direction, {"Other", "Keys"});
        ZuMidiDevice* device = makeDevice("Keys", direction);
        QSignalSpy activeChanged(device, &ZuMidiDevice::activeChanged);
        auto isStoredActive = [&] {
            return direction == ZuMidiDevice::Input ? m_store->isInputMidiDeviceActive("Keys")
                                                    : m_store->isOutputMidiDeviceActive("Keys");
        };

        device->setActive(true);
        device->setActive(true);
        FakeMidiPort* port = static_cast<FakeMidiPort*>(device->port());
        QCOMPARE(port->opens(), 1);
        QCOMPARE(port->openName(), QString("Keys"));
        QCOMPARE(activeChanged.count(), 1);
        QVERIFY(isStoredActive());

        device->setActive(false);
        device->setActive(false);
        QCOMPARE(port->closes(), 1);
        QVERIFY(!port->isOpen());
        QCOMPARE(activeChanged.count(), 2);
        QVERIFY(!isStoredActive());
    }

    void vanishedPort()
    {
        LogCapture log;
        m_backend->setPorts(ZuMidiDevice::Input, {"Pads"});
        ZuMidiDevice* device = makeDevice("Keys", ZuMidiDevice::Input);
        device->setActive(true);
        QVERIFY(log.contains("Couldn't open input port"));
        QVERIFY(log.contains("Keys"));
        QVERIFY(device->active());
        QVERIFY(m_store->isInputMidiDeviceActive("Keys"));
        FakeMidiPort* port = static_cast<FakeMidiPort*>(device->port());
        QCOMPARE(port->opens(), 0);

        device->setActive(false);
        QCOMPARE(port->closes(), 0);
        QVERIFY(!m_store->isInputMidiDeviceActive("Keys"));

        // Back again: switching on opens it.
        m_backend->setPorts(ZuMidiDevice::Input, {"Pads", "Keys"});
        device->setActive(true);
        QCOMPARE(port->openName(), QString("Keys"));
    }

    void withoutLibraryObject()
    {
        m_backend->setFailCreate(true);
        m_backend->setPorts(ZuMidiDevice::Output, {"Synth"});
        ZuMidiDevice* device = makeDevice("Synth", ZuMidiDevice::Output);
        QVERIFY(!device->port());
        device->setActive(true);
        QVERIFY(device->active());
        device->send(0x90, 1, 2); // nothing to send through, nothing breaks
    }

    void receivedMessages_data()
    {
        QTest::addColumn<std::vector<unsigned char>>("bytes");
        QTest::addColumn<QVector<int>>("dispatched");
        QTest::newRow("note on") << std::vector<unsigned char>{0x90, 60, 100} << QVector<int>{0x90, 60, 100};
        QTest::newRow("clock, one byte") << std::vector<unsigned char>{0xF8} << QVector<int>{0xF8, 0, 0};
        QTest::newRow("program, two bytes") << std::vector<unsigned char>{0xC2, 5} << QVector<int>{0xC2, 5, 0};
        QTest::newRow("system exclusive") << std::vector<unsigned char>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}
                                          << QVector<int>{0xF0, 0x7E, 0x7F};
    }

    void receivedMessages()
    {
        QFETCH(std::vector<unsigned char>, bytes);
        QFETCH(QVector<int>, dispatched);
        m_backend->setPorts(ZuMidiDevice::Input, {"Keys"});
        ZuMidiDevice* device = makeDevice("Keys", ZuMidiDevice::Input);
        device->setActive(true);
        QCOMPARE(m_backend->deliver("Keys", bytes), 1);
        QCOMPARE(m_received.size(), 1);
        const Received got = m_received.first();
        QCOMPARE(got.name, QString("Keys"));
        QCOMPARE((QVector<int>{got.status, got.data1, got.data2}), dispatched);
    }

    void nothingArrivesWhenClosed()
    {
        m_backend->setPorts(ZuMidiDevice::Input, {"Keys"});
        ZuMidiDevice* device = makeDevice("Keys", ZuMidiDevice::Input);
        device->setActive(true);
        device->setActive(false);
        QCOMPARE(m_backend->deliver("Keys", {0x90, 60, 100}), 0);
        QVERIFY(m_received.isEmpty());
    }

    void sendAlwaysThreeBytes()
    {
        m_backend->setPorts(ZuMidiDevice::Output, {"Synth"});
        m_backend->setPorts(ZuMidiDevice::Input, {"Synth"});
        ZuMidiDevice* output = makeDevice("Synth", ZuMidiDevice::Output);
        ZuMidiDevice* input = makeDevice("Synth", ZuMidiDevice::Input);
        output->setActive(true);
        input->setActive(true);
        output->send(0xF8, 0, 0);
        output->send(0x90, 60, 100);
        input->send(0x90, 60, 100);
        QCOMPARE(static_cast<FakeMidiPort*>(output->port())->sent(),
                 (QList<QVector<int>>{{0xF8, 0, 0}, {0x90, 60, 100}}));
        QVERIFY(static_cast<FakeMidiPort*>(input->port())->sent().isEmpty());
    }

    void activityLamp_data()
    {
        QTest::addColumn<bool>("fromInputThread");
        QTest::newRow("GUI thread") << false;
        QTest::newRow("input thread") << true;
    }

    void activityLamp()
    {
        QFETCH(bool, fromInputThread);
        // The library's input thread lights the lamp; a remote device lights
        // it on the GUI thread.
        const auto play = [&] {
            if (!fromInputThread)
                return m_backend->deliver("Keys", {0x90, 60, 100});
            int delivered = 0;
            std::thread input([&] { delivered = m_backend->deliver("Keys", {0x90, 60, 100}); });
            input.join();
            return delivered;
        };
        m_backend->setPorts(ZuMidiDevice::Input, {"Keys"});
        m_manager->start();
        ZuMidiDevice* device = m_manager->inputDeviceNamed("Keys");
        QVERIFY(device);
        QVERIFY(!device->activity());
        QSignalSpy lamp(device, &ZuMidiDevice::activityChanged);
        // Twice: once dark, the lamp's timer stops, and the next input starts
        // it again.
        for (int round = 0; round < 2; ++round) {
            const int before = lamp.count();
            QCOMPARE(play(), 1);
            QVERIFY(device->activity());
            QTRY_VERIFY(!device->activity());
            QVERIFY(lamp.count() >= before + 2);
            const int dark = lamp.count();
            QTest::qWait(4 * ZuMidiDevice::ActivityIntervalMs);
            QCOMPARE(lamp.count(), dark);
        }

        // A message the manager drops (inactive device) lights nothing.
        device->setActive(false);
        device->setActive(true);
        device->setActive(false);
        QCOMPARE(play(), 0);
        m_manager->handleMidiIn("Keys", 0x90, 60, 100, 0.0f);
        QVERIFY(!device->activity());
    }

    void qmlDevice()
    {
        ZuMidiDevice device;
        QVERIFY(!device.manager());
        QVERIFY(!device.port());
        QCOMPARE(device.direction(), int(ZuMidiDevice::Input));
        QSignalSpy nameChanged(&device, &ZuMidiDevice::nameChanged);
        device.setName("Keys");
        QCOMPARE(nameChanged.count(), 1);
        device.setActive(true);
        QVERIFY(device.active());
        device.midiInCallbackHandle(0x90, 1, 2, 0.0);
    }

    void remoteHasNoPort()
    {
        m_backend->setPorts(ZuMidiDevice::Input, {"Tablet"});
        auto* device = new ZuMidiDevice(m_manager.get(), "Tablet", ZuMidiManager::RemoteMidi, ZuMidiDevice::Input);
        QVERIFY(!device->port());
        device->setActive(true);
        QVERIFY(device->active());
        QCOMPARE(m_backend->created(), 0);
    }
};


KORVO_TEST_MAIN(TestZuMidiDevice)
#include "tst_zumididevice.moc"
