#include "KorvoController.h"

#include "KorvoPatchManager.h"
#include "KorvoRemoteCommand.h"
#include "KorvoSettings.h"
#include "KorvoSynthEngine.h"
#include "ZuAbletonLink.h"
#include "ZuAudioManager.h"
#include "ZuChorder.h"
#include "ZuConnection.h"
#include "ZuConnectionManager.h"
#include "ZuFiles.h"
#include "framework/core/ZuHappensBefore.h"
#include "ZuHexagonView.h"
#include "ZuKeyboard.h"
#include "ZuKnobView.h"
#include "ZuMetronome.h"
#include "ZuMidiManager.h"
#include "ZuPatch.h"
#include "ZuPatchBank.h"
#include "ZuPatchBankFavorites.h"
#include "ZuUser.h"
#include "ZuUserManager.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QQmlEngine>
#include <QSet>
#include <QTcpSocket>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
KorvoController* g_instance = nullptr;

const char kOrganization[] = "Velmora";
const char kApplication[] = "Korvo";
const char kDefaultPatchName[] = "Default";
// The default patch's volume. At the engine's full volume eight voices,
// which the pre-gain's saturation brings up to full scale, leave no room
// for the delay, reverb and chorus that add to them (up to three times as
// loud). Here it sits with the factory library's quieter held sounds.
constexpr float kDefaultPatchVolume = 0.65f;
const char kRestoreBank[] = "Factory";

constexpr int kNoteOn = 144;
constexpr int kNoteOff = 128;

// The types QML needs before the root document loads, whoever builds the
// controller (the entry or a QML document).
void registerControllerQmlTypes()
{
    const char* uri = "Velmora";
    qmlRegisterType<ZuKnobView>(uri, 1, 0, "KnobView");
    qmlRegisterType<ZuHexagonView>(uri, 1, 0, "HexagonView");
    qmlRegisterType<ZuConnection>(uri, 1, 0, "Connection");
    qmlRegisterType<ZuAbletonLink>(uri, 1, 0, "AbletonLink");
    qmlRegisterType<ZuAudioManager>(uri, 1, 0, "AudioManager");
    qmlRegisterType<ZuAudioHost>(uri, 1, 0, "AudioHost");
    qmlRegisterType<ZuMetronome>(uri, 1, 0, "ZuMetronome");
}

QString aboutText()
{
    const QString version = QStringLiteral("%1.%2.%3").arg(2).arg(3).arg(0);
    return QStringLiteral("Version %1").arg(version) + QStringLiteral("\n\n")
        + QStringLiteral("Korvo is an eight-voice polyphonic synthesizer. "
                         "All rights reserved by Velmora.\n\n"
                         "Built with Qt, RtAudio and RtMidi, each under its own licence.");
}

QString peerAddress(const ZuConnection* connection)
{
    if (!connection->address().isEmpty())
        return connection->address();
    if (QTcpSocket* socket = connection->socket())
        return socket->peerAddress().toString();
    return QString();
}
}

