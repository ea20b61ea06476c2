/*
 * Runs a whole KorvoController on an offline audio engine, a fake MIDI backend and loopback
 * sockets, and checks what it restores, plays, saves and accepts from remote peers. Saved state,
 * bank files and settings are read while the controller is built, so a test that needs them writes
 * them first. Input then arrives as MIDI bytes, emitted signals or JSON frames, and results are
 * read from the engine's voices, the kernel's parameters and the patch manager. Ending a
 * controller saves its state, which restart() uses to hand it to the next one. cleanup() ends the
 * controller before it deletes the files, so one test's state does not reach the next.
 */
#include "FakeMidiBackend.h"
#include "KorvoController.h"
#include "KorvoSettings.h"
#include "KorvoSynthEngine.h"
#include "KorvoTest.h"
#include "OfflineAudioEngine.h"
#include "RemoteTestClient.h"
#include "ZuAudioInstrumentVoice.h"
#include "ZuAudioManager.h"
#include "ZuChorder.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"
#include "ZuFiles.h"
#include "ZuKeyboard.h"
#include "ZuMidiDevice.h"
#include "ZuMidiManager.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchBankFavorites.h"
#include "ZuPatchManager.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>
#include <thread>

namespace {
// Spelled out here and not read from the controller, so that a changed id, which would cut saved
// states off from the default patch, fails firstStartSelectsTheDefaultPatch.
const QString kDefaultId = QStringLiteral("853a3804-2326-47e7-beb3-4d6e5309766e");

// A file of the data folder, written before a controller names that folder.
bool writeDataFile(const QString& name, const QByteArray& bytes)
{
    // Must be the same pair of names that the controller works under, or the file lands in a
    // folder it does not look in. cleanup() clears the settings under the same pair.
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvo"));
    QFile file(dataFilePath(name));
    // A short write counts as a failure, so a test does not go on with half of its input. The file
    // is closed when it goes out of scope, before the caller builds a controller.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Text that is not a JSON object gives an empty object and no error, so a typing mistake in a test
// frame looks to the controller like a frame without a command.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// The notes sounding after every queued event up to `frames` has played.
QList<int> soundingNotes(KorvoSynthEngine* engine, int frames = KorvoController::BufferSize)
{
    {
        // The lock is held while events are dispatched, and the block releases it before the
        // voices are read.
        ZuAudioInstrument::NoteLock lock(*engine);
        // A queued event is due at a frame offset inside the buffer, so the loop steps through
        // each offset without rendering audio. BufferSize frames are enough for remote notes,
        // because their offset counter wraps there (see remoteNoteOffsetsRoll).
        for (int i = 0; i < frames; ++i)
            engine->dispatchEvents(i, frames);
    }
    // The list follows the voice index, not the order of playing. The callers here expect one note
    // at most; a test with a chord would have to sort both sides.
    QList<int> notes;
    for (int i = 0; i < engine->maxVoices(); ++i) {
        ZuAudioInstrumentVoice* voice = engine->voice(i);
        if (voice && voice->gate())
            notes.append(voice->note());
    }
    return notes;
}

// The velocity of the first sounding voice, 0..1.
float soundingVelocity(KorvoSynthEngine* engine)
{
    for (int i = 0; i < engine->maxVoices(); ++i) {
        ZuAudioInstrumentVoice* voice = engine->voice(i);
        if (voice && voice->gate())
            return voice->velocity();
    }
    // Lies outside 0..1, so silence cannot be taken for a voice of velocity 0. Call
    // soundingNotes() first: it dispatches the queued events, and this function does not.
    return -1.0f;
}

// A connection to a raw test peer, as the connection manager would hold it.
struct Peer
{
    // Listens on a port of its own, apart from the controller's service, so the controller end of
    // the link can be handed over with setActiveConnection() without the question that an incoming
    // peer raises.
    QTcpServer server;
    RemoteTestClient client;
    ZuConnection* connection = nullptr;

    // The connection goes before the server that made its socket.
    ~Peer() { delete connection; }

    // `parent` must outlive the Peer: a parent destroyed first would delete the connection, and
    // ~Peer would then delete it again. The tests keep to this because the Peer is a local
    // variable, while the controller goes later, in cleanup().
    bool open(QObject* parent)
    {
        // Port 0 lets the system pick a free port. The client may connect before the server
        // accepts, since the system completes the connection in the listen queue and
        // waitForNewConnection() then picks it up.
        if (!server.listen(QHostAddress::LocalHost, 0) || !client.connectTo(server.serverPort()))
            return false;
        if (!server.waitForNewConnection(5000))
            return false;
        QTcpSocket* socket = server.nextPendingConnection();
        connection = new ZuConnection(QStringLiteral("Peer"), QStringLiteral("127.0.0.1"),
                                      server.serverPort(), socket, ZuConnection::Wired, parent);
        connection->setActive(true);
        return true;
    }

    // Frames the peer received other than link messages.
    QList<QJsonObject> commands() const
    {
        // Keeps the order in which the frames came in, which noteCallbackRouting needs for its
        // closing marker.
        QList<QJsonObject> out;
        for (const auto& r : client.received())
            if (r.object.contains(QStringLiteral("command")))
                out.append(r.object);
        return out;
    }
};
}

// Each test keeps its controller in m_controller and not in a local variable. A failed check
// returns from the test at once, and cleanup() can still end the controller and remove what it
// saved.
class tst_KorvoController : public QObject
{
    Q_OBJECT

    // Outlives every controller: their MIDI devices hold its ports.
    FakeMidiBackend m_midi;
    // Declared after m_midi, so it is destroyed before it. Held by a smart pointer so that a test
    // can end the controller halfway and look at what it saved.
    std::unique_ptr<KorvoController> m_controller;

    // Call this only while m_controller is empty. The assignment builds the new controller before
    // it destroys an old one, so the new one would read the state file before the old one had
    // saved to it. restart() resets first for this reason.
    KorvoController* makeController()
    {
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone);
        return m_controller.get();
    }

    void restart()
    {
        // The old controller has to be gone before the next is built, because the next reads the
        // state that this one leaves behind. Objects handed to deleteLater() would stay until an
        // event loop ran, so the line after sends their delete events now.
        m_controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        makeController();
    }

    // Makes a connection the accepted master, as the user's "yes" does.
    ZuConnection* acceptMaster(KorvoController* controller)
    {
        // The connection has a name but no socket; tests feed it by emitting its incomingData()
        // signal. incomingMasterConnection() makes it the pending one, and the accept call then
        // turns the pending one into the master, so the order of the two matters.
        auto* connection = new ZuConnection(QStringLiteral("Remote"));
        controller->incomingMasterConnection(connection);
        controller->acceptRemoteConnection(connection);
        return connection;
    }

    QString statePath() const { return dataFilePath(KorvoController::StateFileName); }

private slots:
    void initTestCase()
    {
        // Both settings are static and must be in place before the first controller is built. Port
        // 0 gives each controller a free port, so tests ask listeningPort() for the number and do
        // not collide with a running program.
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        ZuConnectionManager::setListenAddress(QHostAddress::LocalHost, 0);
    }

    void cleanup()
    {
        // The controller goes first: it saves its state as it ends, so removing the files before
        // that would leave a new state file for the next test. It also still holds the MIDI ports
        // that are taken away further down.
        m_controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(statePath());
        QFile::remove(dataFilePath(QStringLiteral("local.json")));
        m_midi.setPorts(ZuMidiDevice::Input, {});
        KorvoSettings(nullptr, QStringLiteral("Velmora"), QStringLiteral("Korvo")).clear();
    }

    // ---- construction and saved state ---------------------------------

