#pragma once

#include "ZuMidiMessage.h"

#include <QBasicTimer>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <mutex>

class ZuAudioManager;
class ZuClock;
class ZuConnection;
class ZuController;
class ZuMidiBackend;
class ZuFrameNotifier;
class ZuMidiDevice;
class ZuSettings;

// The owner of the program's MIDI ports and the dispatcher every incoming
// message passes through: device and channel filters, MIDI clock in, the
// raw-message callback that plays the synthesizer, and signals for the
// interface. Lives on the GUI thread; handleMidiIn runs on the MIDI
// library's input threads and midiOut also on the audio thread (clock).
class ZuMidiManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<ZuMidiDevice> inputDevices READ inputDevicesList NOTIFY devicesChanged)
    Q_PROPERTY(QQmlListProperty<ZuMidiDevice> outputDevices READ outputDevicesList NOTIFY devicesChanged)
    Q_PROPERTY(QStringList inputDeviceSelectList READ inputDeviceSelectList NOTIFY devicesChanged)
    Q_PROPERTY(QStringList outputDeviceSelectList READ outputDeviceSelectList NOTIFY devicesChanged)
    Q_PROPERTY(int inChannel READ inChannel WRITE setInChannel NOTIFY inChannelChanged)
    Q_PROPERTY(int outChannel READ outChannel WRITE setOutChannel NOTIFY outChannelChanged)
    // The wheels as the interface shows them: told at most once a frame
    // (wheelsShown), where the signals below come with every message.
    Q_PROPERTY(float modWheel READ modWheel WRITE setModWheel NOTIFY wheelsShown)
    Q_PROPERTY(float pitchBend READ pitchBend WRITE setPitchBend NOTIFY wheelsShown)

public:
    enum ZuMidiDeviceType {
        RtMidi = 0,
        CoreMidi = 1,
        AndroidMidi = 2,
        RemoteMidi = 3,
        AudiobusMidi = 4,
        InternalMidi = 5
    };
    Q_ENUM(ZuMidiDeviceType)

    using MidiCallback = void (*)(void* userData, int status, int data1, int data2, int sampleOffset);
    using NoteOnCallback = void (*)(void* userData, int note, int velocity, int sampleOffset);
    using NoteOffCallback = void (*)(void* userData, int note, int sampleOffset);
    // A message from a local port with the monotonic time it arrived at and
    // the input it came from (ZuMidiDevice::sourceId).
    using TimedMidiCallback = void (*)(void* userData, int status, int data1, int data2, uint64_t arrival,
                                       int source);

    static constexpr int ScanIntervalMs = 1000;
    static constexpr int ClocksPerBeat = ZuMidiMessage::kClocksPerBeat;
    static constexpr double MinTempo = 20.0;
    static constexpr double MaxTempo = 999.0;
    // A clock later than this many clock periods (of the last beat, or of
    // the slowest tempo before the first beat) ends the measurement.
    static constexpr uint64_t ClockGapPeriods = 4;
    static constexpr uint64_t MinClockGapNs = 50000000u;

    explicit ZuMidiManager(QObject* parent = nullptr);
    ~ZuMidiManager() override;

    static ZuMidiManager* instance();

    void setMidiCallback(MidiCallback callback, void* userData);
    // Optional: while not hosted, takes in place of the raw callback every
    // message whose arrival time the port told. Shares its user data.
    void setTimedMidiCallback(TimedMidiCallback callback);
    // handleMidiIn for a message that arrived at `arrival` on the monotonic
    // clock (0: unknown). The local ports' entry.
    void handleMidiInAt(const QString& name, int status, int data1, int data2, float deltatime,
                        uint64_t arrival);
    // Optional note hooks; share the user data of setMidiCallback.
    void setNoteCallbacks(NoteOnCallback noteOn, NoteOffCallback noteOff);
    // A release an input that went sends for what its player still held:
    // to the synthesizer's entry only, behind that input's own messages,
    // past the channel mask that let the held notes in.
    void releaseFrom(int source, int status, int data1, int data2);

    void start();
    void stop();
    bool started() const { return m_started; }

    // Rolling sample offset for remote notes: 0, 1, ... up to the stream's
    // block size, then 0 again. GUI thread.
    int nextEventOffset();

    // Each holds the device mutex while it looks; the device stays valid on
    // the GUI thread until the next turn of the event loop.
    ZuMidiDevice* inputDeviceNamed(const QString& name) const;
    ZuMidiDevice* outputDeviceNamed(const QString& name) const;
    QList<ZuMidiDevice*> inputDeviceList() const;
    QList<ZuMidiDevice*> outputDeviceList() const;

    int inChannel() const { return m_inChannel.load(std::memory_order_relaxed); }
    void setInChannel(int mask);
    int outChannel() const { return m_outChannel.load(std::memory_order_relaxed); }
    void setOutChannel(int channel);
    float modWheel() const { return m_modWheel.load(std::memory_order_relaxed); }
    void setModWheel(float value);
    float pitchBend() const { return m_pitchBend.load(std::memory_order_relaxed); }
    void setPitchBend(float value);

    QStringList inputDeviceSelectList();
    QStringList outputDeviceSelectList();

    // What the manager reaches through its controller. Virtual so that tests
    // can hand in a store and an audio manager without a whole controller.
    virtual ZuSettings* settings() const;
    virtual ZuAudioManager* audioManager() const;

    // Where the ports come from; the RtMidi back end unless replaced. Not
    // owned; set before start.
    ZuMidiBackend* backend() const { return m_backend; }
    void setBackend(ZuMidiBackend* backend);
    // The back end every new manager takes, so that a test can replace it
    // before the controller that builds the manager scans. Null for RtMidi.
    static void setDefaultBackend(ZuMidiBackend* backend);
    // The time source of the MIDI clock tempo. Not owned.
    void setClock(ZuClock* clock);

    // std::mutex rather than QMutex: the thread sanitizer sees every hand-over.
    std::mutex& deviceMutex() const { return m_deviceMutex; }