KorvoController::KorvoController(QObject* parent, int hostType, bool startHeld)
    : ZuController(parent, hostType, kOrganization, kApplication, startHeld)
{
    g_instance = this;
    registerControllerQmlTypes();
    m_about = aboutText();

    auto* settings = new KorvoSettings(this, kOrganization, kApplication);
    m_settings = settings;
    if (!settings->damageReport().isEmpty())
        emit alert(settings->damageReport());

    connect(m_connectionManager, &ZuConnectionManager::activeConnectionChanged, this,
            &KorvoController::setActiveConnection);
    connect(m_connectionManager, &ZuConnectionManager::incomingMasterConnection, this,
            &KorvoController::incomingMasterConnection);

    m_engine = new KorvoSynthEngine(this);
    m_engine->setSampleRate(SampleRate);
    m_engine->setVoices(settings->voices());
    m_engine->setMpeEnabled(settings->mpeEnabled());
    m_engine->setMpePitchBendRange(settings->mpePitchBendRange());
    m_kernel = m_engine;
    connect(m_engine, &ZuAudioKernel::patchModified, this, &ZuControllerBase::updateHostDisplay);
    connect(m_kernel, &ZuAudioKernel::parameterChanged, this, &KorvoController::parameterChanged);

    m_midiManager->setInChannel(settings->midiInChannel());
    m_midiManager->setOutChannel(settings->midiOutChannel());
    m_midiManager->setMidiCallback(
        [](void* userData, int status, int data1, int data2, int sampleOffset) {
            static_cast<ZuAudioKernel*>(userData)->processMidiMessage(status, data1, data2,
                                                                      sampleOffset);
        },
        m_engine);
    m_midiManager->setTimedMidiCallback(
        [](void* userData, int status, int data1, int data2, uint64_t arrival, int source) {
            static_cast<ZuAudioKernel*>(userData)->processMidiMessageAt(status, data1, data2, arrival, source);
        });

    m_engine->keyboard()->setNoteCallback(&KorvoController::noteCallback, this);
    m_engine->chorder()->setNoteCallback(&KorvoController::noteCallback, this);
    connect(m_engine->chorder(), &ZuChorder::alert, this, &ZuController::alert);

    m_patchManager = new KorvoPatchManager(this);
    m_patchManager->setCloudSyncEnabled(true);
    connect(m_patchManager, &ZuPatchManager::patchChanged, m_kernel, &ZuAudioKernel::setPatch);
    connect(m_userManager, &ZuUserManager::userChanged, m_patchManager,
            &ZuPatchManager::userChanged);

    // Emitted on the MIDI input thread: each change only notes the latest
    // value there, and one queued call applies what is waiting.
    connect(m_midiManager, &ZuMidiManager::bankChanged, this,
            [this](int bank) { queueMidiBank(bank); }, Qt::DirectConnection);
    connect(m_midiManager, &ZuMidiManager::programChanged, this,
            [this](int program) { queueMidiProgram(program); }, Qt::DirectConnection);

    buildDefaultPatch();
    m_engine->setMidiClockOut(settings->midiClockOut());
    // A switch of the setting reaches the engine at once, not at the next start.
    connect(settings, &KorvoSettings::midiClockOutChanged, this,
            [this, settings] {
                if (m_engine)
                    m_engine->setMidiClockOut(settings->midiClockOut());
            });
    configureAudio();

    if (m_audioManager->host()->type() == ZuAudioHost::Standalone)
        loadState();
    openDevicesUnlessHeld();
}

KorvoController::~KorvoController()
{
    if (m_audioManager->host()->type() == ZuAudioHost::Standalone)
        saveState();

    // The master and a waiting request belong to the controller.
    ZuConnection* master = m_masterConnection;
    m_masterConnection = nullptr;
    delete master;
    delete m_pending.data();
    m_pendingConnection = nullptr;

    m_midiManager->stop();
    m_audioManager->stop();
    m_audioManager->setNext(nullptr);

    // Nothing may reach the engine through the keyboard or the managers once
    // it is gone.
    m_engine->keyboard()->setNoteCallback(nullptr, nullptr);
    m_engine->chorder()->setNoteCallback(nullptr, nullptr);
    m_midiManager->setMidiCallback(nullptr, nullptr);
    delete m_engine;
    m_engine = nullptr;
    m_kernel = nullptr;

    if (g_instance == this)
        g_instance = nullptr;
}

KorvoController* KorvoController::instance()
{
    return g_instance;
}

KorvoSettings* KorvoController::korvoSettings() const
{
    return static_cast<KorvoSettings*>(m_settings);
}

KorvoSynthEngine* KorvoController::engine() const
{
    return m_engine;
}

void KorvoController::buildDefaultPatch()
{
    m_defaultPatch = new ZuPatch(m_patchManager, QString::fromLatin1(DefaultPatchId));
    m_defaultPatch->setName(kDefaultPatchName);
    // QMap walks its ids in ascending order.
    const auto parameters = m_kernel->parameters();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        const bool volume = it.key() == KorvoSynthEngine::MasterVolume;
        m_defaultPatch->setParameter(it.key(), volume ? kDefaultPatchVolume : float(it.value().defaultValue), true);
    }
    // No resource files: this only commits the state as the snapshot.
    m_defaultPatch->importResources(false);
    m_patchManager->setDefaultPatch(m_defaultPatch);
    m_patchManager->setPatch(m_defaultPatch);
}

