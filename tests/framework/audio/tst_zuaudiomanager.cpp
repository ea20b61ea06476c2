#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "ZuAudioDevice.h"
#include "ZuAudioEngine.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"

#include <QSignalSpy>
#include <QTimer>

namespace {

// Stands in for the kernel: records the rates it is given, whether the
// stream was running at that moment, and what the host had counted when
// the chain reached it.
class RecordingObject : public ZuAudioObject
{
public:
    explicit RecordingObject(ZuAudioEngine* engine = nullptr) : m_engine(engine) {}

    void setSampleRate(uint32_t rate) override
    {
        ZuAudioObject::setSampleRate(rate);
        rates.append(int(rate));
        if (m_engine && m_engine->isRunning())
            changedWhileRunning = true;
    }

    void processInterleaved(float* output, const float*, int frames) override
    {
        ++blocks;
        hostFramesSeen = m_host ? m_host->framesProcessed() : 0;
        for (int i = 0; i < frames; ++i) {
            output[2 * i] = 0.25f;
            output[2 * i + 1] = -0.25f;
        }
    }

    QList<int> rates;
    bool changedWhileRunning = false;
    int blocks = 0;
    uint64_t hostFramesSeen = 0;

private:
    ZuAudioEngine* m_engine;
};

// Offline back end whose stream "stops" on a fatal library error.
class FailingEngine : public OfflineAudioEngine
{
public:
    using OfflineAudioEngine::OfflineAudioEngine;
    static ZuAudioEngine* create(ZuAudioManager* m) { return new FailingEngine(m); }

protected:
    void libraryFailed() override
    {
        if (isRunning())
            markStopped();
    }
};

OfflineAudioEngine::DeviceSpec device(const QString& name, int out, int in, bool defaultOut)
{
    OfflineAudioEngine::DeviceSpec spec;
    spec.name = name;
    spec.outputChannels = out;
    spec.inputChannels = in;
    spec.isDefaultOutput = defaultOut;
    return spec;
}

} // namespace

class TestZuAudioManager : public QObject
{
    Q_OBJECT

private slots:
    void startPaths_data()
    {
        QTest::addColumn<bool>("configure");
        QTest::addColumn<bool>("selectDevice");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<bool>("firstResult");
        QTest::addColumn<bool>("secondResult");
        QTest::addColumn<int>("opens");
        // name: configured?, device?, refusing device? -> first, second start, streams opened
        QTest::newRow("before capabilities") << false << false << false << false << false << 0;
        QTest::newRow("second start opens nothing") << true << true << false << true << true << 1;
        QTest::newRow("no output device") << true << false << false << false << false << 0;
        QTest::newRow("device refuses") << true << true << true << false << false << 0;
    }

    void startPaths()
    {
        QFETCH(bool, configure);
        QFETCH(bool, selectDevice);
        QFETCH(bool, refuse);
        QFETCH(bool, firstResult);
        QFETCH(bool, secondResult);
        QFETCH(int, opens);

        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        engine->setFailStart(refuse);
        if (configure)
            manager.setCapabilities(90);
        if (selectDevice)
            manager.setOutputDevice(manager.defaultOutputDevice());
        QCOMPARE(manager.start(), firstResult);
        QCOMPARE(manager.start(), secondResult);
        QCOMPARE(engine->opens(), opens);
        QCOMPARE(engine->isRunning(), secondResult);
    }

    void refusedStartTriesAgain()
    {
        OfflineAudio audio;
        audio.engine->setFailStart(true);
        QVERIFY(!audio.manager->start());
        audio.engine->setFailStart(false);
        QVERIFY(audio.manager->start());
        QCOMPARE(audio.engine->opens(), 1);
    }

    void stopBeforeCapabilitiesDoesNothing()
    {
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        manager.setRunning(true);
        manager.stop();
        QVERIFY(manager.running());
    }