    // Started without a sound card: one alert and one log line in words,
    // and the stream starts when a device appears.
    void missingAudioDeviceIsReportedOnce()
    {
        // The engine leaves the factory with an empty device list, so the controller finds no
        // device from the moment it is built.
        ZuAudioManager::setEngineFactory([](ZuAudioManager* manager) -> ZuAudioEngine* {
            auto* engine = new OfflineAudioEngine(manager);
            engine->setDevices({});
            return engine;
        });
        makeController();
        // Put back before the first check. The factory is shared by the whole program, and a
        // failed check would return from the test and leave the later tests without a device.
        ZuAudioManager::setEngineFactory(&OfflineAudioEngine::create);
        auto* audio = static_cast<OfflineAudioEngine*>(m_controller->audioManager()->engine());

        LogCapture log;
        QSignalSpy alerts(m_controller.get(), &KorvoController::alert);
        m_controller->setLoaded(true);
        // Leaving the foreground and coming back must not raise the alert a second time, although
        // there is still no device.
        m_controller->applicationStateChanged(Qt::ApplicationInactive);
        m_controller->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(alerts.count(), 1);
        const QString message = alerts.at(0).at(0).toString();
        QVERIFY2(message.startsWith("No audio output device was found"), qPrintable(message));
        QCOMPARE(log.lines().filter(message).size(), 1);
        QVERIFY(!audio->isRunning());

        OfflineAudioEngine::DeviceSpec speakers;
        speakers.name = "Speakers";
        speakers.isDefaultOutput = true;
        audio->setDevices({speakers});
        // The start follows the device change through the event loop, so the check polls. The
        // stream has to start without another setLoaded() call, and the alert count below must
        // still be one.
        QTRY_VERIFY(audio->isRunning());
        QCOMPARE(m_controller->audioManager()->outputDevice()->name(), QString("Speakers"));
        QCOMPARE(alerts.count(), 1);
    }

    void firstStartSelectsTheDefaultPatch()
    {
        KorvoController* controller = makeController();
        ZuPatch* patch = controller->patchManager()->patch();
        QVERIFY(patch);
        QCOMPARE(patch->id(), kDefaultId);
        QCOMPARE(patch->name(), QStringLiteral("Default"));
        QVERIFY(!patch->modified());
        QCOMPARE(controller->patchManager()->defaultPatch(), patch);

        // Every value the engine's default but the volume, which leaves
        // headroom (see defaultPatchKeepsHeadroom).
        const auto parameters = controller->kernel()->parameters();
        QVERIFY(!parameters.isEmpty());
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            // For the volume the expected value is the patch's own, so the kernel comparison still
            // shows that the patch's volume reached the kernel. The check after the loop then
            // holds that volume below 1.
            const float expected = it.key() == KorvoSynthEngine::MasterVolume ? patch->getParameter(it.key()).toFloat()
                                                                              : float(it.value().defaultValue);
            QCOMPARE(patch->getParameter(it.key()).toFloat(), expected);
            QCOMPARE(controller->kernel()->getParameter(it.key()).toFloat(), expected);
        }
        QVERIFY(patch->getParameter(KorvoSynthEngine::MasterVolume).toFloat() < 1.0f);