void KorvoController::configureAudio()
{
    m_audioManager->setBufferSize(BufferSize);
    m_audioManager->setSampleRate(SampleRate);
    m_audioManager->setNext(m_engine);
}

// Each of these waits on a server (a JACK server answers every client that
// opens, and listing its devices opens several) or the network.
void KorvoController::openDevices()
{
    m_connectionManager->startListening(ServiceType);
    m_midiManager->start();
    m_audioManager->setCapabilities(Capabilities);
    m_audioManager->setOutputDevice(m_audioManager->defaultOutputDevice());
}

// ---- saved state ----------------------------------------------------------

void KorvoController::loadState()
{
    const QString path = dataFilePath(StateFileName);
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_stateFileBlocked = true;
        emit alert(tr("The program state %1 could not be read. It will not be saved until it is fixed.").arg(path));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    QJsonObject state;
    const bool wellFormed =
        error.error == QJsonParseError::NoError && document.isObject() && readState(document.object(), &state);
    if (!wellFormed) {
        // The selected patch and its unsaved edits may be in there: the file
        // is kept as it is, and the next save writes a new one.
        const QString aside = keepAside(path);
        if (aside.isEmpty()) {
            m_stateFileBlocked = true;
            emit alert(tr("The program state %1 could not be read. It will not be saved until it is fixed.")
                           .arg(path));
        } else {
            emit alert(tr("The program state %1 could not be read. It was kept as %2.").arg(path, aside));
        }
    }
    if (!state.isEmpty())
        setState(state);
}

bool KorvoController::readState(const QJsonObject& stored, QJsonObject* state)
{
    // Only members of the expected type are used; any other makes the file
    // one to keep.
    bool wellFormed = true;
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (it.key() == QLatin1String("selectedPatch")) {
            if (it.value().isObject() && ZuPatch::isWellFormedJson(it.value().toObject()))
                state->insert(it.key(), it.value());
            else
                wellFormed = false;
        } else if (it.key() == QLatin1String("modifiedPatches") && it.value().isArray()) {
            QJsonArray edited;
            for (const QJsonValue& patch : it.value().toArray()) {
                if (patch.isObject() && ZuPatch::isWellFormedJson(patch.toObject()))
                    edited.append(patch);
                else
                    wellFormed = false;
            }
            if (!edited.isEmpty())
                state->insert(it.key(), edited);
        } else if (it.key() == QLatin1String("modifiedPatches")) {
            wellFormed = false;
        }
    }
    return wellFormed;
}

void KorvoController::saveState()
{
    // Written whole through a temporary file: a failed or interrupted write
    // keeps the previous state instead of truncating it.
    const QString path = dataFilePath(StateFileName);
    if (m_stateFileBlocked) {
        qWarning().noquote() << "Not writing" << path << "over a file that could not be read";
        emit alert(tr("The program state was not saved: %1 could not be read and is left untouched.").arg(path));
        return;
    }
    QString error;
    if (!writeJsonFile(path, QJsonDocument(getState()), &error)) {
        qWarning().noquote() << "Cannot write" << path << error;
        emit alert(tr("The program state could not be saved to %1: %2").arg(path, error));
    }
}

QJsonObject KorvoController::getState()
{
    QJsonObject state;
    ZuPatch* current = m_patchManager->patch();
    if (current)
        state.insert(QStringLiteral("selectedPatch"), current->toJson());
    // The other patches left with unsaved edits keep them across a restart.
    QJsonArray edited;
    for (ZuPatchBank* bank : m_patchManager->banks()) {
        if (qobject_cast<ZuPatchBankFavorites*>(bank))
            continue;
        for (ZuPatch* patch : bank->patches())
            if (patch != current && patch->modified())
                edited.append(patch->toJson());
    }
    if (!edited.isEmpty())
        state.insert(QStringLiteral("modifiedPatches"), edited);
    return state;
}

