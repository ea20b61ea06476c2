/*
 * Keeps what the back ends share: the device lists, the choice of sample rate, the block render
 * and the route of library errors. A scan moves the old devices aside, matches new ones against
 * them by id and releases the rest at the end. Rendering runs on the stream's thread and reaches
 * the host and the chain through the manager pointer. Errors go the other way, queued to the GUI
 * thread and then offered to each live engine.
 */
#include "ZuAudioEngine.h"

#include "ZuAudioDevice.h"
#include "ZuAudioHost.h"
#include "ZuAudioManager.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdlib>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// The MXCSR register belongs to SSE; builds without it skip the denormal step in renderCallback().
#define KORVO_HAVE_MXCSR 1
#endif

namespace {
// Back ends alive in this process; touched on the GUI thread only.
QList<ZuAudioEngine*>& liveEngines()
{
    static QList<ZuAudioEngine*> engines;
    return engines;
}

// Library error types 0 and 1 are warnings; the others stop the stream.
constexpr int kLastWarningType = 1;
}

ZuAudioEngine::ZuAudioEngine(ZuAudioManager* manager)
    : QObject(manager)
    , m_manager(manager)
{
    liveEngines().append(this);
}

ZuAudioEngine::~ZuAudioEngine()
{
    liveEngines().removeAll(this);
}

// Sets both sizes, as no stream has answered yet. If 256 is asked for and the RtAudio stream
// delivers 1024, bufferSize() reads 1024 until that stream closes and 256 again afterwards.
void ZuAudioEngine::setBufferSize(int frames)
{
    m_requestedBlockSize = frames;
    m_blockSize = frames;
}

void ZuAudioEngine::setOutputDevice(ZuAudioDevice* device)
{
    m_outputDevice = device;
}

void ZuAudioEngine::setInputDevice(ZuAudioDevice* device)
{
    m_inputDevice = device;
}

int ZuAudioEngine::chooseSampleRate(int requested, const QStringList& offered, int preferred)
{
    if (offered.isEmpty() || offered.contains(QString::number(requested)))
        return requested;
    if (preferred > 0)
        return preferred;
    // With 44100 requested and 48000 and 96000 offered, the distances are 3900 and 51900, so 48000
    // wins. A tie goes to the higher rate: 46050 lies 1950 from both 44100 and 48000 and gives
    // 48000. If no entry parses as a positive number, the request itself is returned.
    int best = requested;
    int bestDistance = -1;
    for (const QString& text : offered) {
        bool ok = false;
        const int rate = text.toInt(&ok);
        if (!ok || rate <= 0)
            continue;
        const int distance = std::abs(rate - requested);
        if (bestDistance < 0 || distance < bestDistance || (distance == bestDistance && rate > best)) {
            best = rate;
            bestDistance = distance;
        }
    }
    return best;
}

// With output among the capabilities the output device alone decides the rate, even when input is
// used too.
int ZuAudioEngine::openingSampleRate() const
{
    const int capabilities = m_manager ? m_manager->capabilities() : 0;
    const ZuAudioDevice* device =
        (capabilities & ZuAudioManager::AudioOutput) ? m_outputDevice : m_inputDevice;
    if (!device)
        return m_sampleRate;
    return chooseSampleRate(m_sampleRate, device->sampleRates(), device->preferredSampleRate());
}

void ZuAudioEngine::clearDevices()
{
    // A device with both directions sits in both maps under the same id.
    for (auto it = m_inputDevices.constBegin(); it != m_inputDevices.constEnd(); ++it)
        m_previousDevices.insert(it.key(), it.value());
    for (auto it = m_outputDevices.constBegin(); it != m_outputDevices.constEnd(); ++it)
        m_previousDevices.insert(it.key(), it.value());
    m_outputDevices.clear();
    m_inputDevices.clear();
    m_outputDeviceList.clear();
    m_inputDeviceList.clear();
    m_defaultOutputDevice = nullptr;
    m_defaultInputDevice = nullptr;
}