public slots:
    void search();
    void handleMidiIn(const QString& name, int status, int data1, int data2, float deltatime);

    void midiOut(const QString& name, int status, int data1, int data2);
    void midiOut(const QString& name, int status, int data1) { midiOut(name, status, data1, 0); }
    void midiOut(const QString& name, int status) { midiOut(name, status, 0, 0); }
    void midiOutAllDevices(int status, int data1, int data2);
    void midiOutAllDevices(int status, int data1) { midiOutAllDevices(status, data1, 0); }
    void midiOutAllDevices(int status) { midiOutAllDevices(status, 0, 0); }

    void updateModWheel(float value);
    void updatePitchBend(float value);
    void panic();

    ZuMidiDevice* inputDeviceAt(int index);
    ZuMidiDevice* outputDeviceAt(int index);
    int indexOfMidiInputWithName(const QString& name);
    int indexOfMidiOutputWithName(const QString& name);

    void inputDeviceAdded(const QString& name, int type, ZuConnection* connection);
    void inputDeviceAdded(const QString& name, int type) { inputDeviceAdded(name, type, nullptr); }
    void outputDeviceAdded(const QString& name, int type, ZuConnection* connection);
    void outputDeviceAdded(const QString& name, int type) { outputDeviceAdded(name, type, nullptr); }
    void inputDeviceRemoved(const QString& name);
    void outputDeviceRemoved(const QString& name);
    void remoteMidiAdded(const QString& name, ZuConnection* connection);
    void remoteMidiRemoved(const QString& name);

    ZuController* controller() const { return m_controller; }

signals:
    void devicesChanged(QList<ZuMidiDevice*> inputDevices, QList<ZuMidiDevice*> outputDevices);
    void midiTempoChanged(double tempo);
    void midiIn(QString name, int status, int data1, int data2, float delta);
    void controlChange(int cc, int value);
    void bankChanged(int value);
    void programChanged(int value);
    void modWheelChanged(float value);
    void pitchBendChanged(float value);
    void wheelsShown();
    void afterTouch(float value);
    void polyphonicAfterTouch(int note, float value);
    void inChannelChanged();
    void outChannelChanged();
    void channelChanged();
    void indexOn(int index);
    void indexOff(int index);
    void inActivityChanged();
    void outActivityChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    // The GUI thread's end of scanSoon().
    void runQueuedScan();

