#include "AudioMeasures.h"
#include "JackDummyServer.h"
#include "JackListener.h"
#include "KorvoController.h"
#include "KorvoTest.h"
#include "RtMidiJackOutput.h"
#include "ZuAudioDevice.h"
#include "ZuAudioEngineRtAudio.h"
#include "ZuAudioManager.h"
#include "ZuConnectionManager.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <QHostAddress>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kRampLength = 4096;

// Writes a ramp that runs on across blocks (left up, right its negative), so
// that a listener can check every sample arrived in order.
class RampSource : public ZuAudioObject
{
public:
    std::atomic<int> blocks{0};
    std::atomic<int> lastFrames{0};

    static float value(int n) { return float(n % kRampLength) / float(kRampLength); }

    void processInterleaved(float* output, const float*, int frames) override
    {
        for (int i = 0; i < frames; ++i) {
            output[2 * i] = value(m_position);
            output[2 * i + 1] = -value(m_position);
            ++m_position;
        }
        lastFrames.store(frames);
        blocks.fetch_add(1);
    }

private:
    int m_position = 0;
};

std::unique_ptr<ZuAudioManager> configuredManager()
{
    auto manager = std::make_unique<ZuAudioManager>(nullptr, ZuAudioHost::Standalone, 44100, 512);
    manager->setCapabilities(90);
    manager->setBufferSize(256);
    manager->setSampleRate(44100);
    manager->setOutputDevice(manager->defaultOutputDevice());
    return manager;
}

} // namespace

class TestZuAudioEngineRtAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestEnvironment::useRealBackends(); }

    void init()
    {
        if (!JackDummyServer::available())
            QSKIP("jackd is not installed");
    }

    void streamsThroughJack_data()
    {
        QTest::addColumn<int>("serverFrames");
        QTest::newRow("server block 256") << 256;
        QTest::newRow("server imposes 128") << 128;
    }

    void streamsThroughJack()
    {
        QFETCH(int, serverFrames);
        JackDummyServer server;
        QVERIFY2(server.start(44100, serverFrames), qPrintable(server.errorString()));

        RampSource source; // outlives the manager, whose destruction stops the stream
        auto manager = configuredManager();
        QVERIFY(dynamic_cast<ZuAudioEngineRtAudio*>(manager->engine()));
        QVERIFY2(manager->defaultOutputDevice(), "the JACK server's device was not listed");
        QVERIFY(manager->outputDevice()->outputChannels() >= 2);
        QVERIFY(manager->outputDevice()->sampleRates().contains("44100"));

        manager->setNext(&source);
        QVERIFY(manager->start());
        QCOMPARE(manager->bufferSize(), serverFrames);
        QCOMPARE(manager->engine()->requestedBufferSize(), 256);

        JackListener listener;
        QVERIFY(listener.open());
        QVERIFY(listener.connectTo("RtApiJack:.*"));
        QTRY_VERIFY_WITH_TIMEOUT(listener.captured() >= 32768, 20000);
        QCOMPARE(source.lastFrames.load(), serverFrames);
        QVERIFY(manager->host()->framesProcessed() >= uint64_t(source.blocks.load() - 1) * serverFrames);

        // The ramp arrives unchanged and in order: a non-real-time server on a
        // loaded machine may drop a cycle now and then, so look for one
        // unbroken run of 4096 samples in what was carried.
        int longest = 0, run = 0;
        for (int i = 1; i < listener.captured() && longest < 4096; ++i) {
            const int previous = int(std::lround(listener.left(i - 1) * kRampLength));
            const bool inOrder = listener.left(i) == RampSource::value(previous + 1)
                                 && listener.right(i) == -listener.left(i);
            run = inOrder ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        QVERIFY2(longest >= 4096, qPrintable(QString("longest unbroken run: %1").arg(longest)));
        listener.close();

        manager->stop();
        QVERIFY(!manager->engine()->isRunning());
        manager->setNext(nullptr);
        server.stop();
    }

    void fatalErrorLetsTheNextStartReopen()
    {
        JackDummyServer server;
        QVERIFY2(server.start(44100, 256), qPrintable(server.errorString()));
        RampSource source;
        auto manager = configuredManager();
        manager->setNext(&source);
        QVERIFY(manager->start());
        manager->setRunning(true);
        QTRY_VERIFY_WITH_TIMEOUT(source.blocks.load() > 4, 20000);

        // What the library does on a fatal error: stop the stream, report.
        auto* engine = static_cast<ZuAudioEngineRtAudio*>(manager->engine());
        engine->library()->abortStream();
        ZuAudioEngine::errorCallback(RtAudioError::DRIVER_ERROR, "device lost");
        QCoreApplication::processEvents();
        QVERIFY(!engine->isRunning());
        QVERIFY(!manager->running());
        QVERIFY(!engine->library()->isStreamOpen());

        const int before = source.blocks.load();
        QVERIFY(manager->start());
        QTRY_VERIFY_WITH_TIMEOUT(source.blocks.load() > before + 4, 20000);
        manager->stop();
        manager->setNext(nullptr);
    }

    // A JACK server runs at its own rate only: the stream opens at the
    // server's rate whatever was asked, and the chain runs at it.
    void streamOpensAtTheServersRate_data()
    {
        QTest::addColumn<int>("serverRate");
        QTest::addColumn<int>("requested");
        QTest::newRow("48000 asked at 44100") << 48000 << 44100;
        QTest::newRow("44100 asked at 48000") << 44100 << 48000;
        QTest::newRow("44100 as asked") << 44100 << 44100;
    }

    void streamOpensAtTheServersRate()
    {
        QFETCH(int, serverRate);
        QFETCH(int, requested);
        JackDummyServer server;
        QVERIFY2(server.start(serverRate, 256), qPrintable(server.errorString()));
        RampSource source;
        auto manager = configuredManager();
        QVERIFY(manager->outputDevice());
        QCOMPARE(manager->outputDevice()->preferredSampleRate(), serverRate);
        manager->setNext(&source);
        QSignalSpy failures(manager.get(), &ZuAudioManager::streamFailed);
        manager->setSampleRate(requested);
        QVERIFY(manager->start());
        QCOMPARE(manager->sampleRate(), requested);
        QCOMPARE(manager->activeSampleRate(), serverRate);
        QCOMPARE(int(source.sampleRate()), serverRate);
        QCOMPARE(manager->host()->sampleRate(), serverRate);
        QTRY_VERIFY_WITH_TIMEOUT(source.blocks.load() > 4, 20000);

        // Asking for another rate while running reopens at the server's.
        manager->setSampleRate(requested == 44100 ? 96000 : 44100);
        QVERIFY(manager->engine()->isRunning());
        QCOMPARE(manager->activeSampleRate(), serverRate);
        QCOMPARE(failures.count(), 0);
        manager->stop();
        manager->setNext(nullptr);
    }

    // The program on a private server: a note from a JACK MIDI keyboard is
    // heard in its JACK output at its pitch, whatever rate the server runs at
    // (a kernel left at 44100 Hz on a 48000 Hz server would play 479.6 Hz).
    void noteFromJackMidiIsHeardAtItsPitch_data()
    {
        QTest::addColumn<int>("serverRate");
        QTest::newRow("44100") << 44100;
        QTest::newRow("48000") << 48000;
    }

    void noteFromJackMidiIsHeardAtItsPitch()
    {
        QFETCH(int, serverRate);
        JackDummyServer server;
        QVERIFY2(server.start(serverRate, 256), qPrintable(server.errorString()));

        RtMidiJackOutput keyboard;
        try {
            keyboard = openJackOutput("Korvo Keys", "Keys");
        } catch (const RtMidiError& e) {
            QFAIL(e.getMessage().c_str());
        }

        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        auto controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        ZuAudioManager* audio = controller->audioManager();
        controller->setLoaded(true);
        QVERIFY(audio->engine()->isRunning());
        QCOMPARE(audio->activeSampleRate(), serverRate);

        JackListener listener;
        QVERIFY(listener.open());
        QVERIFY(listener.connectTo("RtApiJack:.*"));

        // One note, once the manager's scan has connected the keyboard: a
        // second A4 would sound on another voice, detuned, and beat.
        QTRY_VERIFY_WITH_TIMEOUT(listener.hasConnection("Korvo Keys:.*"), 10000);
        QTest::qWait(100);
        const std::vector<unsigned char> noteOn{0x90, 69, 100};
        keyboard->sendMessage(&noteOn);
        int heardAt = -1;
        for (int attempt = 0; attempt < 200 && heardAt < 0; ++attempt) {
            QTest::qWait(20);
            const int now = listener.captured();
            if (now > 2048 && rms(listener.leftRange(now - 2048, 2048)) > 1e-3)
                heardAt = now;
        }
        QVERIFY2(heardAt >= 0, "the note was not heard");

        // Half a second for the envelope to settle, then a second to listen to.
        const int settle = serverRate / 2;
        QTRY_VERIFY_WITH_TIMEOUT(listener.captured() >= heardAt + settle + serverRate, 20000);
        const double pitch = heardPitch(listener.leftRange(heardAt + settle, serverRate), serverRate);
        // A4, the first voice's drift and oscillator 1's fine offset: 440.674 Hz.
        QVERIFY2(std::fabs(pitch - 440.674) < 0.3, qPrintable(QString::number(pitch, 'f', 3)));

        listener.close();
        controller.reset();
        keyboard.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.stop();
    }
};

KORVO_TEST_MAIN_PRIVATE_SHM(TestZuAudioEngineRtAudio)
#include "tst_zuaudioenginertaudio.moc"