void ZuAudioEngine::addDevice(int id, ZuAudioDevice* device, bool isDefaultOutput, bool isDefaultInput)
{
    // An unchanged device keeps its object: QML and the selection hold it.
    ZuAudioDevice* previous = m_previousDevices.value(id);
    // The pointer check keeps an object that is added again under its own id from being deleted as
    // its own duplicate.
    if (previous && previous != device && previous->sameAs(*device)) {
        delete device;
        device = previous;
    }
    // What stays in the map is released by finishScan(). A device that went from 2 to 4 inputs is
    // therefore replaced: the new object takes the id and the old one goes.
    if (previous == device)
        m_previousDevices.remove(id);
    if (device->outputChannels() > 0)
        m_outputDevices.insert(id, device);
    if (device->inputChannels() > 0)
        m_inputDevices.insert(id, device);
    if (isDefaultOutput)
        m_defaultOutputDevice = device;
    if (isDefaultInput)
        m_defaultInputDevice = device;
}

void ZuAudioEngine::finishScan()
{
    m_outputDeviceList = m_outputDevices.values();
    m_inputDeviceList = m_inputDevices.values();
    // The selection is checked before the old devices are released, so it does not keep pointing
    // at one of them.
    if (!m_outputDeviceList.contains(m_outputDevice))
        m_outputDevice = nullptr;
    if (!m_inputDeviceList.contains(m_inputDevice))
        m_inputDevice = nullptr;
    // Deletion waits for the event loop, as code further up the call stack may still be using the
    // object.
    for (ZuAudioDevice* gone : qAsConst(m_previousDevices))
        gone->deleteLater();
    m_previousDevices.clear();
}

void ZuAudioEngine::markStopped()
{
    // Cleared before the manager is told, so that code reached from setRunning() already sees a
    // stopped engine.
    m_running = false;
    if (m_manager)
        m_manager->setRunning(false);
}

int ZuAudioEngine::renderCallback(void* output, void* input, unsigned int frames, double, unsigned int,
                                  void* manager)
{
#ifdef KORVO_HAVE_MXCSR
    // Flush denormals to zero (FTZ and DAZ) for everything this block runs.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
    auto* audioManager = static_cast<ZuAudioManager*>(manager);
    ZuAudioTransport transport;
    transport.frames = int(frames);
    if (ZuAudioHost* host = audioManager->host())
        host->process(transport);
    // With no chain the output buffer is left as it came; the RtAudio back end has filled it with
    // silence beforehand.
    if (ZuAudioObject* head = audioManager->next())
        head->processInterleaved(static_cast<float*>(output), static_cast<const float*>(input),
                                 int(frames));
    return 0;
}

bool ZuAudioEngine::isFatalError(int type)
{
    return type > kLastWarningType;
}

void ZuAudioEngine::errorCallback(int type, const std::string& text)
{
    // The library may report from its stream thread: nothing is logged
    // there, the report travels to the GUI thread.
    const QString message = QString::fromStdString(text);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application object there is no event loop to queue to, so the report is
        // handled on the calling thread.
        handleLibraryError(type, message);
        return;
    }
    // The lambda owns its copy of the message, since the library's string may be gone by the time
    // it runs.
    QMetaObject::invokeMethod(
        app, [type, message] { handleLibraryError(type, message); }, Qt::QueuedConnection);
}

void ZuAudioEngine::handleLibraryError(int type, const QString& text)
{
    qDebug() << "RtAudio error:" << text << "type:" << type;
    if (!isFatalError(type))
        return;
    // The report does not say which engine failed, so each one is asked and judges by its own
    // stream; the RtAudio engine ignores it while its stream still runs and its server is there.
    const QList<ZuAudioEngine*> engines = liveEngines();
    for (ZuAudioEngine* engine : engines)
        engine->libraryFailed();
}
