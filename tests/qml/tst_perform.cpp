// Runs the QtQuickTest cases of tests/qml/perform, the play surfaces and the
// MIDI and connection pages, against the real controller (offline audio).
// "recorder" holds every message the keyboard and the chorder sent on their
// way to the synthesizer; "midiPorts" sets the fake MIDI ports.

#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoEntry.h"
#include "KorvoSynthEngine.h"
#include "OfflineAudioEngine.h"
#include "QuickTestMain.h"
#include "TestEnvironment.h"
#include "ZuChorder.h"
#include "ZuConnectionManager.h"
#include "ZuKeyboard.h"
#include "ZuMidiManager.h"

#include <QHostAddress>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantList>
#include <QtQuickTest>

#include <memory>

// Sits between the play surfaces and the controller's note callback: keeps
// each message, then passes it on, so the synthesizer still plays it.
class NoteRecorder : public QObject
{
    Q_OBJECT

public:
    using Callback = void (*)(void*, int, int, int, int);

    void install(ZuKeyboard* keyboard, ZuChorder* chorder)
    {
        m_forward = keyboard->noteCallback();
        m_forwardData = keyboard->noteCallbackUserData();
        keyboard->setNoteCallback(&NoteRecorder::callback, this);
        chorder->setNoteCallback(&NoteRecorder::callback, this);
    }

    // Each message as [status, data1, data2].
    Q_INVOKABLE QVariantList messages() const { return m_messages; }
    Q_INVOKABLE void clear() { m_messages.clear(); }

private:
    static void callback(void* self, int status, int data1, int data2, int offset)
    {
        auto* recorder = static_cast<NoteRecorder*>(self);
        recorder->m_messages.append(QVariant(QVariantList{status, data1, data2}));
        if (recorder->m_forward)
            recorder->m_forward(recorder->m_forwardData, status, data1, data2, offset);
    }

    QVariantList m_messages;
    Callback m_forward = nullptr;
    void* m_forwardData = nullptr;
};

class MidiPorts : public QObject
{
    Q_OBJECT

public:
    MidiPorts(FakeMidiBackend* backend, ZuMidiManager* manager)
        : m_backend(backend), m_manager(manager)
    {
    }

    // Replaces the system's ports and rescans at once.
    Q_INVOKABLE void set(const QStringList& inputs, const QStringList& outputs)
    {
        m_backend->setPorts(ZuMidiPort::Input, inputs);
        m_backend->setPorts(ZuMidiPort::Output, outputs);
        m_manager->search();
    }

private:
    FakeMidiBackend* m_backend;
    ZuMidiManager* m_manager;
};

class Setup : public QObject
{
    Q_OBJECT

    FakeMidiBackend m_midi;
    std::unique_ptr<KorvoController> m_controller;
    NoteRecorder m_recorder;
    std::unique_ptr<MidiPorts> m_ports;

public slots:
    void applicationAvailable()
    {
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        ZuMidiManager::setDefaultBackend(&m_midi);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
        registerKorvoResources();
        registerKorvoQmlTypes();
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        auto* engine = static_cast<KorvoSynthEngine*>(m_controller->kernel());
        m_recorder.install(engine->keyboard(), engine->chorder());
        m_ports = std::make_unique<MidiPorts>(&m_midi, m_controller->midiManager());
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty("controller", m_controller.get());
        engine->rootContext()->setContextProperty("recorder", &m_recorder);
        engine->rootContext()->setContextProperty("midiPorts", m_ports.get());
    }

    void cleanupTestCase()
    {
        m_ports.reset();
        m_controller.reset();
        TestEnvironment::useFakeBackends();
    }
};

int main(int argc, char** argv)
{
    TestEnvironment environment;
    Setup setup;
    return korvoQuickTestMain(argc, argv, "perform", KORVO_QML_TESTS, &setup);
}

#include "tst_perform.moc"
