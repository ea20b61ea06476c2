#include "ZuAudioEngineRtAudio.h"

#include "ZuAudioDevice.h"
#include "ZuBackendGuard.h"
#include "ZuAudioManager.h"
#include "ZuJackClients.h"

#include <alsa/error.h>
#include <jack/jack.h>

#include <cstring>
#include <vector>

namespace {
// The engine whose stream is opening, while the library opens it. GUI thread.
ZuAudioEngineRtAudio* g_opening = nullptr;

void ignoreAlsaError(const char*, int, const char*, int, const char*, ...)
{
}

// ALSA prints its configuration errors itself on every probe of a machine
// without a sound card; a failure that matters reaches us through RtAudio.
void silenceAlsa()
{
    static const bool silenced = [] {
        snd_lib_error_set_handler(&ignoreAlsaError);
        return true;
    }();
    Q_UNUSED(silenced);
}

unsigned int deviceCount(RtAudio& audio)
{
    try {
        return audio.getDeviceCount();
    } catch (const RtAudioError&) {
        return 0;
    }
}

// The library's own choice, made quietly: the first compiled API that lists
// a device, else the first that could be built. Built API by API, so that the
// probes of absent servers print nothing. `count` is what the chosen one
// listed: every count of a JACK server opens a client of it.
std::unique_ptr<RtAudio> openLibrary(unsigned int* count)
{
    *count = 0;
    ZuBackendGuard::entering("RtAudio");
    silenceAlsa();
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    std::unique_ptr<RtAudio> fallback;
    for (RtAudio::Api api : apis) {
        std::unique_ptr<RtAudio> audio;
        try {
            audio = std::make_unique<RtAudio>(api);
        } catch (const RtAudioError&) {
            continue;
        }
        audio->showWarnings(false);
        *count = deviceCount(*audio);
        if (*count > 0) {
            audio->showWarnings(true);
            return audio;
        }
        if (!fallback)
            fallback = std::move(audio);
    }
    if (fallback)
        fallback->showWarnings(true);
    return fallback;
}
} // namespace

// RtAudio's JACK back end answers its server's shutdown by closing the
// stream on a thread of its own: that thread runs through libjack while the
// GUI thread closes or opens other clients there, and behind the back of the
// engine, which still takes the stream for running. The library's handler
// is never installed: this definition stands in for libjack's for the whole
// program (whose own clients are told through jack_on_info_shutdown), and
// the engine whose stream opens is told instead. The stream then closes on
// the GUI thread with the program's other clients of that server.
extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback, void*)
{
    if (g_opening) {
        jack_on_info_shutdown(
            client,
            [](jack_status_t code, const char* reason, void* engine) {
                ZuAudioEngineRtAudio::serverShutDown(int(code), reason, engine);
            },
            g_opening);
    }
}

ZuAudioEngineRtAudio::ZuAudioEngineRtAudio(ZuAudioManager* manager)
    : ZuAudioEngine(manager)
{
    m_options.flags = RTAUDIO_SCHEDULE_REALTIME;
    m_options.numberOfBuffers = 0;
    m_options.priority = 0;
    // The library opens with the first scan or start: a scan right after
    // would count the devices again. Building the engine is what passes the
    // door, all the same.
    ZuBackendGuard::entering("RtAudio");
}

ZuAudioEngineRtAudio::~ZuAudioEngineRtAudio()
{
    stop();
}

void ZuAudioEngineRtAudio::scanDevices()
{
    // Each count and probe of a JACK server opens a client of it; a server
    // that is shutting down lists nothing.
    if (!ZuJackClients::beforeOpening()) {
        clearDevices();
        finishScan();
        return;
    }
    // A library that lists nothing looks again across its APIs: a sound
    // server started since then is found.
    unsigned int count = m_audio ? deviceCount(*m_audio) : 0;
    if (!m_running && count == 0)
        m_audio = openLibrary(&count);
    clearDevices();
    if (m_audio) {
        // Probing a device that went away is no news worth printing.
        m_audio->showWarnings(false);
        try {
            for (unsigned int i = 0; i < count; ++i) {
                const RtAudio::DeviceInfo info = m_audio->getDeviceInfo(i);
                auto* device = new ZuAudioDevice(this);
                device->setName(QString::fromStdString(info.name));
                device->setInputChannels(int(info.inputChannels));
                device->setOutputChannels(int(info.outputChannels));
                QStringList rates;
                for (unsigned int rate : info.sampleRates)
                    rates.append(QString::number(rate));
                device->setSampleRates(rates);
                device->setPreferredSampleRate(int(info.preferredSampleRate));
                if (device->outputChannels() <= 0 && device->inputChannels() <= 0) {
                    delete device;
                    continue;
                }
                addDevice(int(i), device, info.isDefaultOutput, info.isDefaultInput);
            }
        } catch (const RtAudioError& error) {
            // Keep what was listed before the library gave up.
            error.printMessage();
        }
        m_audio->showWarnings(true);
    }
    finishScan();
}

void ZuAudioEngineRtAudio::setOutputDevice(ZuAudioDevice* device)
{
    ZuAudioEngine::setOutputDevice(device);
    m_outputParameters.deviceId = unsigned(outputDeviceId(device));
    // The renderer writes stereo frames; no device, no output side.
    m_outputParameters.nChannels = device ? 2 : 0;
    m_outputParameters.firstChannel = 0;
}

void ZuAudioEngineRtAudio::setInputDevice(ZuAudioDevice* device)
{
    ZuAudioEngine::setInputDevice(device);
    m_inputParameters.deviceId = unsigned(inputDeviceId(device));
    m_inputParameters.nChannels = device ? unsigned(std::max(device->inputChannels(), 0)) : 0;
    m_inputParameters.firstChannel = 0;
}