        ZuAudioManager* audio = controller->audioManager();
        QCOMPARE(audio->capabilities(), 90);
        QCOMPARE(audio->bufferSize(), 256);
        QCOMPARE(audio->sampleRate(), 44100);
        // The cast gives both sides the type that next() returns, as QCOMPARE compares two values
        // of one type.
        QCOMPARE(audio->next(), static_cast<ZuAudioObject*>(controller->engine()));
        QVERIFY(controller->connectionManager()->listeningPort() != 0);
    }

    // The program builds its controller held while the window draws: the
    // MIDI ports, the audio devices and the remote-control service wait for
    // the release, and are then what an unheld controller opens at once.
    void heldStartOpensDevicesAtTheRelease()
    {
        m_midi.setPorts(ZuMidiDevice::Input, {QStringLiteral("Keys")});
        // The last argument holds the start. The backend can be set meanwhile, as the hold keeps
        // its ports closed until releaseStart().
        m_controller = std::make_unique<KorvoController>(nullptr, ZuAudioHost::Standalone, true);
        KorvoController* controller = m_controller.get();
        controller->midiManager()->setBackend(&m_midi);
        ZuAudioManager* audio = controller->audioManager();
        // A MIDI note-on for channel 1 (status 0x90), note 60, velocity 100.
        const std::vector<unsigned char> noteOn{0x90, 60, 100};

        QVERIFY(!controller->midiManager()->started());
        // The number that deliver() returns shows whether the port is being listened to: 0 during
        // the hold, 1 after the release.
        QCOMPARE(m_midi.deliver(QStringLiteral("Keys"), noteOn), 0);
        QCOMPARE(audio->outputDevice(), nullptr);
        QCOMPARE(controller->connectionManager()->listeningPort(), quint16(0));
        // What the window shows is there already.
        QCOMPARE(controller->patchManager()->patch()->id(), kDefaultId);
        QCOMPARE(audio->next(), static_cast<ZuAudioObject*>(controller->engine()));

        // Unlike midiPortNoteOn, this test makes no call to search(), so the release itself has to
        // find and open the port "Keys".
        controller->releaseStart();
        QVERIFY(controller->midiManager()->started());
        QCOMPARE(m_midi.deliver(QStringLiteral("Keys"), noteOn), 1);
        QCOMPARE(soundingNotes(controller->engine()), QList<int>{60});
        QCOMPARE(audio->capabilities(), 90);
        QVERIFY(audio->outputDevice());
        QCOMPARE(audio->outputDevice(), audio->defaultOutputDevice());
        QVERIFY(controller->connectionManager()->listeningPort() != 0);
    }

    // Eight voices of the default patch held at velocity 127, through the
    // controller's own audio chain: under -1 dBFS as it starts, and under
    // full scale with the delay, the reverb and the chorus switched on (the
    // delay and reverb up to full, the chorus's second mode at half).
    void defaultPatchKeepsHeadroom_data()
    {
        QTest::addColumn<float>("delay");
        QTest::addColumn<float>("reverb");
        QTest::addColumn<float>("chorusMode"); // < 0: chorus off
        QTest::addColumn<double>("limitDb");
        // Limits are in dB relative to full scale: -1 dB is a peak of about 0.891, and 0 dB a peak
        // of 1.0. The stricter limit goes with the plain patch, the looser one with the rows that
        // add effects.
        QTest::newRow("as it starts") << 0.0f << 0.0f << -1.0f << -1.0;
        QTest::newRow("full delay and reverb") << 1.0f << 1.0f << -1.0f << 0.0;
        QTest::newRow("delay, reverb, chorus") << 0.5f << 0.5f << 0.0f << 0.0;
        QTest::newRow("delay, reverb, chorus mode 2") << 0.5f << 0.5f << 1.0f << 0.0;
        QTest::newRow("full delay, chorus") << 1.0f << 0.0f << 0.0f << 0.0;
        QTest::newRow("full delay and reverb, chorus") << 1.0f << 1.0f << 0.0f << 0.0;
    }

    void defaultPatchKeepsHeadroom()
    {
        QFETCH(float, delay);
        QFETCH(float, reverb);
        QFETCH(float, chorusMode);
        QFETCH(double, limitDb);
        KorvoController* controller = makeController();
        auto* audio = static_cast<OfflineAudioEngine*>(controller->audioManager()->engine());
        OfflineAudioEngine::DeviceSpec speakers;
        speakers.name = "Speakers";
        speakers.isDefaultOutput = true;
        audio->setDevices({speakers});
        controller->setLoaded(true);
        QTRY_VERIFY(audio->isRunning());
        KorvoSynthEngine* engine = controller->engine();
        engine->setParameter(KorvoSynthEngine::DelayAmount, delay, true);
        engine->setParameter(KorvoSynthEngine::ReverbAmount, reverb, true);
        // The chorusMode column holds two settings. -1 gives chorus off with mode 0, 0 gives
        // chorus on with mode 0, and 1 gives chorus on with mode 1; std::max keeps the negative
        // marker out of the mode parameter.
        engine->setParameter(KorvoSynthEngine::ChorusEnabled, chorusMode >= 0.0f ? 1.0f : 0.0f, true);
        engine->setParameter(KorvoSynthEngine::ChorusMode, std::max(0.0f, chorusMode), true);
        // Rendered and dropped, so that sound caused by the parameter changes themselves is not
        // part of the peak measured below.
        audio->render(4096);
        // Eight notes for the eight voices that the engine has by default (see
        // storedSettingsReachEngineAndMidi), so the whole chord can sound at once.
        const QVector<int> chord{48, 52, 55, 59, 62, 67, 71, 74};
        for (int note : chord)
            engine->noteOnAt(note, 127, 0, false);
        // Four seconds at 44100 Hz with the keys held. Two more follow after the note-offs, so
        // that the release and the tails of delay and reverb count towards the peak too.
        QVector<float> out = audio->render(4 * 44100);
        for (int note : chord)
            engine->noteOffAt(0, note, 0, false);
        out += audio->render(2 * 44100);
        float peak = 0.0f;
        for (float s : out)
            peak = std::max(peak, std::abs(s));
        // A peak of 0.5 gives about -6.02 dB. Silence would give minus infinity and pass the
        // limit, so the next check first demands a peak above 0.1, which is -20 dB.
        const double peakDb = 20.0 * std::log10(peak);
        QVERIFY2(peak > 0.1f, qPrintable(QString::number(peak)));
        QVERIFY2(peakDb < limitDb, qPrintable(QString("%1 dBFS").arg(peakDb, 0, 'f', 2)));
    }

    void restoredResourcesAreNotCopiedAtEveryStart()
    {
        // The resource file is named by this uuid alone, and the patch below refers to it by the
        // same uuid.
        const QString uuid = QStringLiteral("0b7d3c52-9a41-4f0e-8d6e-2f1a3b4c5d6e");
        QDir resources(dataFilePath("Resources"));
        // Files left by an earlier run would be counted in the comparison at the end, so the
        // folder starts empty.
        resources.removeRecursively();
        QVERIFY(QDir().mkpath(resources.path()));
        {
            QFile file(resources.filePath(uuid));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("sample");
        }
        QJsonObject patch{{"id", "6f1d2a9e-3b4c-4d5e-8f70-1a2b3c4d5e6f"},
                          {"name", "With a sample"},
                          {"resources", QJsonObject{{"sample", QJsonObject{{"uuid", uuid}, {"filename", "a.wav"}}}}}};
        QVERIFY(writeJsonFile(statePath(), QJsonDocument(QJsonObject{{"selectedPatch", patch}})));

        makeController();
        // Five starts in all, and each one but the first restores what the one before it saved. A
        // copy made at a restore would show up as a further file in the folder.
        for (int start = 0; start < 4; ++start)
            restart();
        // An exact comparison of the list: it fails on an added copy, and also if the one file was
        // renamed or deleted.
        QCOMPARE(resources.entryList(QDir::Files), QStringList{uuid});
        QCOMPARE(m_controller->patchManager()->patch()->name(), QStringLiteral("With a sample"));
        resources.removeRecursively();
    }

    void stateSurvivesARestart()
    {
        KorvoController* controller = makeController();
        // The final `true` makes this count as an edit by the user, which the next check confirms.
        // A change sent by a remote master leaves the patch unmodified (see remoteSetParameter).
        controller->kernel()->setParameter(KorvoSynthEngine::FilterCutoff, 0.25f, true);
        QVERIFY(controller->patchManager()->patch()->modified());

        restart();
        QFile file(statePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();

        // Indented four spaces per level, keys in ascending order.
        QVERIFY(text.startsWith("{\n    \"selectedPatch\": {\n        \""));
        QStringList keys;
        // Matches keys that stand behind exactly eight spaces, which is the second level at four
        // spaces each. Deeper keys have twelve or more and do not match. The multiline option lets
        // ^ match at the start of each line and not just of the text.
        const QRegularExpression key(QStringLiteral("^        \"([^\"]+)\":"),
                                     QRegularExpression::MultilineOption);
        for (auto it = key.globalMatch(QString::fromUtf8(text)); it.hasNext();)
            keys.append(it.next().captured(1));
        // With fewer than two keys the order check below would pass without showing anything.
        QVERIFY(keys.size() > 1);
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);

        // The default patch itself comes back, still carrying the edit.
        ZuPatch* patch = m_controller->patchManager()->patch();
        QVERIFY(patch);
        QCOMPARE(patch, m_controller->defaultPatch());
        QVERIFY(patch->modified());
        QCOMPARE(m_controller->kernel()->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), 0.25f);
        ZuPatchBank* factory = m_controller->patchManager()->findBank(QStringLiteral("Factory"));
        QVERIFY(factory);
        QVERIFY(factory->patches().contains(patch));
    }

    // A patch edited and left for another keeps its edits across a restart,
    // as edits: it is still marked modified and revert finds the saved sound.
    void editsOfPatchesLeftSurviveARestart()
    {
        KorvoController* controller = makeController();
        ZuPatchManager* manager = controller->patchManager();
        ZuPatch* edited = manager->patch();
        const QString editedId = edited->id();
        const float saved = edited->getParameter(KorvoSynthEngine::FilterCutoff).toFloat();
        // Keeps the edit well away from the saved value: 0.7 would be edited to 0.125, and 0.2 to
        // 0.875, a distance of at least 0.375. Both numbers are exact in binary, so they come back
        // from the JSON file unchanged.
        const float edit = saved > 0.5f ? 0.125f : 0.875f;
        controller->kernel()->setParameter(KorvoSynthEngine::FilterCutoff, edit, true);
        // Selecting another patch must neither revert the one that is left nor clear its modified
        // mark, as the checks below show.
        manager->next();
        ZuPatch* played = manager->patch();
        QVERIFY(played != edited);
        QVERIFY(edited->modified());
        const QString playedId = played->id();

        restart();
        manager = m_controller->patchManager();
        QCOMPARE(manager->patch()->id(), playedId);
        QVERIFY(!manager->patch()->modified());
        // `edited` belonged to the old controller and points nowhere now, so the patch is looked
        // up again by its id. The favorites bank is passed over, and the first match among the
        // others is taken.
        ZuPatch* back = nullptr;
        for (ZuPatchBank* bank : manager->banks())
            if (!back && !qobject_cast<ZuPatchBankFavorites*>(bank))
                back = bank->findPatch(editedId);
        QVERIFY(back);
        QVERIFY(back->modified());
        QCOMPARE(back->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), edit);
        // The edit has to reach the sound as well as the patch object, so the patch is selected
        // and the kernel is asked for the value.
        manager->setPatch(back);
        QCOMPARE(m_controller->kernel()->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), edit);
        back->revert();
        QCOMPARE(back->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), saved);
        QVERIFY(!back->modified());

        // Reverted, nothing is kept for it any more.
        restart();
        QFile file(statePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!QJsonDocument::fromJson(file.readAll()).object().contains("modifiedPatches"));
    }

    // A restored patch that a bank already holds is selected there, not
    // appended to "Factory" once more.
    void restoredPatchIsSelectedWhereItIs_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<float>("cutoff");
        QTest::addColumn<QString>("bank");
        QTest::addColumn<bool>("modified");

        const QString local = QStringLiteral("local-patch");
        const QString factory = QStringLiteral("Factory");
        // A cutoff of -1 stands for "leave the saved value". Such a row expects an unmodified
        // patch, as the stored state then equals the bank's version.
        QTest::newRow("default, as saved") << kDefaultId << -1.0f << factory << false;
        QTest::newRow("default, edited") << kDefaultId << 0.25f << factory << true;
        QTest::newRow("local, as saved") << local << -1.0f << QStringLiteral("Local") << false;
        QTest::newRow("local, edited") << local << 0.3f << QStringLiteral("Local") << true;
        // No bank has a saved version to compare this one with, so it counts as unmodified in
        // spite of its cutoff, and it is placed in "Factory".
        QTest::newRow("held by no bank") << QStringLiteral("elsewhere") << 0.3f << factory << false;
    }

    void restoredPatchIsSelectedWhereItIs()
    {
        QFETCH(QString, id);
        QFETCH(float, cutoff);
        QFETCH(QString, bank);
        QFETCH(bool, modified);

        // JSON object keys are text, so parameters are stored under their id number written as a
        // string.
        const QString cutoffKey = QString::number(KorvoSynthEngine::FilterCutoff);
        const QJsonObject local{{"id", "local-patch"}, {"name", "Mine"}, {"tags", QJsonArray{"bass"}},
                                {"parameters", QJsonObject{{cutoffKey, 0.6}}}};
        QVERIFY(writeDataFile(QStringLiteral("local.json"), QJsonDocument(QJsonArray{local}).toJson()));

        // What the last run saved: the patch as it was played then.
        KorvoController* controller = makeController();
        const bool isDefault = id == kDefaultId;
        ZuPatch* model = isDefault ? controller->defaultPatch()
                                   : controller->patchManager()->findBank("Local")->findPatch("local-patch");
        const float savedCutoff = model->getParameter(KorvoSynthEngine::FilterCutoff).toFloat();
        QJsonObject stored = model->toJson();
        // Does nothing for the default and local rows, which already have this id. For "elsewhere"
        // it turns a copy of the local patch into one that no bank knows.
        stored.insert("id", id);
        QJsonObject parameters = stored.value("parameters").toObject();
        if (cutoff >= 0)
            parameters.insert(cutoffKey, cutoff);
        // An id the bank file leaves out, at its default: no edit.
        const int resonance = KorvoSynthEngine::FilterResonance;
        parameters.insert(QString::number(resonance),
                          double(controller->kernel()->parameters().value(resonance).defaultValue));
        stored.insert("parameters", parameters);
        // The controller must end before the file is written by hand. Ending it later would save
        // its own state over the prepared one.
        m_controller.reset();
        QFile file(statePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"selectedPatch", stored}}).toJson());
        file.close();

        controller = makeController();
        ZuPatchManager* patches = controller->patchManager();
        ZuPatch* patch = patches->patch();
        QVERIFY(patch);
        QCOMPARE(patch->id(), id);
        QCOMPARE(patch->modified(), modified);
        QCOMPARE(patches->bank()->name(), bank);
        QCOMPARE(patch->bank(), patches->bank());
        QVERIFY(patches->patchIndex() >= 0);
        // Without a cutoff in the row, the kernel must play the value of the bank's version: 0.6
        // for the local patch.
        const float expected = cutoff >= 0 ? cutoff : savedCutoff;
        QCOMPARE(controller->kernel()->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), expected);

        // Each id once in every bank.
        for (ZuPatchBank* each : patches->banks()) {
            // Favorites is left out of the count. In the others the id must appear once in the
            // patch's own bank and not at all elsewhere, so a copy appended to "Factory" would
            // fail for the local patch.
            if (each->name() == QLatin1String("Favorites"))
                continue;
            int copies = 0;
            for (ZuPatch* p : each->patches())
                copies += p->id() == id ? 1 : 0;
            QCOMPARE(copies, each == patch->bank() ? 1 : 0);
        }

        // The saved version is what revert goes back to.
        if (modified) {
            patch->revert();
            QCOMPARE(controller->kernel()->getParameter(KorvoSynthEngine::FilterCutoff).toFloat(), savedCutoff);
        }
    }

    // A bank found unreadable while the controller is built is reported
    // once the interface has loaded: the last such message, once.
    void earlyAlertWaitsForTheInterface_data()
    {
        QTest::addColumn<QStringList>("damaged");
        QTest::addColumn<QString>("reported");
        QTest::newRow("one bank") << QStringList{"local.json"} << "local.json";
        // One message is held back, not a list: a later one replaces an earlier one. The expected
        // text shows that the favorites file is reported after the local one.
        QTest::newRow("two banks, the last kept") << QStringList{"local.json", "favorites.json"}
                                                  << "favorites.json";
    }

    void earlyAlertWaitsForTheInterface()
    {
        QFETCH(QStringList, damaged);
        QFETCH(QString, reported);
        for (const QString& name : damaged)
            QVERIFY(writeDataFile(name, "[{\"id\": "));

        KorvoController* controller = makeController();
        QSignalSpy alerts(controller, &ZuController::alert);
        // The spy is attached after the controller was built and cannot see a signal sent during
        // that time. This shows that no alert comes out of the event queue before the interface
        // has loaded.
        QCoreApplication::processEvents();
        QCOMPARE(alerts.count(), 0);

        controller->setLoaded(true);
        QTRY_COMPARE(alerts.count(), 1);
        const QString message = alerts.at(0).at(0).toString();
        QVERIFY2(message.contains(reported), qPrintable(message));

        // Delivered once; later alerts go straight through.
        controller->setLoaded(true);
        // That nothing happens cannot be polled for, so the test gives a late alert 50 ms to turn
        // up.
        QTest::qWait(50);
        QCOMPARE(alerts.count(), 1);
        // The signal is emitted directly, so the spy counts it at once. The wait that follows
        // shows that it is not held back and sent a second time.
        emit controller->alert(QStringLiteral("later"));
        QCOMPARE(alerts.count(), 2);
        QTest::qWait(50);
        QCOMPARE(alerts.count(), 2);

        // The damaged files were set aside under new names. cleanup() removes neither these nor
        // favorites.json, and the next test would find them.
        const QDir folder(dataFilePath(QString()));
        for (const QString& aside : folder.entryList({"*.unreadable-*"}, QDir::Files))
            QFile::remove(folder.filePath(aside));
        QFile::remove(dataFilePath(QStringLiteral("favorites.json")));
    }

    // A saved state that cannot be used whole keeps the default patch; one
    // that is damaged, or holds a member of the wrong type, is kept aside
    // byte for byte with an alert, and the state written at exit goes into a
    // new file beside it.
    void unusableStateIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        const QByteArray patch = R"({"selectedPatch": {"id": "p1", "name": "Lead", "parameters": {"3": 0.5}}})";
        // Valid JSON that names no patch: there is nothing to report or to keep. A file of zero
        // bytes is no JSON at all and is treated as damaged, as is an empty object in the place of
        // the patch further down.
        QTest::newRow("empty object") << QByteArray("{}") << false;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("truncated") << patch.left(patch.size() / 2) << true;
        QTest::newRow("binary") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") << true;
        QTest::newRow("NUL bytes") << QByteArray(4096, '\0') << true;
        QTest::newRow("50 MB") << ("{\"selectedPatch\": \"" + QByteArray(50 * 1000 * 1000, 'a')) << true;
        // Nested far deeper than Qt's JSON parser accepts, so parsing has to end in an error and
        // not in an exhausted stack.
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << true;
        QTest::newRow("not JSON") << QByteArray("selectedPatch") << true;
        // Well-formed JSON, but its top level is a list and not an object, so the patch inside
        // must not be picked up.
        QTest::newRow("array") << QByteArray("[{\"selectedPatch\": {\"name\": \"x\"}}]") << true;
        QTest::newRow("empty patch") << QByteArray("{\"selectedPatch\": {}}") << true;
        QTest::newRow("patch is a number") << QByteArray("{\"selectedPatch\": 5}") << true;
        QTest::newRow("patch is text") << QByteArray("{\"selectedPatch\": \"Bass\"}") << true;
        QTest::newRow("patch id is an array") << QByteArray(R"({"selectedPatch": {"id": [1], "name": "x"}})") << true;
        QTest::newRow("patch id is a number") << QByteArray(R"({"selectedPatch": {"id": 7, "name": "x"}})") << true;
        QTest::newRow("patch name is an object")
            << QByteArray(R"({"selectedPatch": {"id": "p1", "name": {"a": 1}}})") << true;
        QTest::newRow("a parameter is text")
            << QByteArray(R"({"selectedPatch": {"id": "p1", "parameters": {"3": "loud"}}})") << true;
        QTest::newRow("tags hold a number") << QByteArray(R"({"selectedPatch": {"id": "p1", "tags": [1]}})") << true;
        QTest::newRow("edited patches not a list") << QByteArray(R"({"modifiedPatches": {"id": "p1"}})") << true;
    }

    void unusableStateIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        QVERIFY(writeDataFile(KorvoController::StateFileName, content));

        KorvoController* controller = makeController();
        QSignalSpy alerts(controller, &ZuController::alert);
        ZuPatch* patch = controller->patchManager()->patch();
        QCOMPARE(patch, controller->defaultPatch());
        QCOMPARE(patch->name(), QStringLiteral("Default"));
        // A patch with an empty id in a bank would be the remains of a state entry that had no
        // usable id.
        for (ZuPatchBank* bank : controller->patchManager()->banks())
            QVERIFY(!bank->findPatch(QString()));
        controller->setLoaded(true);

        const QDir folder(dataFilePath(QString()));
        // Listed once here and compared again after the restart. The file has been set aside by
        // the time the controller is built, while the alert about it waits for setLoaded().
        const QStringList aside = folder.entryList({"state.json.unreadable-*"}, QDir::Files);
        if (!kept) {
            QTest::qWait(50);
            QCOMPARE(alerts.count(), 0);
            QVERIFY(aside.isEmpty());
            return;
        }
        QTRY_COMPARE(alerts.count(), 1);
        const QString message = alerts.at(0).at(0).toString();
        QCOMPARE(aside.size(), 1);
        QVERIFY2(message.contains("state.json") && message.contains(aside.first()), qPrintable(message));

        // Ending the first controller writes a new state file, and the second one reads it. The
        // list of files set aside must then be the same as before, which shows that the new file
        // was found usable.
        restart();
        QFile copy(folder.filePath(aside.first()));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll() == content);
        copy.close();
        QFile state(statePath());
        QVERIFY(state.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(state.readAll()).object().value("selectedPatch").isObject());
        QCOMPARE(folder.entryList({"state.json.unreadable-*"}, QDir::Files), aside);
        QFile::remove(folder.filePath(aside.first()));
    }

    // ---- stored settings and MIDI input -------------------------------

    void storedSettingsReachEngineAndMidi_data()
    {
        QTest::addColumn<bool>("store");
        QTest::addColumn<int>("voices");
        QTest::addColumn<bool>("mpe");
        QTest::addColumn<int>("bendRange");
        QTest::addColumn<int>("inMask");
        QTest::addColumn<int>("outChannel");
        QTest::addColumn<bool>("clockOut");

        // The mask has one bit per input channel, with channel 1 in the lowest: 0xFFFF opens all
        // sixteen, and 0x0005 opens channels 1 and 3. With `store` false nothing is written, and
        // the row lists the values that the controller must come up with by itself.
        QTest::newRow("defaults") << false << 8 << false << 48 << 0xFFFF << 0 << false;
        QTest::newRow("stored") << true << 3 << true << 24 << 0x0005 << 9 << true;
    }

    void storedSettingsReachEngineAndMidi()
    {
        QFETCH(bool, store);
        QFETCH(int, voices);
        QFETCH(bool, mpe);
        QFETCH(int, bendRange);
        QFETCH(int, inMask);
        QFETCH(int, outChannel);
        QFETCH(bool, clockOut);
        {
            // The block ends this settings object before the controller is built, so the
            // controller meets stored values and not a second object still in use.
            KorvoSettings settings(nullptr, QStringLiteral("Velmora"), QStringLiteral("Korvo"));
            if (store) {
                settings.setVoices(voices);
                settings.setMpeEnabled(mpe);
                settings.setMpePitchBendRange(bendRange);
                settings.setMidiInChannel(inMask);
                settings.setMidiOutChannel(outChannel);
                settings.setMidiClockOut(clockOut);
            }
        }

        KorvoController* controller = makeController();
        KorvoSynthEngine* engine = controller->engine();
        QCOMPARE(engine->voices(), voices);
        QCOMPARE(engine->mpeEnabled(), mpe);
        QCOMPARE(engine->mpePitchBendRange(), float(bendRange));
        QCOMPARE(engine->midiClockOutEnabled(), clockOut);
        QCOMPARE(controller->midiManager()->inChannel(), inMask);
        QCOMPARE(controller->midiManager()->outChannel(), outChannel);
    }

    // The engine follows the setting while the program runs, not only at
    // start-up.
    void midiClockSettingReachesTheEngineAtOnce()
    {
        KorvoController* controller = makeController();
        KorvoSynthEngine* engine = controller->engine();
        QVERIFY(!engine->midiClockOutEnabled());
        // Changed through the controller's own settings object, with no event loop run in between:
        // the engine must have followed by the time the setter returns.
        controller->korvoSettings()->setMidiClockOut(true);
        QVERIFY(engine->midiClockOutEnabled());
        controller->korvoSettings()->setMidiClockOut(false);
        QVERIFY(!engine->midiClockOutEnabled());
    }

    // A note-on from a MIDI port plays the synthesizer unless its channel is
    // masked out by the stored input channels.
    void midiPortNoteOn_data()
    {
        QTest::addColumn<int>("inMask");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("sounding");

        // The low four bits of the status byte are the channel less one, and the mask bit has the
        // same number. 0x91 is channel 2 and needs bit 1, which 0x0001 lacks; 0x9F is channel 16
        // and needs bit 15, which 0x7FFF lacks.
        QTest::newRow("channel 1 open") << 0x0001 << 0x90 << QList<int>{60};
        QTest::newRow("channel 2 masked") << 0x0001 << 0x91 << QList<int>{};
        QTest::newRow("channel 16 of all") << 0xFFFF << 0x9F << QList<int>{60};
        QTest::newRow("channel 16 masked") << 0x7FFF << 0x9F << QList<int>{};
    }

    void midiPortNoteOn()
    {
        QFETCH(int, inMask);
        QFETCH(int, status);
        QFETCH(QList<int>, sounding);
        // Stored before the controller is built, because the mask is taken over from the settings
        // at its start.
        KorvoSettings(nullptr, QStringLiteral("Velmora"), QStringLiteral("Korvo")).setMidiInChannel(inMask);

        m_midi.setPorts(ZuMidiDevice::Input, {QStringLiteral("Keys")});
        KorvoController* controller = makeController();
        controller->midiManager()->setBackend(&m_midi);
        controller->midiManager()->search();
        // The result is 1 for the masked rows too: the port receives the message, and the channel
        // mask drops it later.
        QCOMPARE(m_midi.deliver(QStringLiteral("Keys"), {static_cast<unsigned char>(status), 60, 100}), 1);

        QCOMPARE(soundingNotes(controller->engine()), sounding);
        // The engine keeps velocity as a fraction, so 100 is stored as about 0.787. Multiplying by
        // 127 and rounding brings the whole number back.
        if (!sounding.isEmpty())
            QCOMPARE(qRound(soundingVelocity(controller->engine()) * 127.0f), 100);
    }

    // ---- remote commands ----------------------------------------------

    void remoteCommands_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QList<int>>("sounding");
        QTest::addColumn<int>("velocity");
        QTest::addColumn<int>("offsetsTaken");

        // A velocity of -1 means that no voice sounds and there is none to check. The last column
        // is 1 for a frame that became a note event and 0 for a frame that was dropped.
        QTest::newRow("note on") << QByteArray(R"({"command":"noteOn","note":60,"velocity":100})")
                                 << QList<int>{60} << 100 << 1;
        // A velocity beyond the MIDI range is clamped to 127, while a note beyond the range is
        // dropped: a clamped note would sound at the wrong pitch.
        QTest::newRow("loud velocity clamped")
            << QByteArray(R"({"command":"noteOn","note":61,"velocity":100000})") << QList<int>{61} << 127 << 1;
        // Without velocity a note-on is a note-off, as in MIDI: no silent
        // voice that stays held.
        QTest::newRow("velocity 0 is a note off")
            << QByteArray(R"({"command":"noteOn","note":62,"velocity":0})") << QList<int>{} << -1 << 1;
        QTest::newRow("negative velocity is a note off")
            << QByteArray(R"({"command":"noteOn","note":62,"velocity":-5})") << QList<int>{} << -1 << 1;
        QTest::newRow("missing velocity is a note off")
            << QByteArray(R"({"command":"noteOn","note":62})") << QList<int>{} << -1 << 1;
        // A note that is not a whole number in range plays nothing (it used
        // to play note 0).
        QTest::newRow("missing note dropped")
            << QByteArray(R"({"command":"noteOn","velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("fractional note dropped")
            << QByteArray(R"({"command":"noteOn","note":60.5,"velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("text note dropped")
            << QByteArray(R"({"command":"noteOn","note":"60","velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("null note dropped")
            << QByteArray(R"({"command":"noteOn","note":null,"velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("boolean note dropped")
            << QByteArray(R"({"command":"noteOn","note":true,"velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("text velocity dropped")
            << QByteArray(R"({"command":"noteOn","note":60,"velocity":"loud"})") << QList<int>{} << -1 << 0;
        QTest::newRow("note above 127 dropped")
            << QByteArray(R"({"command":"noteOn","note":128,"velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("huge note dropped")
            << QByteArray(R"({"command":"noteOn","note":1e12,"velocity":90})") << QList<int>{} << -1 << 0;
        QTest::newRow("negative note dropped")
            << QByteArray(R"({"command":"noteOff","note":-1})") << QList<int>{} << -1 << 0;
        // A note-off takes an offset even when no such note is sounding, just as the note-ons
        // without velocity do above.
        QTest::newRow("note off") << QByteArray(R"({"command":"noteOff","note":60})") << QList<int>{} << -1 << 1;
        // Command names are matched with their case, so "NOTEON" is not "noteOn".
        QTest::newRow("unknown command") << QByteArray(R"({"command":"NOTEON","note":60,"velocity":90})")
                                         << QList<int>{} << -1 << 0;
        QTest::newRow("no command") << QByteArray(R"({"note":60,"velocity":90})") << QList<int>{} << -1 << 0;
    }

    void remoteCommands()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QList<int>, sounding);
        QFETCH(int, velocity);
        QFETCH(int, offsetsTaken);

        KorvoController* controller = makeController();
        ZuConnection* master = acceptMaster(controller);
        emit master->incomingData(parse(frame.constData()));

        // Has to come before the velocity check, since the note waits in the engine's queue until
        // soundingNotes() dispatches it.
        QCOMPARE(soundingNotes(controller->engine()), sounding);
        if (velocity >= 0)
            QCOMPARE(qRound(soundingVelocity(controller->engine()) * 127.0f), velocity);
        // The rolling counter moved once per note that was played.
        QCOMPARE(controller->midiManager()->nextEventOffset(), offsetsTaken);
    }

    void remoteNoteOffsetsRoll()
    {
        KorvoController* controller = makeController();
        ZuConnection* master = acceptMaster(controller);
        // One event more than the counter has positions. The offsets run from 0 to BufferSize - 1,
        // the last event takes 0 again, and the next free offset is 1. Without the wrap it would
        // be BufferSize + 1, past the end of the buffer.
        for (int i = 0; i < KorvoController::BufferSize + 1; ++i)
            emit master->incomingData(parse(R"({"command":"noteOff","note":60})"));
        QCOMPARE(controller->midiManager()->nextEventOffset(), 1);
    }

    void remoteSetParameter_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<float>("expected");

        // Id 29 is the filter cutoff, which the test reads back by name. An expected value of -1
        // means that the frame must change nothing.
        QTest::newRow("applied") << QByteArray(R"({"command":"setParameter","id":29,"value":0.5})") << 0.5f;
        QTest::newRow("id above the table")
            << QByteArray(R"({"command":"setParameter","id":121,"value":0.5})") << -1.0f;
        QTest::newRow("id as text") << QByteArray(R"({"command":"setParameter","id":"29","value":0.5})")
                                    << -1.0f;
        QTest::newRow("negative id") << QByteArray(R"({"command":"setParameter","id":-3,"value":0.5})")
                                     << -1.0f;
        // The number is larger than a double can hold, so no finite value can come out of it.
        QTest::newRow("infinite value")
            << QByteArray(R"({"command":"setParameter","id":29,"value":1e999})") << -1.0f;
        QTest::newRow("value is an object")
            << QByteArray(R"({"command":"setParameter","id":29,"value":{"x":1}})") << -1.0f;
    }

    void remoteSetParameter()
    {
        QFETCH(QByteArray, frame);
        QFETCH(float, expected);

        KorvoController* controller = makeController();
        ZuAudioKernel* kernel = controller->kernel();
        const float before = kernel->getParameter(KorvoSynthEngine::FilterCutoff).toFloat();
        ZuConnection* master = acceptMaster(controller);
        // Watches the whole kernel and not just the cutoff. A refused frame with id 121 or -3 must
        // not have changed some other parameter either.
        QSignalSpy changed(kernel, &ZuAudioKernel::parameterChanged);
        emit master->incomingData(parse(frame.constData()));

        const float now = kernel->getParameter(KorvoSynthEngine::FilterCutoff).toFloat();
        QCOMPARE(now, expected < 0 ? before : expected);
        if (expected < 0)
            QCOMPARE(changed.count(), 0);
        // A remote change is not the user's edit.
        QVERIFY(!controller->patchManager()->patch()->modified());
    }

    void remotePatchStepping()
    {
        KorvoController* controller = makeController();
        ZuPatchManager* patches = controller->patchManager();
        ZuPatch* first = patches->patchAtRow(0);
        ZuPatch* second = patches->patchAtRow(1);
        if (!first || !second)
            QSKIP("the patch list has fewer than two patches");
        // Starts from a known row, so that one step forward has to give row 1 and one step back
        // row 0, whichever patch the controller selected at its start.
        patches->setPatch(first);
        ZuConnection* master = acceptMaster(controller);
        emit master->incomingData(parse(R"({"command":"nextPatch"})"));
        QCOMPARE(patches->patch(), second);
        emit master->incomingData(parse(R"({"command":"previousPatch"})"));
        QCOMPARE(patches->patch(), first);
    }

    // ---- the connection state machine ---------------------------------

    void laterRequestWaitsForTheFirstAnswer()
    {
        KorvoController* controller = makeController();
        const quint16 port = controller->connectionManager()->listeningPort();
        QSignalSpy asked(controller, &KorvoController::allowRemoteConnection);

        RemoteTestClient first;
        QVERIFY(first.connectTo(port));
        QTRY_COMPARE(asked.count(), 1);
        // A guarded pointer, which turns null if the controller deletes the connection while the
        // test still holds on to it.
        QPointer<ZuConnection> firstConnection = asked.at(0).at(0).value<ZuConnection*>();
        QVERIFY(firstConnection);
        QVERIFY(controller->remoteConnectionQuestion(firstConnection)
                    .startsWith("A remote connection is being requested. Accept?"));
        QVERIFY(controller->remoteConnectionQuestion(firstConnection).contains("127.0.0.1"));

        // A second peer cannot push the question about the first away.
        RemoteTestClient second;
        // The second peer can connect, but it is closed without a question because the first is
        // still unanswered. The pending connection stays the same, so the user's answer goes to
        // the peer that was shown.
        QVERIFY(second.connectTo(port));
        QVERIFY(second.waitForClose());
        QCOMPARE(asked.count(), 1);
        QCOMPARE(controller->pendingConnection(), firstConnection.data());

        controller->acceptRemoteConnection(firstConnection.data());
        QCOMPARE(controller->masterConnection(), firstConnection.data());
        // Sent through the real socket, which shows that the accepted connection is still wired to
        // the controller after the second peer was turned away.
        first.sendObject(parse(R"({"command":"setParameter","id":29,"value":0.75})"));
        QTRY_COMPARE(controller->kernel()->getParameter(29).toFloat(), 0.75f);
    }

    void rejectingASecondPeerKeepsTheMaster()
    {
        KorvoController* controller = makeController();
        const quint16 port = controller->connectionManager()->listeningPort();
        QSignalSpy asked(controller, &KorvoController::allowRemoteConnection);

        RemoteTestClient first;
        QVERIFY(first.connectTo(port));
        QTRY_COMPARE(asked.count(), 1);
        auto* master = asked.at(0).at(0).value<ZuConnection*>();
        // Without an argument the answer goes to the pending connection. Once it is given, no
        // question is open, and the next peer may raise a new one.
        controller->acceptRemoteConnection();

        RemoteTestClient second;
        QVERIFY(second.connectTo(port));
        QTRY_COMPARE(asked.count(), 2);
        // Applies to the pending second peer alone; the master accepted before keeps both its role
        // and its socket.
        controller->rejectRemoteConnection();
        QVERIFY(second.waitForClose());
        QCOMPARE(controller->masterConnection(), master);
        QVERIFY(first.isConnected());
    }

    void formerMasterIsIgnored_data()
    {
        // Two ways for a master to lose its role: another peer is accepted in its place, or the
        // user picks a connection of their own as the active one.
        QTest::addColumn<bool>("byActiveConnection");
        QTest::newRow("new master accepted") << false;
        QTest::newRow("active connection chosen") << true;
    }

    void formerMasterIsIgnored()
    {
        QFETCH(bool, byActiveConnection);
        KorvoController* controller = makeController();
        const quint16 port = controller->connectionManager()->listeningPort();
        QSignalSpy asked(controller, &KorvoController::allowRemoteConnection);
        ZuAudioKernel* kernel = controller->kernel();

        RemoteTestClient former;
        QVERIFY(former.connectTo(port));
        QTRY_COMPARE(asked.count(), 1);
        // The controller may delete this connection when it gives up the master, so it is guarded
        // here and tested before it is used again below.
        QPointer<ZuConnection> formerConnection = asked.at(0).at(0).value<ZuConnection*>();
        controller->acceptRemoteConnection();

        std::unique_ptr<RemoteTestClient> next;
        Peer peer;
        if (byActiveConnection) {
            QVERIFY(peer.open(controller));
            controller->setActiveConnection(peer.connection);
            QCOMPARE(controller->activeConnection(), peer.connection);
        } else {
            next = std::make_unique<RemoteTestClient>();
            QVERIFY(next->connectTo(port));
            QTRY_COMPARE(asked.count(), 2);
            controller->acceptRemoteConnection();
            QCOMPARE(controller->activeConnection(), nullptr);
        }
        QVERIFY(controller->masterConnection() != formerConnection);

        // Even a frame that still gets through from the former master changes nothing.
        if (formerConnection)
            emit formerConnection->incomingData(parse(R"({"command":"setParameter","id":30,"value":0.9})"));
        // The former master writes to parameter 30 and the new one to 29, so the two cannot hide
        // each other. Once 29 has changed, the new master is known to be heard.
        former.sendObject(parse(R"({"command":"setParameter","id":30,"value":0.9})"));
        if (next) {
            next->sendObject(parse(R"({"command":"setParameter","id":29,"value":0.6})"));
            QTRY_COMPARE(kernel->getParameter(29).toFloat(), 0.6f);
        }
        // Waiting for the close comes before the last check, so that frames already on their way
        // have had their chance to do harm.
        QVERIFY(former.waitForClose());
        QVERIFY(kernel->getParameter(30).toFloat() != 0.9f);
    }

    void masterDisconnectReleasesOnlyTheMaster()
    {
        KorvoController* controller = makeController();
        QPointer<ZuConnection> master = acceptMaster(controller);
        // A master and a pending connection exist side by side. Each disconnected() signal,
        // emitted by hand in place of a closing socket, must clear just the role of its sender.
        auto* pending = new ZuConnection(QStringLiteral("Other"));
        controller->incomingMasterConnection(pending);

        emit pending->disconnected();
        QCOMPARE(controller->masterConnection(), master.data());
        QCOMPARE(controller->pendingConnection(), nullptr);

        emit master->disconnected();
        QCOMPARE(controller->masterConnection(), nullptr);
        // The controller releases the master through a deferred delete, so the object lives on
        // until these events are sent. The guarded pointer is null after that.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!master);
    }

    // ---- MIDI bank and program ----------------------------------------

    void programChange_data()
    {
        QTest::addColumn<int>("program");
        QTest::addColumn<bool>("selects");
        QTest::newRow("first row") << 0 << true;
        QTest::newRow("past the list") << 100000 << false;
        QTest::newRow("negative") << -1 << false;
    }

    void programChange()
    {
        QFETCH(int, program);
        QFETCH(bool, selects);
        KorvoController* controller = makeController();
        ZuPatchManager* patches = controller->patchManager();
        ZuPatch* before = patches->patch();
        // Looked up before the change. It is compared only in the row that selects something; the
        // other two expect the patch from before.
        ZuPatch* atRow = patches->patchAtRow(program);
        QSignalSpy display(controller, &ZuControllerBase::updateHostDisplay);

        emit controller->midiManager()->programChanged(program);
        // The change is applied through the event loop, so the check polls. The host display is
        // updated once even when the program number fits no row and the patch stays.
        QTRY_COMPARE(display.count(), 1);
        QCOMPARE(patches->patch(), selects ? atRow : before);
    }

    // Bank and program changes as a knob or a sequencer's chase sends them,
    // from the MIDI input thread: only the latest of each is applied.
    // Messages "b N" and "p N", where bank 1 stands for a bank of several
    // patches; the patch expected is row `row` of bank `patchBank`, and the
    // patch switches at most once.
    void midiSelectionBurst_data()
    {
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("bank");
        QTest::addColumn<int>("patchBank");
        QTest::addColumn<int>("row");

        // Runs 1, 1, 2, 1, 1, 2 and so on. The last of the thousand is 1 (999 % 3 is 0), so the
        // closing "p 2" is a real change, and row 2 is the one that must remain.
        QStringList chase;
        for (int i = 0; i < 1000; ++i)
            chase << QString("p %1").arg(i % 3 == 2 ? 2 : 1);
        chase << "p 2";
        QTest::newRow("1000 program changes") << chase << 0 << 0 << 2;
        // The latest bank is 1 and the latest program is 2. The program came after the bank, so it
        // counts within that bank: row 2 of bank 1.
        QTest::newRow("bank select, then program") << QStringList{"b 1", "p 3", "b 0", "b 1", "p 2"} << 1
                                                   << 1 << 2;
        // The program came first and belongs to bank 0, so row 3 of bank 0 plays on. The later
        // bank change moves the bank to 1 but selects no patch in it.
        QTest::newRow("program, then bank select") << QStringList{"p 3", "b 1"} << 1 << 0 << 3;
    }

    void midiSelectionBurst()
    {
        QFETCH(QStringList, messages);
        QFETCH(int, bank);
        QFETCH(int, patchBank);
        QFETCH(int, row);
        KorvoController* controller = makeController();
        ZuPatchManager* patches = controller->patchManager();
        // Takes the first bank after bank 0 that has a row number `row`; for row 2 it needs at
        // least three patches. bankAt() gives null past the last bank, which ends the loop and
        // fails the check below.
        int other = 1;
        while (patches->bankAt(other) && patches->bankAt(other)->patches().size() <= row)
            ++other;
        QVERIFY(patches->bankAt(other));
        auto bankIndex = [other](int index) { return index == 1 ? other : index; };
        QCOMPARE(patches->bank(), patches->bankAt(0));
        // Fetched while bank 0 is still current, since patchAtRow() looks in the current bank. The
        // comparison at the end looks up the other rows after the burst, when the current bank is
        // the new one.
        ZuPatch* fromFirstBank = patches->patchAtRow(row);
        QVERIFY(fromFirstBank);
        QSignalSpy switches(patches, &ZuPatchManager::patchChanged);
        QSignalSpy display(controller, &ZuControllerBase::updateHostDisplay);

        ZuMidiManager* midi = controller->midiManager();
        // Signals emitted from another thread reach the controller through its event queue. This
        // thread waits in join() meanwhile, so the whole burst is complete before the first change
        // can be applied, and the result does not depend on timing.
        std::thread input([&] {
            for (const QString& message : qAsConst(messages)) {
                // Skips the letter and the blank: "p 2" gives 2.
                const int value = message.mid(2).toInt();
                if (message.startsWith('b'))
                    emit midi->bankChanged(bankIndex(value));
                else
                    emit midi->programChanged(value);
            }
        });
        input.join();
        QTRY_VERIFY(display.count() > 0);
        // Runs what is still queued after the first display update, so that a second patch switch
        // would be counted below.
        QCoreApplication::processEvents();

        QCOMPARE(patches->bank(), patches->bankAt(bankIndex(bank)));
        QVERIFY(patches->patch());
        QCOMPARE(patches->patch(), patchBank == 0 ? fromFirstBank : patches->patchAtRow(row));
        QVERIFY2(switches.count() <= 1, qPrintable(QString("%1 switches").arg(switches.count())));
        // Each applied change and the patch switch update the host once.
        QVERIFY(display.count() <= 3);
    }

    void bankChangeOutOfRange()
    {
        KorvoController* controller = makeController();
        ZuPatchManager* patches = controller->patchManager();
        ZuPatchBank* before = patches->bank();
        QSignalSpy display(controller, &ZuControllerBase::updateHostDisplay);
        // The number of banks is the first index past the end. The slot is called directly in its
        // own thread, so the result is there at once and needs no polling; the display is updated
        // although the bank stays.
        controller->bankChanged(patches->banks().size());
        QCOMPARE(display.count(), 1);
        QCOMPARE(patches->bank(), before);
    }

    // ---- the note callback --------------------------------------------

    void noteCallbackRouting_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("data1");
        QTest::addColumn<int>("data2");
        QTest::addColumn<QList<int>>("sounding");
        QTest::addColumn<QByteArray>("sent");

        // Status 144 is 0x90, a note-on; 128 is 0x80, a note-off; 176 is 0xB0, a control change,
        // all on channel 1. An empty last column means that the remote peer gets nothing, while
        // the MIDI outputs still get the message.
        QTest::newRow("note on") << 144 << 64 << 100 << QList<int>{64}
                                 << QByteArray(R"({"command":"noteOn","note":64,"velocity":100})");
        QTest::newRow("note off") << 128 << 64 << 0 << QList<int>{}
                                  << QByteArray(R"({"command":"noteOff","note":64})");
        QTest::newRow("control change") << 176 << 1 << 64 << QList<int>{} << QByteArray();
    }

    void noteCallbackRouting()
    {
        QFETCH(int, status);
        QFETCH(int, data1);
        QFETCH(int, data2);
        QFETCH(QList<int>, sounding);
        QFETCH(QByteArray, sent);

        FakeMidiBackend& midi = m_midi;
        // Two output ports, so the test sees whether a message goes to both and not just to the
        // first one.
        midi.setPorts(ZuMidiDevice::Output, {QStringLiteral("Out A"), QStringLiteral("Out B")});
        KorvoController* controller = makeController();
        controller->midiManager()->setBackend(&midi);
        controller->midiManager()->search();
        QCOMPARE(controller->midiManager()->outputDeviceList().size(), 2);

        Peer peer;
        QVERIFY(peer.open(controller));
        controller->setActiveConnection(peer.connection);

        ZuKeyboard* keyboard = controller->engine()->keyboard();
        // The on-screen keyboard and the chorder share one callback, so calling it through the
        // keyboard tests the path for both. It is a plain function pointer and finds its
        // controller through the user data passed along.
        QVERIFY(keyboard->noteCallback() == &KorvoController::noteCallback);
        QVERIFY(controller->engine()->chorder()->noteCallback() == &KorvoController::noteCallback);
        keyboard->noteCallback()(keyboard->noteCallbackUserData(), status, data1, data2, 0);

        QCOMPARE(soundingNotes(controller->engine()), sounding);
        const QVector<int> message{status, data1, data2};
        const auto outputs = midi.ports(ZuMidiDevice::Output);
        int reached = 0;
        // A port counts if it has been opened and its sent messages include these three bytes.
        for (FakeMidiPort* port : outputs)
            if (!port->openName().isEmpty() && port->sent().contains(message))
                ++reached;
        QCOMPARE(reached, 2);

        // A marker after the note shows that nothing else went out before it.
        controller->kernel()->setParameter(29, 0.3f, true);
        QTRY_VERIFY(!peer.commands().isEmpty() && peer.commands().last().value("id").toInt() == 29);
        QList<QJsonObject> commands = peer.commands();
        commands.removeLast();
        if (sent.isEmpty()) {
            QVERIFY(commands.isEmpty());
        } else {
            QCOMPARE(commands.size(), 1);
            QJsonObject got = commands.first();
            // The sending side adds this member, and the expected frame in the table does not have
            // it.
            got.remove(QStringLiteral("sender"));
            QCOMPARE(got, parse(sent.constData()));
        }
    }
};

KORVO_TEST_MAIN(tst_KorvoController)
#include "tst_korvocontroller.moc"
