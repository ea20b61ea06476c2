#include "ZuMidiManager.h"

#include "framework/core/ZuHappensBefore.h"

#include "ZuAudioHost.h"
#include "ZuAudioManager.h"
#include "ZuClock.h"
#include "ZuConnection.h"
#include "ZuController.h"
#include "ZuFrameNotifier.h"
#include "ZuMidiBackend.h"
#include "ZuMidiDevice.h"
#include "ZuMidiMessage.h"
#include "ZuSettings.h"

#include <QJsonObject>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

namespace {

std::atomic<ZuMidiManager*> g_instance{nullptr};
ZuMidiBackend* g_defaultBackend = nullptr;

namespace M = ZuMidiMessage;

// The largest sample offset a sender may ask for; keeps the float to int
// conversion defined for any delta.
constexpr float kMaxOffset = 1 << 20;

int dataByte(int value)
{
    return std::clamp(value, 0, M::kMaxDataByte);
}

float finiteIn(float value, float low, float high)
{
    if (!std::isfinite(value))
        return 0.0f;
    return std::clamp(value, low, high);
}

} // namespace

ZuMidiManager::ZuMidiManager(QObject* parent)
    : QObject(parent)
    , m_controller(qobject_cast<ZuController*>(parent))
    , m_backend(g_defaultBackend ? g_defaultBackend : ZuMidiBackend::rtMidi())
{
    qRegisterMetaType<ZuMidiManager*>("ZuMidiManager*");
    qRegisterMetaType<ZuMidiDevice*>("MidiDevice*");
    qRegisterMetaType<ZuMidiDevice*>();
    qRegisterMetaType<QList<ZuMidiDevice*>>();
    g_instance.store(this);
    m_ownClock = new ZuClock(this);
    m_clock = m_ownClock;
    m_wheelsNotifier = new ZuFrameNotifier(this);
    connect(m_wheelsNotifier, &ZuFrameNotifier::due, this, &ZuMidiManager::wheelsShown);
}

ZuMidiManager::~ZuMidiManager()
{
    if (m_started && !isHosted())
        stop();
    followChanges(false);
    ZuMidiManager* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

ZuMidiManager* ZuMidiManager::instance()
{
    return g_instance.load();
}

ZuSettings* ZuMidiManager::settings() const
{
    return m_controller ? m_controller->settings() : nullptr;
}

ZuAudioManager* ZuMidiManager::audioManager() const
{
    return m_controller ? m_controller->audioManager() : nullptr;
}

void ZuMidiManager::setBackend(ZuMidiBackend* backend)
{
    const bool follow = m_followsChanges;
    followChanges(false);
    m_backend = backend;
    followChanges(follow);
}

void ZuMidiManager::setDefaultBackend(ZuMidiBackend* backend)
{
    g_defaultBackend = backend;
}

void ZuMidiManager::setClock(ZuClock* clock)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_clock = clock ? clock : m_ownClock;
    m_clockWatchRunning = false;
    m_clockCount = 0;
}

void ZuMidiManager::setMidiCallback(MidiCallback callback, void* userData)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_callback = callback;
    m_userData = userData;
}

void ZuMidiManager::setTimedMidiCallback(TimedMidiCallback callback)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_timedCallback = callback;
}

void ZuMidiManager::setNoteCallbacks(NoteOnCallback noteOn, NoteOffCallback noteOff)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_noteOnCallback = noteOn;
    m_noteOffCallback = noteOff;
}

bool ZuMidiManager::isHosted() const
{
    ZuAudioManager* audio = audioManager();
    return audio && audio->host() && audio->host()->type() == ZuAudioHost::Hosted;
}

// ---- lifecycle ----------------------------------------------------------

void ZuMidiManager::start()
{
    if (m_started || (m_controller && isHosted()))
        return;
    m_started = true;
    followChanges(true);
    search();
}

void ZuMidiManager::stop()
{
    if (!m_started || isHosted())
        return;
    followChanges(false);
    m_scanTimer.stop();
    QList<ZuMidiDevice*> devices;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        devices = m_inputDevices + m_outputDevices;
        m_inputDevices.clear();
        m_outputDevices.clear();
    }
    retire(devices);
    m_started = false;
}

void ZuMidiManager::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_scanTimer.timerId())
        search();
    else
        QObject::timerEvent(event);
}

// ---- port scan ----------------------------------------------------------