bool ZuAudioEngineRtAudio::start()
{
    const bool mayOpen = ZuJackClients::beforeOpening();
    // A stream the library closed behind our back (its server went away)
    // does not count as running.
    if (m_running && m_audio && m_audio->isStreamRunning())
        return true;
    if (m_running)
        closeStream();
    m_running = false;
    m_failure.clear();
    if (!mayOpen) {
        m_failure = QStringLiteral("the JACK server has just shut down");
        return false;
    }
    if (!m_audio) {
        unsigned int count = 0;
        m_audio = openLibrary(&count);
    }
    if (!m_audio) {
        m_failure = QStringLiteral("no audio system could be opened");
        return false;
    }

    const int capabilities = m_manager ? m_manager->capabilities() : 0;
    const bool wantsOutput = capabilities & ZuAudioManager::AudioOutput;
    // Without a device the library would only complain about zero channels.
    if (wantsOutput && !outputDevice()) {
        m_failure = QStringLiteral("no output device is selected");
        return false;
    }
    RtAudio::StreamParameters* output = wantsOutput ? &m_outputParameters : nullptr;
    RtAudio::StreamParameters* input =
        (capabilities & ZuAudioManager::AudioInput) ? &m_inputParameters : nullptr;
    unsigned int frames = unsigned(std::max(m_requestedBlockSize, 0));
    // A JACK server runs at its own rate only: the stream opens at the rate
    // the device runs at when it does not offer the one asked for.
    const unsigned int rate = unsigned(openingSampleRate());
    m_serverGone.store(false);
    try {
        g_opening = this;
        m_audio->openStream(output, input, RTAUDIO_FLOAT32, rate, &frames,
                            &ZuAudioEngineRtAudio::streamCallback, m_manager, &m_options,
                            &ZuAudioEngineRtAudio::streamError);
        g_opening = nullptr;
        if (!m_audio->isStreamOpen()) {
            m_failure = QStringLiteral("the stream did not open");
            return false;
        }
        if (m_audio->getCurrentApi() == RtAudio::UNIX_JACK)
            ZuJackClients::opened(this, &ZuAudioEngineRtAudio::closeLostStream);
        // The library may change the block size (a JACK server imposes its
        // own); every sample offset must use the size that arrives.
        m_blockSize = int(frames);
        m_audio->startStream();
        if (!m_audio->isStreamRunning()) {
            m_failure = QStringLiteral("the stream did not start");
            closeStream();
            return false;
        }
    } catch (const RtAudioError& error) {
        g_opening = nullptr;
        // The manager reports the failure once, in words.
        m_failure = QString::fromStdString(error.getMessage());
        // An open stream that failed to start is closed, so that the next
        // start can open it afresh.
        closeStream();
        return false;
    }
    m_running = true;
    return true;
}

void ZuAudioEngineRtAudio::closeStream()
{
    // A stream closed with its lost server is closed no more.
    ZuJackClients::forget(this);
    if (m_audio) {
        try {
            if (m_audio->isStreamOpen())
                m_audio->closeStream();
        } catch (const RtAudioError& error) {
            error.printMessage();
        }
    }
    m_blockSize = m_requestedBlockSize;
}

void ZuAudioEngineRtAudio::stop()
{
    if (m_running)
        closeStream();
    m_running = false;
}

void ZuAudioEngineRtAudio::libraryFailed()
{
    // The library stops a stream before it reports a fatal error; one that
    // still runs was not the one that failed, unless its server has gone.
    const bool serverGone = m_serverGone.exchange(false);
    if (!m_running || (!serverGone && m_audio && m_audio->isStreamRunning()))
        return;
    closeStream();
    markStopped();
}

void ZuAudioEngineRtAudio::serverShutDown(int code, const char* reason, void* engine)
{
    // The engine outlives the stream's client: closing the client ends its
    // calls. The report reaches every engine on the GUI thread, where only
    // this one has lost its server.
    static_cast<ZuAudioEngineRtAudio*>(engine)->m_serverGone.store(true);
    ZuJackClients::serverLost();
    errorCallback(RtAudioError::DRIVER_ERROR,
                  "the JACK server shut the stream down (" + std::to_string(code) + "): "
                      + std::string(reason ? reason : ""));
}

void ZuAudioEngineRtAudio::closeLostStream(void* self)
{
    auto* engine = static_cast<ZuAudioEngineRtAudio*>(self);
    if (engine->m_audio && engine->m_audio->isStreamOpen()) {
        try {
            engine->m_audio->closeStream();
        } catch (const RtAudioError& error) {
            error.printMessage();
        }
    }
    // Another client may have told of the loss first: the stream's own note
    // may never come now. The engine reports itself stopped once the closing
    // is over, whichever note came.
    engine->m_serverGone.store(true);
    QMetaObject::invokeMethod(
        engine, [engine] { engine->libraryFailed(); }, Qt::QueuedConnection);
}

int ZuAudioEngineRtAudio::streamCallback(void* output, void* input, unsigned int frames,
                                         double streamTime, RtAudioStreamStatus status, void* manager)
{
    // The library hands back the buffer of the previous block: start from
    // silence so that a chain that renders nothing plays nothing.
    if (output)
        std::memset(output, 0, size_t(frames) * 2 * sizeof(float));
    return renderCallback(output, input, frames, streamTime, status, manager);
}

void ZuAudioEngineRtAudio::streamError(RtAudioError::Type type, const std::string& text)
{
    errorCallback(int(type), text);
}