void KorvoController::setState(QJsonObject data)
{
    const QJsonArray edited = data.value(QStringLiteral("modifiedPatches")).toArray();
    for (const QJsonValue& value : edited) {
        const QJsonObject stored = value.toObject();
        if (ZuPatch* held = findHeldPatch(stored.value(QStringLiteral("id")).toString()))
            restoreEdits(held, stored);
    }

    // Anything but a patch object keeps the default patch: an empty patch
    // would replace every sound setting with nothing, and one without a text
    // id would be stored under the id "".
    const QJsonValue selected = data.value(QStringLiteral("selectedPatch"));
    if (!selected.isObject() || !ZuPatch::isWellFormedJson(selected.toObject()))
        return;
    const QJsonObject stored = selected.toObject();
    if (ZuPatch* held = findHeldPatch(stored.value(QStringLiteral("id")).toString())) {
        selectHeldPatch(held, stored);
        emit updateHostDisplay();
        return;
    }
    ZuPatch* patch = ZuPatch::createFromJson(m_patchManager, stored, true);
    if (!patch)
        return;
    // The files it names were copied for it when it was restored last time;
    // copying them again at every start would only fill the folder.
    patch->setOwnsStoredResources(!resourcesShared(patch));
    m_patchManager->addPatchToBank(patch, kRestoreBank);
    m_patchManager->setPatch(patch);
    emit updateHostDisplay();
}

ZuPatch* KorvoController::findHeldPatch(const QString& id) const
{
    if (id.isEmpty())
        return nullptr;
    // The favourites only point at patches of the other banks.
    const QList<ZuPatchBank*> banks = m_patchManager->banks();
    for (ZuPatchBank* bank : banks) {
        if (qobject_cast<ZuPatchBankFavorites*>(bank))
            continue;
        if (ZuPatch* patch = bank->findPatch(id))
            return patch;
    }
    return nullptr;
}

void KorvoController::restoreEdits(ZuPatch* patch, const QJsonObject& stored)
{
    // A stored patch differs from the bank's version only by unsaved
    // edits: they come back as edits, so revert still finds the saved sound.
    // A bank file may leave out the ids that keep their default.
    const auto table = m_kernel->parameters();
    const QList<int> held = patch->parameterIds();
    const QJsonObject parameters = stored.value(QStringLiteral("parameters")).toObject();
    for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
        bool isId = false;
        const int id = it.key().toInt(&isId);
        if (!isId || !table.contains(id) || !it.value().isDouble())
            continue;
        const float value = float(it.value().toDouble());
        const float current =
            held.contains(id) ? patch->getParameter(id).toFloat() : float(table.value(id).defaultValue);
        if (value != current)
            patch->setParameter(id, value, true);
    }
    const QJsonValue tags = stored.value(QStringLiteral("tags"));
    if (tags.isArray())
        patch->setTags(tags.toVariant().toStringList());
}

void KorvoController::selectHeldPatch(ZuPatch* patch, const QJsonObject& stored)
{
    restoreEdits(patch, stored);

    // The browser opens on the bank that holds the patch.
    if (patch->bank() && patch->bank() != m_patchManager->bank())
        m_patchManager->setBank(patch->bank());
    if (patch == m_patchManager->patch())
        m_kernel->setPatch(patch);
    else
        m_patchManager->setPatch(patch);
}

bool KorvoController::resourcesShared(const ZuPatch* patch) const
{
    QSet<QString> uuids;
    const QJsonObject resources = patch->resources();
    for (auto it = resources.begin(); it != resources.end(); ++it)
        uuids.insert(it.value().toObject().value(QStringLiteral("uuid")).toString());
    for (ZuPatchBank* bank : m_patchManager->banks()) {
        for (ZuPatch* other : bank->patches()) {
            const QJsonObject used = other->resources();
            for (auto it = used.begin(); it != used.end(); ++it) {
                if (uuids.contains(it.value().toObject().value(QStringLiteral("uuid")).toString()))
                    return true;
            }
        }
    }
    return false;
}