bool ZuMidiManager::activeFlag(int direction, const QString& name) const
{
    ZuSettings* store = settings();
    if (!store)
        return true;
    return direction == ZuMidiDevice::Input ? store->isInputMidiDeviceActive(name)
                                            : store->isOutputMidiDeviceActive(name);
}

bool ZuMidiManager::scan(int direction)
{
    QStringList found = m_backend ? m_backend->portNames(direction) : QStringList();

    QList<ZuMidiDevice*> dropped;
    QList<ZuMidiDevice*> kept;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        QList<ZuMidiDevice*>& devices = list(direction);
        for (auto it = devices.begin(); it != devices.end();) {
            ZuMidiDevice* device = *it;
            const int at = found.indexOf(device->m_name);
            if (at < 0 && device->type() == RtMidi) {
                dropped.append(device);
                it = devices.erase(it);
                continue;
            }
            if (at >= 0) {
                found.removeAt(at);
                if (device->type() == RtMidi)
                    kept.append(device);
            }
            ++it;
        }
    }
    retire(dropped);

    // A port that went and came back under its name between two scans is
    // listed as before but no longer reached: a ticked device connects
    // again, and the scan looks again while one does not reach its port.
    for (ZuMidiDevice* device : qAsConst(kept)) {
        device->reconnect();
        m_unreached = m_unreached || !device->reachesPort();
    }

    // Opening a port can take a while; the device joins the list only when
    // it is ready, so the mutex is held for the append alone.
    for (const QString& name : qAsConst(found)) {
        auto* device = new ZuMidiDevice(this, name, RtMidi, direction);
        device->setActive(activeFlag(direction, name));
        m_unreached = m_unreached || !device->reachesPort();
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        list(direction).append(device);
    }
    return !dropped.isEmpty() || !found.isEmpty();
}

void ZuMidiManager::search()
{
    m_scanQueued.store(false);
    m_unreached = false;
    const bool outputsChanged = scan(ZuMidiDevice::Output);
    const bool inputsChanged = scan(ZuMidiDevice::Input);
    if (outputsChanged || inputsChanged)
        announceDevices();
    pollUnlessNotified();
}

void ZuMidiManager::followChanges(bool follow)
{
    if (!m_backend || follow == m_followsChanges)
        return;
    m_followsChanges = follow;
    if (follow)
        m_backend->setChangeHandler([this] { scanSoon(); });
    else
        m_backend->setChangeHandler({});
}

void ZuMidiManager::pollUnlessNotified()
{
    // A server that goes away says so: the scan after it polls again. A
    // source that is listed and not reached may take its connection later
    // without a word (its client was not yet active).
    if (!m_started || (m_backend && m_backend->notifiesChanges() && !m_unreached))
        m_scanTimer.stop();
    else if (!m_scanTimer.isActive())
        m_scanTimer.start(ScanIntervalMs, this);
}

void ZuMidiManager::scanSoon()
{
    if (m_scanQueued.exchange(true))
        return;
    ZuHappensBefore::postQueuedCall(this, "runQueuedScan", &m_scanQueued);
}

void ZuMidiManager::runQueuedScan()
{
    ZuHappensBefore::acquire(&m_scanQueued);
    if (m_started)
        search();
}

void ZuMidiManager::retire(const QList<ZuMidiDevice*>& devices)
{
    for (ZuMidiDevice* device : devices) {
        device->retire();
        device->deleteLater();
    }
}

void ZuMidiManager::announceDevices()
{
    emit devicesChanged(inputDeviceList(), outputDeviceList());
}

// ---- list maintenance ---------------------------------------------------

QList<ZuMidiDevice*> ZuMidiManager::takeNamed(QList<ZuMidiDevice*>& devices, const QString& name)
{
    QList<ZuMidiDevice*> taken;
    for (auto it = devices.begin(); it != devices.end();) {
        if ((*it)->m_name == name) {
            taken.append(*it);
            it = devices.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void ZuMidiManager::deviceAdded(int direction, const QString& name, int type, ZuConnection* connection)
{
    QList<ZuMidiDevice*> replaced;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        replaced = takeNamed(list(direction), name);
    }
    // The replaced devices are no longer listed; they stay children of the
    // manager until it goes, but their ports close now.
    for (ZuMidiDevice* device : qAsConst(replaced))
        device->retire();

    auto* device = new ZuMidiDevice(this, name, type, direction, connection);
    device->setActive(activeFlag(direction, name));
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        list(direction).append(device);
    }
    announceDevices();
}

void ZuMidiManager::deviceRemoved(int direction, const QString& name)
{
    QList<ZuMidiDevice*> removed;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        removed = takeNamed(list(direction), name);
    }
    retire(removed);
    announceDevices();
}