    // Each stream parameter, changed while running and while stopped.
    void streamParameterChanges_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("rate while running") << "sampleRate" << QVariant(48000) << true
                                            << QStringList{"close", "open 48000 256 0"};
        QTest::newRow("rate while stopped") << "sampleRate" << QVariant(48000) << false << QStringList{};
        QTest::newRow("block while running") << "bufferSize" << QVariant(512) << true
                                             << QStringList{"close", "open 44100 512 0"};
        QTest::newRow("block while stopped") << "bufferSize" << QVariant(512) << false << QStringList{};
        QTest::newRow("device while running") << "outputDevice" << QVariant(1) << true
                                              << QStringList{"close", "open 44100 256 1"};
        QTest::newRow("device while stopped") << "outputDevice" << QVariant(1) << false << QStringList{};
    }

    void streamParameterChanges()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(bool, running);
        QFETCH(QStringList, events);

        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        engine->setDevices({device("Speakers", 2, 0, true), device("Headphones", 2, 0, false)});
        manager.setCapabilities(90);
        manager.setBufferSize(256);
        manager.setOutputDevice(manager.defaultOutputDevice());
        RecordingObject kernel(engine);
        manager.setNext(&kernel);
        if (running)
            QVERIFY(manager.start());
        engine->clearEvents();

        const QByteArray signal = "2" + property.toLatin1() + "Changed()";
        QSignalSpy spy(&manager, signal.constData());
        if (property == "sampleRate")
            manager.setSampleRate(value.toInt());
        else if (property == "bufferSize")
            manager.setBufferSize(value.toInt());
        else
            manager.setOutputDevice(manager.outputDeviceList().at(value.toInt()));

        QCOMPARE(engine->events(), events);
        QCOMPARE(engine->isRunning(), running);
        QVERIFY(spy.count() >= 1);
        QVERIFY2(!kernel.changedWhileRunning, "a rate changed while the stream ran");
        if (property == "sampleRate") {
            QCOMPARE(kernel.rates.last(), 48000);
            QCOMPARE(manager.host()->samplesPerBeat(), 24000);
            QCOMPARE(engine->sampleRate(), 48000);
        }
    }

    void imposedBlockSizeIsKept()
    {
        OfflineAudio audio(44100, 256);
        audio.engine->setImposedBufferSize(128);
        QSignalSpy spy(audio.manager.get(), &ZuAudioManager::bufferSizeChanged);
        QVERIFY(audio.manager->start());
        QCOMPARE(audio.manager->bufferSize(), 128);
        QCOMPARE(audio.engine->requestedBufferSize(), 256);
        QCOMPARE(spy.count(), 1);
        RecordingObject kernel;
        audio.manager->setNext(&kernel);
        audio.render(1280);
        QCOMPARE(kernel.blocks, 10);
    }

    void devicesAfterScan()
    {
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        engine->setDevices({device("Mic", 0, 1, false), device("Speakers", 2, 0, true),
                            device("Interface", 8, 8, false)});
        QSignalSpy names(&manager, &ZuAudioManager::outputDevicesNamesChanged);
        manager.setCapabilities(90);
        QCOMPARE(names.count(), 1);
        QCOMPARE(manager.outputDevicesNames(), (QStringList{"Speakers", "Interface"}));
        QCOMPARE(manager.inputDevicesNames(), (QStringList{"Mic", "Interface"}));
        QVERIFY(manager.defaultOutputDevice());
        QCOMPARE(manager.defaultOutputDevice()->name(), QString("Speakers"));
        QVERIFY(!manager.defaultInputDevice());
        QCOMPARE(engine->outputDeviceId(manager.outputDeviceList().at(1)), 2);

        // A device the output map does not hold opens library device 0.
        ZuAudioDevice stranger;
        manager.setOutputDevice(&stranger);
        QVERIFY(manager.start());
        QCOMPARE(engine->events().last(), QString("open 44100 512 0"));
    }

    void callbackRunsHostThenChain()
    {
        OfflineAudio audio;
        RecordingObject kernel;
        audio.manager->setNext(&kernel);
        QCOMPARE(kernel.host(), audio.host());
        QCOMPARE(kernel.rates, QList<int>{44100});

        float out[2 * 64] = {};
        const int result = ZuAudioEngine::renderCallback(out, nullptr, 64, 0.0, 0, audio.manager.get());
        QCOMPARE(result, 0);
        QCOMPARE(kernel.blocks, 1);
        QCOMPARE(kernel.hostFramesSeen, uint64_t(64)); // the host counted this block first
        QCOMPARE(out[126], 0.25f);
        QCOMPARE(out[127], -0.25f);
    }

    void detachedChainRendersNothing()
    {
        OfflineAudio audio;
        RecordingObject kernel;
        audio.manager->setNext(&kernel);
        QVERIFY(audio.render(512).contains(0.25f));
        audio.manager->setNext(nullptr);
        const QVector<float> out = audio.render(512);
        QCOMPARE(kernel.blocks, 2);
        QVERIFY(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
    }

    void libraryErrorIsLogged_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("fatal");
        QTest::newRow("warning") << 0 << false;
        QTest::newRow("driver error") << 8 << true;
        QTest::newRow("system error") << 9 << true;
    }

    void libraryErrorIsLogged()
    {
        QFETCH(int, type);
        QFETCH(bool, fatal);
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 256, &FailingEngine::create);
        manager.setCapabilities(90);
        manager.setOutputDevice(manager.defaultOutputDevice());
        QVERIFY(manager.start());
        manager.setRunning(true);
        // The device list is watched only while a wanted stream is down.
        auto* deviceWatch = manager.findChild<QTimer*>();
        QVERIFY(deviceWatch);
        QVERIFY(!deviceWatch->isActive());

        LogCapture log;
        ZuAudioEngine::errorCallback(type, "device \"went\" away");
        QCoreApplication::processEvents();
        const QString expected =
            QString("RtAudio error: \"device \\\"went\\\" away\" type: %1").arg(type);
        QVERIFY2(log.contains(expected), qPrintable(log.lines().join('\n')));
        QCOMPARE(manager.engine()->isRunning(), !fatal);
        QCOMPARE(manager.running(), !fatal);
        QCOMPARE(deviceWatch->isActive(), fatal);
        // After a fatal error the next start opens a new stream.
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        QVERIFY(manager.start());
        QCOMPARE(engine->opens(), fatal ? 2 : 1);
        QVERIFY(!deviceWatch->isActive());
    }

    void runningIsAStoredFlag()
    {
        OfflineAudio audio;
        QSignalSpy spy(audio.manager.get(), &ZuAudioManager::runningChanged);
        audio.manager->setRunning(true);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!audio.engine->isRunning());
        QVERIFY(audio.manager->start());
        audio.manager->stop();
        QVERIFY(!audio.manager->running());
        QCOMPARE(spy.count(), 1);
        QVERIFY(!audio.engine->isRunning());
    }

    void sampleRateChoice_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<int>("preferred");
        QTest::addColumn<int>("chosen");
        QTest::newRow("offered: kept") << 44100 << QStringList{"44100", "48000"} << 48000 << 44100;
        QTest::newRow("not offered: preferred") << 44100 << QStringList{"48000"} << 48000 << 48000;
        QTest::newRow("JACK at 44100, 48000 asked") << 48000 << QStringList{"44100"} << 44100 << 44100;
        QTest::newRow("no rates known: tried") << 44100 << QStringList{} << 0 << 44100;
        QTest::newRow("no rates, a preference: tried") << 44100 << QStringList{} << 48000 << 44100;
        QTest::newRow("no preference: nearest offered")
            << 44100 << QStringList{"32000", "48000", "96000"} << 0 << 48000;
        QTest::newRow("no preference, a tie: the higher") << 44100 << QStringList{"44000", "44200"} << 0 << 44200;
    }

    void sampleRateChoice()
    {
        QFETCH(int, requested);
        QFETCH(QStringList, offered);
        QFETCH(int, preferred);
        QFETCH(int, chosen);
        QCOMPARE(ZuAudioEngine::chooseSampleRate(requested, offered, preferred), chosen);
    }

    // A device that runs at 48000 Hz only: the stream opens there and the
    // transport and the kernel take that rate before it opens; the rate
    // asked for stays stored for the next device.
    void streamOpensAtTheDevicesRate()
    {
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        OfflineAudioEngine::DeviceSpec server = device("JACK", 2, 0, true);
        server.sampleRates = QStringList{"48000"};
        server.preferredSampleRate = 48000;
        engine->setDevices({server, device("Speakers", 2, 0, false)});
        manager.setCapabilities(90);
        manager.setBufferSize(256);
        manager.setSampleRate(44100);
        manager.setOutputDevice(manager.defaultOutputDevice());
        RecordingObject kernel(engine);
        manager.setNext(&kernel);
        QSignalSpy active(&manager, &ZuAudioManager::activeSampleRateChanged);

        QVERIFY(manager.start());
        QCOMPARE(engine->events(), QStringList{"open 48000 256 0"});
        QCOMPARE(kernel.rates.last(), 48000);
        QVERIFY2(!kernel.changedWhileRunning, "a rate changed while the stream ran");
        QCOMPARE(manager.host()->samplesPerBeat(), 24000);
        QCOMPARE(manager.activeSampleRate(), 48000);
        QCOMPARE(manager.sampleRate(), 44100);
        QCOMPARE(active.count(), 1);

        // A device that offers the rate asked for gets it again.
        engine->clearEvents();
        manager.setOutputDevice(manager.outputDeviceList().at(1));
        QCOMPARE(engine->events(), (QStringList{"close", "open 44100 256 1"}));
        QCOMPARE(kernel.rates.last(), 44100);
        QVERIFY(!kernel.changedWhileRunning);
        QCOMPARE(manager.activeSampleRate(), 44100);
        QCOMPARE(active.count(), 2);
    }

    // A stream that cannot open is said once, in words, and tried again
    // when the device list changes.
    void failedStartIsReportedOnceAndRetried_data()
    {
        QTest::addColumn<bool>("noDevice");
        QTest::addColumn<QString>("message");
        QTest::newRow("no device")
            << true << "No audio output device was found. Sound starts as soon as one is connected.";
        QTest::newRow("device refuses")
            << false << "The audio device \"Speakers\" cannot be opened: the device is busy";
    }

    void failedStartIsReportedOnceAndRetried()
    {
        QFETCH(bool, noDevice);
        QFETCH(QString, message);
        ZuAudioManager manager(nullptr, ZuAudioHost::Standalone, 44100, 512, &OfflineAudioEngine::create);
        auto* engine = static_cast<OfflineAudioEngine*>(manager.engine());
        const OfflineAudioEngine::DeviceSpec speakers = device("Speakers", 2, 0, true);
        engine->setDevices(noDevice ? QVector<OfflineAudioEngine::DeviceSpec>{} : QVector{speakers});
        engine->setFailStart(!noDevice);
        manager.setCapabilities(90);
        manager.setOutputDevice(manager.defaultOutputDevice());

        LogCapture log;
        QSignalSpy failures(&manager, &ZuAudioManager::streamFailed);
        QVERIFY(!manager.start());
        QVERIFY(!manager.start()); // each activation tries again, and says nothing new
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), message);
        QCOMPARE(log.lines().filter(message).size(), 1);

        // A device appears (or a second one next to the busy one).
        engine->setFailStart(false);
        engine->setDevices(noDevice ? QVector{speakers} : QVector{speakers, device("Headphones", 2, 0, false)});
        QSignalSpy names(&manager, &ZuAudioManager::outputDevicesNamesChanged);
        QTRY_VERIFY(engine->isRunning());
        QVERIFY(!manager.findChild<QTimer*>()->isActive());
        QCOMPARE(names.count(), 1);
        QVERIFY(manager.outputDevice());
        QCOMPARE(manager.outputDevice()->name(), QString("Speakers"));
        QCOMPARE(failures.count(), 1);

        // Stopped on purpose: no more retries.
        manager.stop();
        engine->setDevices({speakers, device("Headphones", 2, 0, false), device("USB", 2, 0, false)});
        QTest::qWait(1500);
        QVERIFY(!engine->isRunning());
    }

    void unchangedDevicesKeepTheirObjects()
    {
        OfflineAudio audio;
        ZuAudioDevice* speakers = audio.manager->outputDevice();
        QVERIFY(speakers);
        audio.engine->scanDevices();
        QCOMPARE(audio.manager->outputDevice(), speakers);
        QCOMPARE(audio.manager->outputDeviceList(), QList<ZuAudioDevice*>{speakers});
        QCOMPARE(audio.manager->defaultOutputDevice(), speakers);
    }

    void hostedTypeReportsNothing()
    {
        ZuAudioManager manager(nullptr, ZuAudioHost::Hosted, 44100, 512, [](ZuAudioManager* m) {
            return new ZuAudioEngine(m);
        });
        manager.setCapabilities(90);
        QSignalSpy failures(&manager, &ZuAudioManager::streamFailed);
        QVERIFY(!manager.start());
        QCOMPARE(failures.count(), 0);
    }

    void injectedFactoryAndInstance()
    {
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        {
            ZuAudioManager manager;
            QVERIFY(dynamic_cast<OfflineAudioEngine*>(manager.engine()));
            QCOMPARE(ZuAudioManager::instance(), &manager);
            QCOMPARE(manager.host()->manager(), &manager);
            QCOMPARE(manager.bufferSize(), 512);
            QCOMPARE(manager.sampleRate(), 44100);
        }
        QCOMPARE(ZuAudioManager::instance(), static_cast<ZuAudioManager*>(nullptr));
        TestEnvironment::useFakeBackends();
    }
};

KORVO_TEST_MAIN(TestZuAudioManager)
#include "tst_zuaudiomanager.moc"
