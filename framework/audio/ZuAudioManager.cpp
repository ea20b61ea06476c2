#include "ZuAudioManager.h"

#include "ZuAudioEngine.h"
#include "ZuAudioEngineRtAudio.h"

#include <QDebug>
#include <QQmlEngine>
#include <QTimer>

namespace {
ZuAudioManager* g_instance = nullptr;
// How often the device list is looked at while no stream can open.
constexpr int kRetryIntervalMs = 1000;
ZuAudioManager::EngineFactory g_engineFactory = nullptr;

int deviceCount(QQmlListProperty<ZuAudioDevice>* list)
{
    return static_cast<const QList<ZuAudioDevice*>*>(list->data)->size();
}

ZuAudioDevice* deviceAt(QQmlListProperty<ZuAudioDevice>* list, int index)
{
    return static_cast<const QList<ZuAudioDevice*>*>(list->data)->value(index);
}

QStringList namesOf(const QList<ZuAudioDevice*>& devices)
{
    QStringList names;
    for (const ZuAudioDevice* device : devices)
        names.append(device->name());
    return names;
}
}

void ZuAudioManager::setEngineFactory(EngineFactory factory)
{
    g_engineFactory = factory;
}

ZuAudioEngine* ZuAudioManager::createRtAudioEngine(ZuAudioManager* manager)
{
    return new ZuAudioEngineRtAudio(manager);
}

ZuAudioManager::ZuAudioManager(QObject* parent, int type, int sampleRate, int bufferSize,
                               EngineFactory factory)
    : QObject(parent)
{
    qmlRegisterType<ZuAudioManager>("Velmora", 1, 0, "ZuAudioManager");
    g_instance = this;

    m_audioHost = new ZuAudioHost(this);
    m_host = m_audioHost;
    if (!factory)
        factory = g_engineFactory ? g_engineFactory : &ZuAudioManager::createRtAudioEngine;
    m_engine = factory(this);
    if (!m_engine)
        m_engine = new ZuAudioEngine(this);

    m_audioHost->setType(type);
    setSampleRate(sampleRate);
    m_engine->setBufferSize(bufferSize);

    m_retryTimer = new QTimer(this);
    m_retryTimer->setInterval(kRetryIntervalMs);
    connect(m_retryTimer, &QTimer::timeout, this, &ZuAudioManager::retryOnDeviceChange);
}

ZuAudioManager::~ZuAudioManager()
{
    if (m_capabilities != 0)
        m_engine->stop();
    delete m_engine;
    m_engine = nullptr;
    if (g_instance == this)
        g_instance = nullptr;
}

ZuAudioManager* ZuAudioManager::instance()
{
    return g_instance;
}

void ZuAudioManager::setCapabilities(int capabilities)
{
    m_capabilities = capabilities;
    m_engine->setCapabilities(capabilities);
    m_engine->scanDevices();
    emit inputDevicesNamesChanged();
    emit outputDevicesNamesChanged();
    emit defaultOutputDeviceChanged();
    emit defaultInputDeviceChanged();
}

void ZuAudioManager::setNext(ZuAudioObject* next)
{
    ZuAudioObject::setNext(next);
    if (next) {
        next->setHost(m_audioHost);
        next->setSampleRate(m_sampleRate);
    }
}

void ZuAudioManager::applyActiveSampleRate(int rate, bool force)
{
    const bool changed = rate != int(m_sampleRate);
    if (!changed && !force)
        return;
    ZuAudioObject::setSampleRate(uint32_t(rate));
    m_audioHost->setSampleRate(rate);
    if (m_next)
        m_next->setSampleRate(uint32_t(rate));
    if (changed)
        emit activeSampleRateChanged();
}

bool ZuAudioManager::startEngine()
{
    // The device may run at another rate than the one asked for (a JACK
    // server has one rate only): the transport and the kernel take the
    // stream's rate before it opens, so the music plays at its pitch and
    // tempo.
    if (!m_engine->isRunning())
        applyActiveSampleRate(m_engine->openingSampleRate(), false);
    const int before = m_engine->bufferSize();
    const bool started = m_engine->start();
    if (m_engine->bufferSize() != before)
        emit bufferSizeChanged();
    if (started)
        m_reportedFailure.clear();
    else
        reportStartFailure();
    watchDevices();
    return started;
}

void ZuAudioManager::reportStartFailure()
{
    // Only the standalone type owns a device; the hosted back end never opens.
    if (m_capabilities == 0 || m_audioHost->type() != ZuAudioHost::Standalone)
        return;
    ZuAudioDevice* device = (m_capabilities & AudioOutput) ? outputDevice() : inputDevice();
    QString message;
    if (!device) {
        message = tr("No audio output device was found. Sound starts as soon as one is connected.");
    } else {
        message = tr("The audio device \"%1\" cannot be opened: %2")
                      .arg(device->name(), m_engine->failureReason());
    }
    if (message == m_reportedFailure)
        return;
    m_reportedFailure = message;
    qWarning().noquote() << message;
    emit streamFailed(message);
}