void ZuMidiManager::inputDeviceAdded(const QString& name, int type, ZuConnection* connection)
{
    deviceAdded(ZuMidiDevice::Input, name, type, connection);
}

void ZuMidiManager::outputDeviceAdded(const QString& name, int type, ZuConnection* connection)
{
    deviceAdded(ZuMidiDevice::Output, name, type, connection);
}

void ZuMidiManager::inputDeviceRemoved(const QString& name)
{
    deviceRemoved(ZuMidiDevice::Input, name);
}

void ZuMidiManager::outputDeviceRemoved(const QString& name)
{
    deviceRemoved(ZuMidiDevice::Output, name);
}

void ZuMidiManager::remoteMidiAdded(const QString& name, ZuConnection* connection)
{
    QList<ZuMidiDevice*> replaced;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        replaced = takeNamed(m_inputDevices, name) + takeNamed(m_outputDevices, name);
    }
    for (ZuMidiDevice* device : qAsConst(replaced))
        device->retire();

    // Remote devices start inactive; the user switches them on.
    auto* input = new ZuMidiDevice(this, name, RemoteMidi, ZuMidiDevice::Input, connection);
    auto* output = new ZuMidiDevice(this, name, RemoteMidi, ZuMidiDevice::Output, connection);
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        m_inputDevices.append(input);
        m_outputDevices.append(output);
    }
    announceDevices();
}

void ZuMidiManager::remoteMidiRemoved(const QString& name)
{
    QList<ZuMidiDevice*> removed;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        removed = takeNamed(m_inputDevices, name) + takeNamed(m_outputDevices, name);
    }
    retire(removed);
    announceDevices();
}

// ---- lookups ------------------------------------------------------------

ZuMidiDevice* ZuMidiManager::inputDeviceNamed(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    for (ZuMidiDevice* device : m_inputDevices) {
        if (device->m_name == name)
            return device;
    }
    return nullptr;
}

ZuMidiDevice* ZuMidiManager::outputDeviceNamed(const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    for (ZuMidiDevice* device : m_outputDevices) {
        if (device->m_name == name)
            return device;
    }
    return nullptr;
}

QList<ZuMidiDevice*> ZuMidiManager::inputDeviceList() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_inputDevices;
}

QList<ZuMidiDevice*> ZuMidiManager::outputDeviceList() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_outputDevices;
}

ZuMidiDevice* ZuMidiManager::inputDeviceAt(int index)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return index >= 0 && index < m_inputDevices.size() ? m_inputDevices.at(index) : nullptr;
}

ZuMidiDevice* ZuMidiManager::outputDeviceAt(int index)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return index >= 0 && index < m_outputDevices.size() ? m_outputDevices.at(index) : nullptr;
}

int ZuMidiManager::indexOfMidiInputWithName(const QString& name)
{
    return indexOfNamed(0, name);
}

int ZuMidiManager::indexOfMidiOutputWithName(const QString& name)
{
    return indexOfNamed(1, name);
}

int ZuMidiManager::indexOfNamed(int direction, const QString& name)
{
    if (name.isEmpty())
        return -1;
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    const QList<ZuMidiDevice*>& devices = list(direction);
    for (int i = 0; i < devices.size(); ++i) {
        if (devices.at(i)->m_name == name)
            return i;
    }
    return -1;
}

QStringList ZuMidiManager::inputDeviceSelectList()
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_inputSelectList = QStringList{QStringLiteral("None")};
    for (ZuMidiDevice* device : qAsConst(m_inputDevices))
        m_inputSelectList.append(device->m_name);
    return m_inputSelectList;
}

QStringList ZuMidiManager::outputDeviceSelectList()
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_outputSelectList = QStringList{QStringLiteral("None")};
    for (ZuMidiDevice* device : qAsConst(m_outputDevices))
        m_outputSelectList.append(device->m_name);
    return m_outputSelectList;
}

QQmlListProperty<ZuMidiDevice> ZuMidiManager::inputDevicesList()
{
    return QQmlListProperty<ZuMidiDevice>(this, nullptr, &ZuMidiManager::countInputs, &ZuMidiManager::inputAt);
}

