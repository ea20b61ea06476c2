#include "ZuAudioManager.h"

#include "ZuAudioEngine.h"
#include "ZuAudioEngineRtAudio.h"

#include <QQmlEngine>

namespace {
ZuAudioManager* g_instance = nullptr;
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
        next->setSampleRate(uint32_t(m_engine->sampleRate()));
    }
}

bool ZuAudioManager::startEngine()
{
    const int before = m_engine->bufferSize();
    const bool started = m_engine->start();
    if (m_engine->bufferSize() != before)
        emit bufferSizeChanged();
    return started;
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

void ZuAudioManager::setSampleRate(int sampleRate)
{
    // The stream stops before any rate changes: the kernel reallocates its
    // delay lines here while the audio thread would be reading them.
    const bool wasRunning = m_engine && m_engine->isRunning();
    if (wasRunning)
        m_engine->stop();
    ZuAudioObject::setSampleRate(uint32_t(sampleRate));
    m_audioHost->setSampleRate(sampleRate);
    if (m_next)
        m_next->setSampleRate(uint32_t(sampleRate));
    if (m_engine)
        m_engine->setSampleRate(sampleRate);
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
    emit runningChanged();
}

bool ZuAudioManager::start()
{
    if (m_capabilities == 0)
        return false;
    return startEngine();
}

void ZuAudioManager::stop()
{
    if (m_capabilities == 0)
        return;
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