void ZuAudioManager::retryOnDeviceChange()
{
    if (!m_streamWanted || m_engine->isRunning())
        return;
    const QList<ZuAudioDevice*> outputs = m_engine->outputDevices();
    const QList<ZuAudioDevice*> inputs = m_engine->inputDevices();
    ZuAudioDevice* defaultOutput = m_engine->defaultOutputDevice();
    ZuAudioDevice* defaultInput = m_engine->defaultInputDevice();
    const QString outputName = outputDevice() ? outputDevice()->name() : QString();
    const QString inputName = inputDevice() ? inputDevice()->name() : QString();

    // An unchanged device keeps its object, so equal lists mean no change.
    m_engine->scanDevices();
    if (m_engine->outputDevices() == outputs && m_engine->inputDevices() == inputs
        && m_engine->defaultOutputDevice() == defaultOutput
        && m_engine->defaultInputDevice() == defaultInput)
        return;

    // A device that went away gives way to the one of the same name, else
    // to the default.
    auto byName = [](const QList<ZuAudioDevice*>& devices, const QString& name) -> ZuAudioDevice* {
        for (ZuAudioDevice* device : devices) {
            if (!name.isEmpty() && device->name() == name)
                return device;
        }
        return nullptr;
    };
    if (!outputDevice()) {
        ZuAudioDevice* output = byName(m_engine->outputDevices(), outputName);
        m_engine->setOutputDevice(output ? output : m_engine->defaultOutputDevice());
    }
    if (!inputDevice() && !inputName.isEmpty())
        m_engine->setInputDevice(byName(m_engine->inputDevices(), inputName));
    emit inputDevicesNamesChanged();
    emit outputDevicesNamesChanged();
    emit defaultOutputDeviceChanged();
    emit defaultInputDeviceChanged();
    emit outputDeviceChanged();
    emit inputDeviceChanged();
    startEngine();
}

int ZuAudioManager::bufferSize() const
{
    return m_engine->bufferSize();
}

void ZuAudioManager::setBufferSize(int bufferSize)
{
    if (m_engine->isRunning()) {
        m_engine->stop();
        m_engine->setBufferSize(bufferSize);
        startEngine();
    } else {
        m_engine->setBufferSize(bufferSize);
    }
    emit bufferSizeChanged();
}

int ZuAudioManager::sampleRate() const
{
    return m_engine->sampleRate();
}

void ZuAudioManager::setSampleRate(int sampleRate)
{
    // The stream stops before any rate changes: the kernel reallocates its
    // delay lines here while the audio thread would be reading them.
    const bool wasRunning = m_engine->isRunning();
    if (wasRunning)
        m_engine->stop();
    m_engine->setSampleRate(sampleRate);
    applyActiveSampleRate(m_engine->openingSampleRate(), true);
    if (wasRunning)
        startEngine();
    emit sampleRateChanged();
}

ZuAudioDevice* ZuAudioManager::outputDevice() const
{
    return m_engine->outputDevice();
}

void ZuAudioManager::setOutputDevice(ZuAudioDevice* device)
{
    if (m_engine->isRunning()) {
        m_engine->stop();
        m_engine->setOutputDevice(device);
        startEngine();
    } else {
        m_engine->setOutputDevice(device);
    }
    emit outputDeviceChanged();
}

ZuAudioDevice* ZuAudioManager::inputDevice() const
{
    return m_engine->inputDevice();
}

void ZuAudioManager::setInputDevice(ZuAudioDevice* device)
{
    m_engine->setInputDevice(device);
    emit inputDeviceChanged();
}

ZuAudioDevice* ZuAudioManager::defaultOutputDevice() const
{
    return m_engine->defaultOutputDevice();
}

ZuAudioDevice* ZuAudioManager::defaultInputDevice() const
{
    return m_engine->defaultInputDevice();
}

QList<ZuAudioDevice*> ZuAudioManager::outputDeviceList() const
{
    return m_engine->outputDevices();
}

QList<ZuAudioDevice*> ZuAudioManager::inputDeviceList() const
{
    return m_engine->inputDevices();
}

QStringList ZuAudioManager::outputDevicesNames() const
{
    return namesOf(m_engine->outputDevices());
}

QStringList ZuAudioManager::inputDevicesNames() const
{
    return namesOf(m_engine->inputDevices());
}

QQmlListProperty<ZuAudioDevice> ZuAudioManager::outputDevicesList()
{
    return QQmlListProperty<ZuAudioDevice>(
        this, const_cast<QList<ZuAudioDevice*>*>(&m_engine->outputDevices()), &deviceCount, &deviceAt);
}

QQmlListProperty<ZuAudioDevice> ZuAudioManager::inputDevicesList()
{
    return QQmlListProperty<ZuAudioDevice>(
        this, const_cast<QList<ZuAudioDevice*>*>(&m_engine->inputDevices()), &deviceCount, &deviceAt);
}

void ZuAudioManager::setRunning(bool running)
{
    m_running = running;
    // A stream the library stopped opens again once the devices change.
    if (!running)
        watchDevices();
    emit runningChanged();
}

void ZuAudioManager::watchDevices()
{
    const bool watch = m_streamWanted && !m_engine->isRunning() && m_audioHost->type() == ZuAudioHost::Standalone;
    if (!watch)
        m_retryTimer->stop();
    else if (!m_retryTimer->isActive())
        m_retryTimer->start();
}

bool ZuAudioManager::start()
{
    if (m_capabilities == 0)
        return false;
    // A stream that cannot open now opens once a device appears or changes.
    m_streamWanted = true;
    return startEngine();
}

void ZuAudioManager::stop()
{
    if (m_capabilities == 0)
        return;
    m_streamWanted = false;
    m_retryTimer->stop();
    m_engine->stop();
    m_running = false;
}

void ZuAudioManager::updateAndroidAudioDevices(int id, QString name, bool input, QList<int> sampleRates,
                                               int channels)
{
    m_engine->updateAndroidAudioDevices(id, name, input, sampleRates, channels);
}

void ZuAudioManager::updateAudioDevicesFinished()
{
    m_engine->devicesFinished();
    emit inputDevicesNamesChanged();
    emit outputDevicesNamesChanged();
}

void ZuAudioManager::handleTransportBarAction(int value)
{
    m_engine->handleTransportBarAction(value);
}

void ZuAudioManager::midiOutThroughAudiobus(int, int, int)
{
}