QQmlListProperty<ZuMidiDevice> ZuMidiManager::outputDevicesList()
{
    return QQmlListProperty<ZuMidiDevice>(this, nullptr, &ZuMidiManager::countOutputs, &ZuMidiManager::outputAt);
}

int ZuMidiManager::countInputs(QQmlListProperty<ZuMidiDevice>* property)
{
    return static_cast<ZuMidiManager*>(property->object)->inputDeviceList().size();
}

ZuMidiDevice* ZuMidiManager::inputAt(QQmlListProperty<ZuMidiDevice>* property, int index)
{
    return static_cast<ZuMidiManager*>(property->object)->inputDeviceAt(index);
}

int ZuMidiManager::countOutputs(QQmlListProperty<ZuMidiDevice>* property)
{
    return static_cast<ZuMidiManager*>(property->object)->outputDeviceList().size();
}

ZuMidiDevice* ZuMidiManager::outputAt(QQmlListProperty<ZuMidiDevice>* property, int index)
{
    return static_cast<ZuMidiManager*>(property->object)->outputDeviceAt(index);
}

// ---- properties ---------------------------------------------------------

void ZuMidiManager::setInChannel(int mask)
{
    m_inChannel.store(mask, std::memory_order_relaxed);
    emit inChannelChanged();
}

void ZuMidiManager::setOutChannel(int channel)
{
    m_outChannel.store(channel, std::memory_order_relaxed);
    emit outChannelChanged();
}

void ZuMidiManager::setModWheel(float value)
{
    m_modWheel.store(value, std::memory_order_relaxed);
    emit modWheelChanged(value);
    m_wheelsNotifier->changed();
}

void ZuMidiManager::setPitchBend(float value)
{
    m_pitchBend.store(value, std::memory_order_relaxed);
    emit pitchBendChanged(value);
    m_wheelsNotifier->changed();
}

// ---- input --------------------------------------------------------------

ZuMidiDevice* ZuMidiManager::acquireActiveInput(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    for (ZuMidiDevice* device : qAsConst(m_inputDevices)) {
        if (device->m_name == name) {
            if (!device->active())
                return nullptr;
            device->acquire();
            return device;
        }
    }
    return nullptr;
}

double ZuMidiManager::countClock()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const uint64_t now = m_clock->now();
    // A sender that paused (stopped mid-beat, or lost its cable) starts a new
    // beat; timing across the pause would report a tempo nobody played.
    const uint64_t gap = std::max<uint64_t>(ClockGapPeriods * m_clockPeriodNs, MinClockGapNs);
    if (m_clockWatchRunning && now - m_lastClock > gap)
        m_clockWatchRunning = false;
    m_lastClock = now;
    // The first clock of a stream is where the first beat is timed from.
    if (!m_clockWatchRunning) {
        m_clockWatchRunning = true;
        m_clockWatchStart = now;
        m_clockCount = 0;
        return 0.0;
    }
    if (++m_clockCount < ClocksPerBeat)
        return 0.0;
    m_clockCount = 0;
    const uint64_t elapsed = now - m_clockWatchStart;
    const uint64_t ms = elapsed / 1000000u;
    m_clockWatchStart = now;
    m_clockPeriodNs = elapsed / ClocksPerBeat;
    if (ms == 0)
        return 0.0;
    const float tempo = 1000.0f / float(ms) * 60.0f;
    return std::clamp(double(tempo), MinTempo, MaxTempo);
}

void ZuMidiManager::restartClockMeasurement()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_clockWatchRunning = false;
    m_clockCount = 0;
}

void ZuMidiManager::handleMidiIn(const QString& name, int status, int data1, int data2, float deltatime)
{
    handleMidiInAt(name, status, data1, data2, deltatime, 0);
}