// ---- remote control -------------------------------------------------------

QString KorvoController::remoteConnectionQuestion(ZuConnection* connection) const
{
    QString question = tr("A remote connection is being requested. Accept?");
    if (!connection)
        return question;
    const QString address = peerAddress(connection);
    question += QStringLiteral("\n\n") + connection->name();
    if (!address.isEmpty())
        question += QStringLiteral(" (%1)").arg(address);
    return question;
}

void KorvoController::incomingMasterConnection(ZuConnection* connection)
{
    if (!connection || connection == m_masterConnection)
        return;
    // One question at a time, about one peer: an older request still waiting
    // is closed, so an answer never lands on a connection it was not about.
    if (m_pending && m_pending != connection) {
        ZuConnection* superseded = m_pending;
        emit remoteConnectionWithdrawn(superseded);
        releaseConnection(superseded);
    }
    m_pending = connection;
    m_pendingConnection = connection;
    connect(connection, &ZuConnection::disconnected, this,
            &KorvoController::remoteConnectionDisconnected);
    emit allowRemoteConnection(connection);
}

void KorvoController::acceptRemoteConnection()
{
    acceptRemoteConnection(m_pending);
}

void KorvoController::acceptRemoteConnection(ZuConnection* connection)
{
    if (!connection || connection != m_pending)
        return;
    m_pending = nullptr;
    m_pendingConnection = nullptr;

    // The former master is let go: its commands stop here.
    releaseMaster();
    setMasterConnection(connection);
    connect(connection, &ZuConnection::incomingData, this,
            &KorvoController::handleMasterConnectionData, Qt::UniqueConnection);
    connect(connection, &ZuConnection::disconnected, this,
            &KorvoController::remoteConnectionDisconnected, Qt::UniqueConnection);
    m_activeConnection = nullptr;
}

void KorvoController::rejectRemoteConnection()
{
    rejectRemoteConnection(m_pending);
}

void KorvoController::rejectRemoteConnection(ZuConnection* connection)
{
    if (!connection || connection != m_pending)
        return;
    m_pending = nullptr;
    m_pendingConnection = nullptr;
    releaseConnection(connection);
}

void KorvoController::setActiveConnection(ZuConnection* connection)
{
    if (m_masterConnection && m_masterConnection != connection)
        releaseMaster();
    else if (m_masterConnection)
        setMasterConnection(nullptr);
    m_activeConnection = connection;
}

void KorvoController::remoteConnectionDisconnected()
{
    auto* connection = qobject_cast<ZuConnection*>(sender());
    if (!connection)
        return;
    if (connection == m_masterConnection) {
        releaseMaster();
    } else if (connection == m_pending) {
        m_pending = nullptr;
        m_pendingConnection = nullptr;
        emit remoteConnectionWithdrawn(connection);
        releaseConnection(connection);
    }
}

void KorvoController::releaseMaster()
{
    ZuConnection* master = m_masterConnection;
    if (!master)
        return;
    setMasterConnection(nullptr);
    releaseConnection(master);
}

void KorvoController::releaseConnection(ZuConnection* connection)
{
    disconnect(connection, nullptr, this, nullptr);
    connection->terminate();
    connection->deleteLater();
}

void KorvoController::handleMasterConnectionData(QJsonObject jsonObject)
{
    // Only the accepted master gives orders; a queued frame from a peer that
    // has been replaced meanwhile is dropped.
    if (!m_masterConnection || sender() != m_masterConnection)
        return;
    executeCommand(jsonObject);
}

void KorvoController::executeCommand(const QJsonObject& message)
{
    const KorvoRemoteCommand command = KorvoRemoteCommand::parse(message);
    switch (command.kind) {
    case KorvoRemoteCommand::SetParameter:
        m_kernel->setParameter(command.id, command.value.toVariant(), false);
        break;
    case KorvoRemoteCommand::NextPatch:
        m_patchManager->next();
        break;
    case KorvoRemoteCommand::PreviousPatch:
        m_patchManager->previous();
        break;
    case KorvoRemoteCommand::NoteOn:
        m_kernel->noteOnAt(command.note, command.velocity, m_midiManager->nextEventOffset(), true);
        break;
    case KorvoRemoteCommand::NoteOff:
        m_kernel->noteOffAt(-1, command.note, m_midiManager->nextEventOffset(), true);
        break;
    case KorvoRemoteCommand::None:
        break;
    }
}

