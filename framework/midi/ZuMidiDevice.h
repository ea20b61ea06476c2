#pragma once

#include <QBasicTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

class ZuConnection;
class ZuMidiManager;
class ZuMidiPort;

// One MIDI input or output as the manager lists it: a local port of the MIDI
// library, or MIDI carried as JSON objects over a remote connection. Lives on
// the GUI thread; its input port calls the manager's dispatcher on the
// library's input thread.
class ZuMidiDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(int type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool activity READ activity WRITE setActivity NOTIFY activityChanged)
    Q_PROPERTY(int direction READ direction CONSTANT)

public:
    enum Direction { Input = 0, Output = 1 };
    Q_ENUM(Direction)

    static constexpr int ActivityIntervalMs = 50;

    // The QML form: no manager, no port, no timer.
    explicit ZuMidiDevice(QObject* parent = nullptr);
    // Takes ownership of port (may be null); an RtMidi device without one
    // asks the manager's back end for one.
    ZuMidiDevice(ZuMidiManager* manager, const QString& name, int type, int direction,
                 ZuConnection* connection = nullptr, ZuMidiPort* port = nullptr);
    ~ZuMidiDevice() override;

    QString name() const;
    void setName(const QString& name);
    int type() const { return m_type.load(std::memory_order_relaxed); }
    void setType(int type);
    bool active() const { return m_active.load(std::memory_order_relaxed); }
    void setActive(bool active);
    bool activity() const { return m_activity.load(std::memory_order_relaxed); }
    void setActivity(bool activity);
    int direction() const { return m_direction; }

    ZuMidiManager* manager() const { return m_manager; }
    ZuConnection* connection() const { return m_connection; }
    ZuMidiPort* port() const { return m_port; }

    // Closes the port once no other thread is inside send() or the
    // dispatcher with this device, then ends whatever its player still held;
    // the manager calls it after taking the device out of its lists.
    void retire();

    // Tells this input's messages from every other's; never 0 (unknown).
    int sourceId() const { return m_sourceId; }
    // Input thread, for each message the dispatcher played: keeps what the
    // player holds down (keys by channel, the pedal), so that an input that
    // goes can let it go.
    void trackHeld(int status, int data1, int data2);
    // Ends what the player held, as if every key and pedal came up: the
    // note-offs and pedal releases go through the manager, behind the
    // input's last messages. From the input thread or once the port is shut.
    void releaseHeld();

    // False while the device is active and its port does not reach the port
    // of its name (it went and came back, or did not take the connection).
    bool reachesPort() const;
    // Opens the port of an active device again where it does not reach its
    // port; a failure is reported only when the device was switched on.
    void reconnect();

    // Callers that found the device under the manager's device mutex hold it
    // through these while they use it outside the mutex.
    void acquire() { m_users.fetch_add(1, std::memory_order_acquire); }
    void release() { m_users.fetch_sub(1, std::memory_order_release); }

public slots:
    void send(int status, int data1, int data2);
    void midiInCallbackHandle(uchar status, uchar data1, uchar data2, double timestamp);
    void remoteMidiHandle(const QJsonObject& obj);

signals:
    void nameChanged();
    void typeChanged();
    void activityChanged();
    void activeChanged();

protected:
    void timerEvent(QTimerEvent* event) override;

private slots:
    void watchActivity();

private:
    // The manager compares names under its device mutex, which guards them.
    friend class ZuMidiManager;

    static void receive(void* self, double delta, uint64_t arrival, const unsigned char* bytes, size_t size);
    static void sourceLost(void* self);
    // What retire() and switching off share: no user left, the port shut.
    void waitAndClose();
    // One packet of the input port, on its input thread.
    void parse(const unsigned char* bytes, size_t size, float delta, uint64_t arrival = 0);
    void openPort(bool reportFailure = true);
    void closePort();

    ZuMidiManager* m_manager = nullptr;
    QString m_name;
    ZuConnection* m_connection = nullptr;
    ZuMidiPort* m_port = nullptr;
    std::atomic<int> m_type{0};
    int m_direction = Input;
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_active{false};
    std::atomic<int> m_users{0};
    const int m_sourceId;
    // What the player holds down: a bit per key of each channel, a bit per
    // channel whose pedal is down. Guarded: the input thread and the thread
    // that lets the device go both reach it.
    struct Held
    {
        uint64_t keys[16][2] = {};
        uint16_t pedals = 0;
    };
    std::mutex m_heldMutex;
    Held m_held;
    // The input thread's running status, kept from packet to packet, and
    // the message in progress where a packet ended.
    int m_runningStatus = 0;
    int m_pendingStatus = 0;
    int m_pendingData[2] = {0, 0};
    int m_pendingCount = 0;
    // The audio thread (clock) and the GUI thread (notes) may send at once.
    std::mutex m_sendMutex;
    QBasicTimer m_activityTimer;
};