void ZuMidiManager::handleMidiInAt(const QString& name, int status, int data1, int data2, float deltatime,
                                   uint64_t arrival)
{
    int offset = 0;
    const bool hosted = isHosted();
    if (hosted)
        offset = int(finiteIn(deltatime, 0.0f, kMaxOffset));

    emit midiIn(name, status, data1, data2, float(offset));

    // The sending device stays in use until the message is through, so that
    // letting it go waits for what it is playing.
    struct InUse
    {
        ZuMidiDevice* device = nullptr;
        ~InUse()
        {
            if (device)
                device->release();
        }
    } from;
    if (name != QLatin1String("IAA")) {
        from.device = acquireActiveInput(name);
        if (!from.device)
            return;
        from.device->setActivity(true);
    }

    handleRealTime(status);

    if (!(inChannel() & (1 << M::channelOf(status))))
        return;

    Receivers to;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        to = {m_callback, m_timedCallback, m_noteOnCallback, m_noteOffCallback, m_userData};
    }

    // Standalone, a message that tells when it arrived goes to the timed
    // entry, which plays it a constant time later; a host gives its own
    // offsets.
    const int source = from.device ? from.device->sourceId() : 0;
    bool played = true;
    if (to.timed && to.userData && arrival != 0 && !hosted)
        to.timed(to.userData, status, data1, data2, arrival, source);
    else if (to.callback && to.userData)
        to.callback(to.userData, status, data1, data2, offset);
    else
        played = false;
    if (played && from.device)
        from.device->trackHeld(status, data1, data2);

    switch (M::kindOf(status)) {
    case M::ControlChange:
        handleControlChange(data1, data2, offset, to);
        break;
    case M::ProgramChange:
        emit programChanged(data1);
        break;
    case M::NoteOn:
    case M::NoteOff:
        handleNote(status, data1, data2, offset, to);
        break;
    case M::PitchBend: {
        const float value = M::pitchBendOf(data1, data2);
        m_pitchBend.store(value, std::memory_order_relaxed);
        emit pitchBendChanged(value);
        m_wheelsNotifier->changed();
        break;
    }
    case M::ChannelAfterTouch:
        emit afterTouch(M::unit(data1));
        break;
    case M::PolyphonicAfterTouch:
        emit polyphonicAfterTouch(data1, M::unit(data2));
        break;
    default:
        break;
    }
}

void ZuMidiManager::releaseFrom(int source, int status, int data1, int data2)
{
    Receivers to;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        to = {m_callback, m_timedCallback, m_noteOnCallback, m_noteOffCallback, m_userData};
    }
    if (!to.userData)
        return;
    // Through the timed entry where there is one, so that the release plays
    // after whatever of the input's it still holds back.
    if (to.timed && !isHosted())
        to.timed(to.userData, status, data1, data2, ZuClock::monotonicNow(), source);
    else if (to.callback)
        to.callback(to.userData, status, data1, data2, 0);
}

void ZuMidiManager::handleRealTime(int status)
{
    if (status == M::TimingClock) {
        const double tempo = countClock();
        if (tempo > 0.0)
            emit midiTempoChanged(tempo);
    } else if (status == M::Start || status == M::Continue || status == M::Stop) {
        // The next clock begins a new beat.
        restartClockMeasurement();
    }
}

void ZuMidiManager::handleControlChange(int controller, int value, int offset, const Receivers& to)
{
    if (controller == M::ResetAllControllers) {
        resetControllers();
    } else if (controller == M::BankSelect) {
        emit bankChanged(value);
    } else if (controller == M::ModWheel) {
        const float wheel = M::unit(value);
        m_modWheel.store(wheel, std::memory_order_relaxed);
        emit modWheelChanged(wheel);
        m_wheelsNotifier->changed();
    } else if (controller == M::SustainPedal) {
        const bool down = value == M::kPedalDown;
        QList<int> released;
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (down != m_pedalDown) {
                m_pedalDown = down;
                if (!down)
                    released.swap(m_pedalHeldNotes);
            }
        }
        if (to.noteOff && to.userData) {
            for (int note : qAsConst(released))
                to.noteOff(to.userData, note, offset);
        }
    }
    emit controlChange(controller, value);
}

void ZuMidiManager::handleNote(int status, int note, int velocity, int offset, const Receivers& to)
{
    if (!M::isNoteOff(status, velocity)) {
        if (to.noteOn && to.userData)
            to.noteOn(to.userData, note, velocity, offset);
        return;
    }
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_pedalDown) {
            // Each note once: a stream of note-offs under a held pedal must
            // not grow the list without end.
            if (!m_pedalHeldNotes.contains(note))
                m_pedalHeldNotes.append(note);
            held = true;
        }
    }
    if (!held && to.noteOff && to.userData)
        to.noteOff(to.userData, note, offset);
}

void ZuMidiManager::resetControllers()
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_pedalDown = false;
        m_pedalHeldNotes.clear();
    }
    m_modWheel.store(0.0f, std::memory_order_relaxed);
    m_pitchBend.store(0.0f, std::memory_order_relaxed);
    emit modWheelChanged(0.0f);
    emit pitchBendChanged(0.0f);
    m_wheelsNotifier->changed();
}