void KorvoController::sendToActive(const QJsonObject& message)
{
    if (m_activeConnection)
        m_activeConnection->write(message, false);
}

void KorvoController::parameterChanged(int id, QVariant value, bool)
{
    if (!m_activeConnection)
        return;
    QJsonObject message;
    message.insert(QStringLiteral("command"), QStringLiteral("setParameter"));
    message.insert(QStringLiteral("id"), id);
    message.insert(QStringLiteral("value"), value.toDouble());
    sendToActive(message);
}

void KorvoController::noteCallback(void* userData, int status, int data1, int data2,
                                   int sampleOffset)
{
    auto* controller = static_cast<KorvoController*>(userData);
    if (!controller)
        return;
    if (controller->m_kernel)
        controller->m_kernel->processMidiMessage(status, data1, data2, sampleOffset);
    controller->m_midiManager->midiOutAllDevices(status, data1, data2);

    if (!controller->m_activeConnection || (status != kNoteOn && status != kNoteOff))
        return;
    QJsonObject message;
    message.insert(QStringLiteral("command"),
                   status == kNoteOn ? QStringLiteral("noteOn") : QStringLiteral("noteOff"));
    message.insert(QStringLiteral("note"), data1);
    if (status == kNoteOn)
        message.insert(QStringLiteral("velocity"), data2);
    controller->sendToActive(message);
}

// ---- MIDI bank and program ------------------------------------------------

void KorvoController::bankChanged(int bank)
{
    if (ZuPatchBank* found = m_patchManager->bankAt(bank))
        m_patchManager->setBank(found);
    emit updateHostDisplay();
}

void KorvoController::programChanged(int program)
{
    if (ZuPatch* patch = m_patchManager->patchAtRow(program))
        m_patchManager->setPatch(patch);
    emit updateHostDisplay();
}

void KorvoController::queueMidiBank(int bank)
{
    m_pendingBank.store(bank, std::memory_order_relaxed);
    m_bankAfterProgram.store(true, std::memory_order_relaxed);
    postMidiSelection();
}

void KorvoController::queueMidiProgram(int program)
{
    m_pendingProgram.store(program, std::memory_order_relaxed);
    m_bankAfterProgram.store(false, std::memory_order_relaxed);
    postMidiSelection();
}

void KorvoController::postMidiSelection()
{
    if (m_selectionQueued.exchange(true))
        return;
    ZuHappensBefore::postQueuedCall(this, "applyMidiSelection", &m_selectionQueued);
}

void KorvoController::applyMidiSelection()
{
    ZuHappensBefore::acquire(&m_selectionQueued);
    // Cleared first: a change that arrives from here on posts again.
    m_selectionQueued.store(false);
    const bool bankLast = m_bankAfterProgram.load(std::memory_order_relaxed);
    const int bank = m_pendingBank.exchange(kNoSelection);
    const int program = m_pendingProgram.exchange(kNoSelection);
    // A program change picks from the bank chosen before it, as MIDI orders
    // them (bank select, then program change).
    if (bank != kNoSelection && !(bankLast && program != kNoSelection))
        bankChanged(bank);
    if (program != kNoSelection)
        programChanged(program);
    if (bank != kNoSelection && bankLast && program != kNoSelection)
        bankChanged(bank);
}

// ---- the rest -------------------------------------------------------------

void KorvoController::setMidiClockOut(bool value)
{
    m_engine->setMidiClockOut(value);
}

void KorvoController::applicationStateChanged(Qt::ApplicationState state)
{
    ZuController::applicationStateChanged(state);
}

void KorvoController::setNotifications(bool)
{
}
