#pragma once

#include "ZuAudioHost.h"
#include "ZuConnection.h"
#include "ZuController.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <limits>

class KorvoSettings;
class KorvoSynthEngine;
class ZuPatch;

// The synthesizer's controller: creates the product settings, the engine and
// the patch library, wires them to the framework managers, selects the
// default patch, configures audio and keeps "state.json". At run time it
// executes the commands of the one remote controller accepted as master, or
// sends parameter changes and played notes to the one active connection,
// never both. GUI thread, except noteCallback (the caller's thread).
class KorvoController : public ZuController
{
    Q_OBJECT
    Q_PROPERTY(KorvoSettings* settings READ korvoSettings CONSTANT)

public:
    static constexpr const char* DefaultPatchId = "853a3804-2326-47e7-beb3-4d6e5309766e";
    static constexpr const char* StateFileName = "state.json";
    static constexpr const char* ServiceType = "_korvo._tcp.";
    static constexpr int Capabilities = 90;  // audio out, MIDI out, MIDI in, instrument
    static constexpr int BufferSize = 256;
    static constexpr int SampleRate = 44100;

    // startHeld: built with its start held, the controller opens its MIDI
    // ports, audio devices and remote-control service at the release.
    explicit KorvoController(QObject* parent = nullptr, int hostType = ZuAudioHost::Standalone,
                             bool startHeld = false);
    ~KorvoController() override;

    // The latest controller built in this process.
    static KorvoController* instance();

    KorvoSettings* korvoSettings() const;
    KorvoSynthEngine* engine() const;
    ZuPatch* defaultPatch() const { return m_defaultPatch; }
    ZuConnection* activeConnection() const { return m_activeConnection; }
    ZuConnection* pendingConnection() const { return m_pending; }

    // Keyboard and chorder notes: the synthesizer, every MIDI output and, for
    // note-on and note-off, the active connection. userData is the controller.
    static void noteCallback(void* userData, int status, int data1, int data2, int sampleOffset);

    void loadState();
    void saveState();

    // The question shown for a remote request, naming the peer.
    Q_INVOKABLE QString remoteConnectionQuestion(ZuConnection* connection) const;
    Q_INVOKABLE void setMidiClockOut(bool value);

signals:
    void allowRemoteConnection(ZuConnection* connection);
    // The request is gone without an answer (its peer left or another
    // request took its place): its question has nothing left to ask.
    void remoteConnectionWithdrawn(ZuConnection* connection);

public slots:
    // Both answer the request that is waiting. With a connection they apply
    // only when it is still the one waiting, so a dialog cannot answer for a
    // request it did not show.
    void acceptRemoteConnection();
    void acceptRemoteConnection(ZuConnection* connection);
    void rejectRemoteConnection();
    void rejectRemoteConnection(ZuConnection* connection);
    void incomingMasterConnection(ZuConnection* connection);
    void setActiveConnection(ZuConnection* connection);
    void remoteConnectionDisconnected();
    void handleMasterConnectionData(QJsonObject jsonObject);
    void parameterChanged(int id, QVariant value, bool ui);
    void bankChanged(int bank);
    void programChanged(int program);
    QJsonObject getState() override;
    void setState(QJsonObject data) override;
    void applicationStateChanged(Qt::ApplicationState state) override;
    void setNotifications(bool value) override;

private:
    // Bank and program changes from MIDI input (any thread): the latest of
    // each waits for one queued call, so that a burst selects one patch.
    void queueMidiBank(int bank);
    void queueMidiProgram(int program);
    void postMidiSelection();
    Q_INVOKABLE void applyMidiSelection();

    void buildDefaultPatch();
    void configureAudio();
    void openDevices() override;
    // The members of a stored state that have the expected types, into
    // *state; false when any member had another.
    static bool readState(const QJsonObject& stored, QJsonObject* state);
    // The patch of that id in a bank of its own (not the favourites), or null.
    ZuPatch* findHeldPatch(const QString& id) const;
    // Selects a patch restored from the saved state that a bank already
    // holds, with the stored values that differ applied as its edits.
    void selectHeldPatch(ZuPatch* patch, const QJsonObject& stored);
    void restoreEdits(ZuPatch* patch, const QJsonObject& stored);
    void executeCommand(const QJsonObject& message);
    // Stops listening to a master and closes it.
    void releaseMaster();
    void releaseConnection(ZuConnection* connection);
    void sendToActive(const QJsonObject& message);
    // Whether a patch of a bank names one of the patch's resource files.
    bool resourcesShared(const ZuPatch* patch) const;

    KorvoSynthEngine* m_engine = nullptr;
    ZuPatch* m_defaultPatch = nullptr;
    // state.json exists but could not be read or kept aside: never written over.
    bool m_stateFileBlocked = false;
    QPointer<ZuConnection> m_activeConnection;
    QPointer<ZuConnection> m_pending;
    static constexpr int kNoSelection = std::numeric_limits<int>::min();
    std::atomic<int> m_pendingBank{kNoSelection};
    std::atomic<int> m_pendingProgram{kNoSelection};
    // The bank change came after the program change that waits with it.
    std::atomic<bool> m_bankAfterProgram{false};
    std::atomic<bool> m_selectionQueued{false};
};