// ---- output -------------------------------------------------------------

void ZuMidiManager::sendToDevice(ZuMidiDevice* device, int status, int data1, int data2)
{
    // Whatever the caller computed, a data byte stays a data byte.
    data1 = dataByte(data1);
    data2 = dataByte(data2);
    switch (device->type()) {
    case RtMidi:
        device->send(status, data1, data2);
        break;
    case RemoteMidi:
        // A connection lives on the GUI thread; clock from the audio thread
        // does not go out over the network.
        if (device->connection() && device->connection()->thread() == QThread::currentThread()) {
            QJsonObject message;
            message.insert(QStringLiteral("recipient"), QStringLiteral("ubridge"));
            message.insert(QStringLiteral("operation"), QStringLiteral("midi_out"));
            message.insert(QStringLiteral("status"), status);
            message.insert(QStringLiteral("data1"), data1);
            message.insert(QStringLiteral("data2"), data2);
            device->connection()->write(message, false);
        }
        break;
    case AudiobusMidi:
        if (ZuAudioManager* audio = audioManager())
            audio->midiOutThroughAudiobus(status, data1, data2);
        break;
    default:
        break;
    }
}

void ZuMidiManager::midiOut(const QString& name, int status, int data1, int data2)
{
    ZuMidiDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        for (ZuMidiDevice* candidate : qAsConst(m_outputDevices)) {
            if (candidate->m_name == name) {
                device = candidate;
                break;
            }
        }
        if (!device || !device->active())
            return;
        device->acquire();
    }

    sendToDevice(device, status, data1, data2);
    device->release();
}

void ZuMidiManager::midiOutAllDevices(int status, int data1, int data2)
{
    // Walked by index so that the audio thread's clock allocates nothing.
    for (int i = 0;; ++i) {
        ZuMidiDevice* device = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_deviceMutex);
            if (i >= m_outputDevices.size())
                return;
            device = m_outputDevices.at(i);
            if (!device->active())
                continue;
            device->acquire();
        }
        sendToDevice(device, status, data1, data2);
        device->release();
    }
}

void ZuMidiManager::updateModWheel(float value)
{
    value = finiteIn(value, 0.0f, 1.0f);
    const int data = dataByte(int(value * float(M::kMaxDataByte)));
    MidiCallback callback;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        callback = m_callback;
        userData = m_userData;
    }
    if (callback)
        callback(userData, M::ControlChange, M::ModWheel, data, 0);
    m_modWheel.store(value, std::memory_order_relaxed);
    emit modWheelChanged(value);
    m_wheelsNotifier->changed();
    midiOutAllDevices(M::ControlChange | M::channelOf(outChannel()), M::ModWheel, data);
}

void ZuMidiManager::updatePitchBend(float value)
{
    value = finiteIn(value, -1.0f, 1.0f);
    m_pitchBend.store(value, std::memory_order_relaxed);
    emit pitchBendChanged(value);
    m_wheelsNotifier->changed();
    int bend = int(value * float(M::kPitchBendCentre - 1) + float(M::kPitchBendCentre));
    if (value < 0.0f)
        bend -= 1;
    bend = std::clamp(bend, 0, M::kPitchBendMax);
    const int lsb = M::pitchBendLsb(bend);
    const int msb = M::pitchBendMsb(bend);
    MidiCallback callback;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        callback = m_callback;
        userData = m_userData;
    }
    if (callback)
        callback(userData, M::PitchBend, lsb, msb, 0);
    midiOutAllDevices(M::PitchBend | M::channelOf(outChannel()), lsb, msb);
}

void ZuMidiManager::panic()
{
    NoteOffCallback noteOff;
    void* userData;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        noteOff = m_noteOffCallback;
        userData = m_userData;
    }
    if (!noteOff || !userData)
        return;
    for (int note = 0; note < 128; ++note)
        noteOff(userData, note, 0);
}

int ZuMidiManager::nextEventOffset()
{
    // The stream's block size, which the library may have changed from the
    // one asked for.
    ZuAudioManager* audio = audioManager();
    const int blockSize = audio ? audio->bufferSize() : 0;
    if (blockSize <= 0) {
        m_eventCounter = 0;
        return 0;
    }
    if (m_eventCounter >= blockSize)
        m_eventCounter = 0;
    const int offset = m_eventCounter;
    if (++m_eventCounter >= blockSize)
        m_eventCounter = 0;
    return offset;
}
