#include "ZuMidiDevice.h"

#include "ZuConnection.h"
#include "ZuMidiBackend.h"
#include "ZuMidiManager.h"
#include "ZuMidiMessage.h"
#include "ZuSettings.h"
#include "framework/core/ZuHappensBefore.h"

#include <QDebug>
#include <QQmlEngine>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>

namespace M = ZuMidiMessage;

namespace {

// 0 stands for no input in particular.
std::atomic<int> g_nextSourceId{1};

void registerMidiDeviceType()
{
    static const bool registered = [] {
        qmlRegisterType<ZuMidiDevice>("Velmora", 1, 0, "MidiDevice");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

ZuMidiDevice::ZuMidiDevice(QObject* parent)
    : QObject(parent)
    , m_sourceId(g_nextSourceId.fetch_add(1))
{
    registerMidiDeviceType();
}

ZuMidiDevice::ZuMidiDevice(ZuMidiManager* manager, const QString& name, int type, int direction,
                           ZuConnection* connection, ZuMidiPort* port)
    : QObject(manager)
    , m_manager(manager)
    , m_name(name)
    , m_connection(connection)
    , m_port(port)
    , m_type(type)
    , m_direction(direction == Output ? Output : Input)
    , m_sourceId(g_nextSourceId.fetch_add(1))
{
    registerMidiDeviceType();
    if (m_connection)
        connect(m_connection, &ZuConnection::incomingData, this, &ZuMidiDevice::remoteMidiHandle);

    if (type == ZuMidiManager::RtMidi) {
        if (!m_port && m_manager && m_manager->backend())
            m_port = m_manager->backend()->createPort(m_direction);
        if (m_port && m_direction == Input) {
            m_port->setReceiver(&ZuMidiDevice::receive, this);
            m_port->setSourceLostReceiver(&ZuMidiDevice::sourceLost, this);
        }
    } else if (m_port) {
        // Only local ports have a library object.
        delete m_port;
        m_port = nullptr;
    }
}

ZuMidiDevice::~ZuMidiDevice()
{
    // The port goes first: closing it waits for a running input callback,
    // which still reads this device. Whatever was held went with retire():
    // the manager may be half gone by now.
    waitAndClose();
    delete m_port;
    m_port = nullptr;
}

QString ZuMidiDevice::name() const
{
    // The dispatcher reads the name on the input thread.
    if (!m_manager)
        return m_name;
    std::lock_guard<std::mutex> lock(m_manager->deviceMutex());
    return m_name;
}

void ZuMidiDevice::setName(const QString& name)
{
    if (m_manager) {
        std::lock_guard<std::mutex> lock(m_manager->deviceMutex());
        m_name = name;
    } else {
        m_name = name;
    }
    emit nameChanged();
}

void ZuMidiDevice::setType(int type)
{
    m_type.store(type, std::memory_order_relaxed);
}

void ZuMidiDevice::setActivity(bool activity)
{
    const bool wasLit = m_activity.exchange(activity, std::memory_order_relaxed);
    emit activityChanged();
    // The lamp's timer runs only while the lamp is lit. The manager lights it
    // from the input thread, so the start is queued to this object's thread.
    if (activity && !wasLit && m_manager)
        ZuHappensBefore::postQueuedCall(this, "watchActivity", &m_activity);
}

void ZuMidiDevice::setActive(bool active)
{
    if (active == this->active())
        return;
    m_active.store(active, std::memory_order_relaxed);

    // An input switched off ends the notes its player was holding.
    if (active)
        openPort();
    else if (m_direction == Input)
        retire();
    else
        closePort();

    if (m_manager) {
        if (ZuSettings* settings = m_manager->settings()) {
            const QString name = this->name();
            if (m_direction == Input)
                settings->setInputMidiDeviceActive(name, active);
            else
                settings->setOutputMidiDeviceActive(name, active);
        }
    }
    emit activeChanged();
}

void ZuMidiDevice::openPort(bool reportFailure)
{
    if (!m_port)
        return;
    const QString name = this->name();
    const int index = m_port->portNames().indexOf(name);
    QString error;
    const QString portName = m_direction == Input ? QStringLiteral("RtMidi Input") : QStringLiteral("RtMidi Output");
    if (!m_port->open(index, portName, &error) && reportFailure) {
        qDebug().noquote() << (m_direction == Input ? "Couldn't open input port" : "Couldn't open output port")
                           << name << error;
    }
}

void ZuMidiDevice::closePort()
{
    if (!m_port)
        return;
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_port->close();
}

bool ZuMidiDevice::reachesPort() const
{
    return !active() || !m_port || m_port->isConnected();
}

void ZuMidiDevice::reconnect()
{
    if (reachesPort())
        return;
    // The audio thread may be sending its clock through an output.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    openPort(false);
}

void ZuMidiDevice::waitAndClose()
{
    while (m_users.load(std::memory_order_acquire) > 0)
        QThread::yieldCurrentThread();
    closePort();
}

void ZuMidiDevice::retire()
{
    waitAndClose();
    releaseHeld();
}

void ZuMidiDevice::trackHeld(int status, int data1, int data2)
{
    if (!M::isChannelMessage(status) || !M::isDataByte(data1))
        return;
    const int channel = M::channelOf(status);
    const uint64_t bit = uint64_t(1) << (data1 & 63);
    std::lock_guard<std::mutex> lock(m_heldMutex);
    uint64_t& keys = m_held.keys[channel][data1 >> 6];
    switch (M::kindOf(status)) {
    case M::NoteOn:
    case M::NoteOff:
        if (M::isNoteOff(status, data2))
            keys &= ~bit;
        else
            keys |= bit;
        break;
    case M::ControlChange:
        if (data1 == M::SustainPedal) {
            if (data2 == M::kPedalDown)
                m_held.pedals |= uint16_t(1u << channel);
            else
                m_held.pedals &= uint16_t(~(1u << channel));
        } else if (data1 == M::ResetAllControllers) {
            m_held.pedals &= uint16_t(~(1u << channel));
        } else if (data1 == M::AllNotesOff || data1 == M::AllSoundOff) {
            // The instrument let go of every note: nothing is held any more.
            for (auto& channelKeys : m_held.keys)
                channelKeys[0] = channelKeys[1] = 0;
        }
        break;
    default:
        break;
    }
}

void ZuMidiDevice::releaseHeld()
{
    if (!m_manager)
        return;
    Held held;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        std::swap(held, m_held);
    }
    // The keys first, then the pedals: what the pedal kept goes with it.
    for (int channel = 0; channel < 16; ++channel) {
        for (int note = 0; note <= M::kMaxDataByte; ++note) {
            if (held.keys[channel][note >> 6] & (uint64_t(1) << (note & 63)))
                m_manager->releaseFrom(m_sourceId, M::NoteOff | channel, note, 0);
        }
    }
    for (int channel = 0; channel < 16; ++channel) {
        if (held.pedals & (1u << channel))
            m_manager->releaseFrom(m_sourceId, M::ControlChange | channel, M::SustainPedal, 0);
    }
}

void ZuMidiDevice::sourceLost(void* self)
{
    static_cast<ZuMidiDevice*>(self)->releaseHeld();
}

void ZuMidiDevice::send(int status, int data1, int data2)
{
    if (!m_port || m_direction != Output)
        return;
    // A data byte past 127 would read as a status byte at the receiver.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status),
                                    static_cast<unsigned char>(std::clamp(data1, 0, M::kMaxDataByte)),
                                    static_cast<unsigned char>(std::clamp(data2, 0, M::kMaxDataByte))};
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_port->send(bytes, sizeof bytes);
}

namespace {

// Data bytes that follow a status byte; -1 for system exclusive, which runs
// to its end byte.
int dataLength(int status)
{
    switch (status) {
    case M::SystemExclusive:
        return -1;
    case M::TimeCodeQuarterFrame:
    case M::SongSelect:
        return 1;
    case M::SongPosition:
        return 2;
    default:
        break;
    }
    if (M::isSystemMessage(status))
        return 0; // the undefined ones, tune request, the real-time messages
    switch (M::kindOf(status)) {
    case M::ProgramChange:
    case M::ChannelAfterTouch:
        return 1;
    default:
        return 2;
    }
}

} // namespace

void ZuMidiDevice::receive(void* self, double delta, uint64_t arrival, const unsigned char* bytes, size_t size)
{
    auto* device = static_cast<ZuMidiDevice*>(self);
    if (!device->m_manager || !bytes || size == 0)
        return;
    device->parse(bytes, size, float(delta), arrival);
}

void ZuMidiDevice::parse(const unsigned char* bytes, size_t size, float delta, uint64_t arrival)
{
    // The bytes are read as a MIDI stream: a status byte ends any message
    // still short of data, real-time bytes pass wherever they stand, and
    // data bytes without a status repeat the last channel status. So no
    // data byte above 127 ever reaches the dispatcher.
    const QString name = this->name();
    // A message the last packet cut short goes on in this one.
    int status = m_pendingStatus;
    int data[2] = {m_pendingData[0], m_pendingData[1]};
    int count = m_pendingCount;
    for (size_t i = 0; i < size; ++i) {
        const int byte = bytes[i];
        if (M::isRealTime(byte)) {
            m_manager->handleMidiInAt(name, byte, 0, 0, delta, arrival);
            continue;
        }
        if (M::isStatusByte(byte)) {
            if (status == M::SystemExclusive) {
                // System exclusive: the first two data bytes stand for it.
                m_manager->handleMidiInAt(name, M::SystemExclusive, data[0], data[1], delta, arrival);
            }
            status = byte == M::EndOfExclusive ? 0 : byte;
            m_runningStatus = M::isSystemMessage(byte) ? 0 : byte;
            data[0] = data[1] = 0;
            count = 0;
            if (status && dataLength(status) == 0) {
                m_manager->handleMidiInAt(name, status, 0, 0, delta, arrival);
                status = 0;
            }
            continue;
        }
        if (!status)
            continue; // a data byte that belongs to nothing
        const int length = dataLength(status);
        if (length < 0) {
            if (count < 2)
                data[count++] = byte;
            continue;
        }
        data[count++] = byte;
        if (count < length)
            continue;
        m_manager->handleMidiInAt(name, status, data[0], data[1], delta, arrival);
        data[0] = data[1] = 0;
        count = 0;
        status = m_runningStatus;
    }
    if (status == M::SystemExclusive) {
        m_manager->handleMidiInAt(name, M::SystemExclusive, data[0], data[1], delta, arrival);
        status = 0;
        count = 0;
    }
    m_pendingStatus = status;
    m_pendingData[0] = count > 0 ? data[0] : 0;
    m_pendingData[1] = count > 1 ? data[1] : 0;
    m_pendingCount = count;
}

void ZuMidiDevice::midiInCallbackHandle(uchar status, uchar data1, uchar data2, double timestamp)
{
    if (!m_manager)
        return;
    const unsigned char bytes[3] = {status, data1, data2};
    const int length = M::isStatusByte(status) ? std::clamp(dataLength(status), 0, 2) : 2;
    parse(bytes, size_t(1 + length), float(timestamp));
}

void ZuMidiDevice::remoteMidiHandle(const QJsonObject& obj)
{
    if (!m_manager)
        return;
    // Everything here comes from the network: only a sane tempo and proper
    // channel messages get through.
    if (obj.contains(QLatin1String("bpm"))) {
        const double bpm = obj.value(QLatin1String("bpm")).toDouble(0.0);
        if (bpm >= 20.0 && bpm <= 999.0)
            emit m_manager->midiTempoChanged(bpm);
        return;
    }
    const auto byteOf = [&obj](const char* key) {
        const QJsonValue value = obj.value(QLatin1String(key));
        if (!value.isDouble())
            return 0;
        const double v = value.toDouble();
        return v >= 0.0 && v <= 255.0 ? int(v) : -1;
    };
    const int status = byteOf("status");
    const int data1 = byteOf("data1");
    const int data2 = byteOf("data2");
    if (!M::isChannelMessage(status) || !M::isDataByte(data1) || !M::isDataByte(data2))
        return;
    const double delta = obj.value(QLatin1String("delta")).toDouble(0.0);
    m_manager->handleMidiIn(name(), status, data1, data2, float(delta));
}

void ZuMidiDevice::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_activityTimer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_activityTimer.stop();
    setActivity(false);
}

void ZuMidiDevice::watchActivity()
{
    ZuHappensBefore::acquire(&m_activity);
    if (activity() && !m_activityTimer.isActive())
        m_activityTimer.start(ActivityIntervalMs, Qt::CoarseTimer, this);
}
