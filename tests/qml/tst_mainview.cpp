// Runs the QtQuickTest cases of tests/qml/mainview: the root document, the
// main view and its pages, against the real controller (offline audio with
// two output devices, a fake MIDI output, a clock stepped by the test).

#include "FakeClock.h"
#include "FakeLinkSession.h"
#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "OfflineAudioEngine.h"
#include "QuickTestMain.h"
#include "TestEnvironment.h"
#include "ZuAbletonLink.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"
#include "ZuMidiDevice.h"

#include <QFile>
#include <QHostAddress>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

#include <memory>

namespace {
ZuAudioEngine* twoOutputs(ZuAudioManager* manager)
{
    auto* engine = new OfflineAudioEngine(manager);
    OfflineAudioEngine::DeviceSpec speakers;
    speakers.name = "Speakers";
    speakers.isDefaultOutput = true;
    OfflineAudioEngine::DeviceSpec headphones;
    headphones.name = "Headphones";
    headphones.sampleRates = QStringList{"44100", "48000", "96000"};
    engine->setDevices({speakers, headphones});
    return engine;
}
}

// What the cases reach beyond QML: the audio thread's work, the settings
// file and a remote connection to make master.
class Rig : public QObject
{
    Q_OBJECT

public:
    Rig(KorvoController* controller, FakeMidiBackend* midi, FakeClock* clock)
        : m_controller(controller), m_midi(midi), m_clock(clock)
    {
    }

    // Renders `frames` frames in blocks of 64, as a stream would, and
    // returns how many MIDI clock messages reached the output port.
    Q_INVOKABLE int renderClockMessages(int frames)
    {
        auto* engine = static_cast<OfflineAudioEngine*>(m_controller->audioManager()->engine());
        const int before = clockMessages();
        const int rate = m_controller->audioManager()->activeSampleRate();
        for (int done = 0; done < frames; done += 64) {
            engine->render(64, 64);
            m_clock->advanceFrames(64, rate);
        }
        return clockMessages() - before;
    }

    // The Link session's clock (a session of this machine alone).
    Q_INVOKABLE void setLinkTime(double seconds)
    {
        auto* session = static_cast<FakeLinkSession*>(m_controller->audioManager()->host()->link()->session());
        session->setNow(std::chrono::microseconds(qint64(seconds * 1e6)));
    }

    Q_INVOKABLE QString settingsFile() const
    {
        QFile file(m_controller->settings()->fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Q_INVOKABLE QObject* makeConnection()
    {
        return new ZuConnection(QStringLiteral("Tablet"), QString(), 0, nullptr, ZuConnection::Wired, this);
    }

private:
    int clockMessages() const
    {
        int count = 0;
        for (FakeMidiPort* port : m_midi->ports(ZuMidiDevice::Output))
            for (const QVector<int>& message : port->sent())
                count += message.value(0) == 0xF8 ? 1 : 0;
        return count;
    }

    KorvoController* m_controller;
    FakeMidiBackend* m_midi;
    FakeClock* m_clock;
};

class Setup : public QObject
{
    Q_OBJECT

    FakeMidiBackend m_midi;
    FakeClock m_clock;
    std::unique_ptr<KorvoController> m_controller;
    std::unique_ptr<Rig> m_rig;

public slots:
    void applicationAvailable()
    {
        ZuAudioManager::setEngineFactory(&twoOutputs);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        registerKorvoResources();
        registerKorvoQmlTypes();
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        m_midi.setPorts(ZuMidiDevice::Output, {QStringLiteral("Clock Out")});
        m_controller->midiManager()->setBackend(&m_midi);
        m_controller->midiManager()->search();
        m_controller->audioManager()->host()->setClock(&m_clock);
        m_rig = std::make_unique<Rig>(m_controller.get(), &m_midi, &m_clock);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty("controller", m_controller.get());
        engine->rootContext()->setContextProperty("rig", m_rig.get());
    }

    void cleanupTestCase()
    {
        m_controller->setMasterConnection(nullptr);
        m_controller->audioManager()->host()->setClock(nullptr);
        m_controller.reset();
        m_rig.reset();
    }
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    Setup setup;
    return korvoQuickTestMain(argc, argv, "mainview", KORVO_QML_TESTS, &setup);
}

#include "tst_mainview.moc"