private:
    bool isHosted() const;
    bool activeFlag(int direction, const QString& name) const;
    // One direction of the scan; true when the list changed.
    bool scan(int direction);
    // While started, the scan follows the back end's change notes where
    // every port list sends them, else it polls once per interval.
    void followChanges(bool follow);
    void pollUnlessNotified();
    // From any thread: one scan soon on the GUI thread, however many notes.
    void scanSoon();
    void deviceAdded(int direction, const QString& name, int type, ZuConnection* connection);
    void deviceRemoved(int direction, const QString& name);
    // Takes the named devices out of a list; the caller retires them.
    QList<ZuMidiDevice*> takeNamed(QList<ZuMidiDevice*>& list, const QString& name);
    static void retire(const QList<ZuMidiDevice*>& devices);
    void announceDevices();
    // Under the device mutex: the active input of that name, acquired.
    ZuMidiDevice* acquireActiveInput(const QString& name);
    // Counts a clock message; a tempo to report, or 0.
    // The receivers of a message, taken under the state mutex.
    struct Receivers
    {
        MidiCallback callback = nullptr;
        TimedMidiCallback timed = nullptr;
        NoteOnCallback noteOn = nullptr;
        NoteOffCallback noteOff = nullptr;
        void* userData = nullptr;
    };
    // handleMidiIn by kind of message.
    void handleRealTime(int status);
    void handleControlChange(int controller, int value, int offset, const Receivers& to);
    void handleNote(int status, int note, int velocity, int offset, const Receivers& to);

    double countClock();
    void restartClockMeasurement();
    // Controller 121: the wheels and the pedal back at rest.
    void resetControllers();
    void sendToDevice(ZuMidiDevice* device, int status, int data1, int data2);

    QList<ZuMidiDevice*>& list(int direction) { return direction == 0 ? m_inputDevices : m_outputDevices; }
    // Index of the device of that direction (0 in, 1 out) with that name, or -1.
    int indexOfNamed(int direction, const QString& name);
    QQmlListProperty<ZuMidiDevice> inputDevicesList();
    QQmlListProperty<ZuMidiDevice> outputDevicesList();
    static int countInputs(QQmlListProperty<ZuMidiDevice>* property);
    static ZuMidiDevice* inputAt(QQmlListProperty<ZuMidiDevice>* property, int index);
    static int countOutputs(QQmlListProperty<ZuMidiDevice>* property);
    static ZuMidiDevice* outputAt(QQmlListProperty<ZuMidiDevice>* property, int index);

    ZuController* m_controller = nullptr;
    QList<ZuMidiDevice*> m_inputDevices;
    QList<ZuMidiDevice*> m_outputDevices;
    QBasicTimer m_scanTimer;

    // Dispatcher state, shared by every input's callback thread.
    std::mutex m_stateMutex;
    QList<int> m_pedalHeldNotes;
    int m_clockCount = 0;
    bool m_clockWatchRunning = false;
    uint64_t m_clockWatchStart = 0;
    uint64_t m_lastClock = 0;
    // 20 BPM until a beat has been timed.
    uint64_t m_clockPeriodNs = 60000000000u / 20u / ClocksPerBeat;
    bool m_pedalDown = false;
    MidiCallback m_callback = nullptr;
    TimedMidiCallback m_timedCallback = nullptr;
    NoteOnCallback m_noteOnCallback = nullptr;
    NoteOffCallback m_noteOffCallback = nullptr;
    void* m_userData = nullptr;

    std::atomic<int> m_inChannel{0xFF};
    std::atomic<int> m_outChannel{0};
    int m_eventCounter = 0;
    bool m_started = false;
    bool m_followsChanges = false;
    // The latest scan left a ticked device that does not reach its port.
    bool m_unreached = false;
    std::atomic<bool> m_scanQueued{false};
    ZuFrameNotifier* m_wheelsNotifier = nullptr;
    std::atomic<float> m_modWheel{0.0f};
    std::atomic<float> m_pitchBend{0.0f};
    QStringList m_inputSelectList;
    QStringList m_outputSelectList;

    ZuMidiBackend* m_backend = nullptr;
    ZuClock* m_clock = nullptr;
    ZuClock* m_ownClock = nullptr;
    mutable std::mutex m_deviceMutex;
};

