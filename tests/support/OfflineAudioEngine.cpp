#include "OfflineAudioEngine.h"

#include "ZuAudioDevice.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define OFFLINE_HAVE_MXCSR 1
#endif

OfflineAudioEngine::OfflineAudioEngine(ZuAudioManager* manager)
    : ZuAudioEngine(manager)
{
    DeviceSpec speakers;
    speakers.name = "Offline Output";
    speakers.isDefaultOutput = true;
    m_specs = {speakers};
}

ZuAudioEngine* OfflineAudioEngine::create(ZuAudioManager* manager)
{
    return new OfflineAudioEngine(manager);
}

void OfflineAudioEngine::scanDevices()
{
    clearDevices();
    for (int i = 0; i < m_specs.size(); ++i) {
        const DeviceSpec& spec = m_specs[i];
        auto* device = new ZuAudioDevice(this);
        device->setName(spec.name);
        device->setInputChannels(spec.inputChannels);
        device->setOutputChannels(spec.outputChannels);
        device->setSampleRates(spec.sampleRates);
        device->setPreferredSampleRate(spec.preferredSampleRate);
        addDevice(i, device, spec.isDefaultOutput, spec.isDefaultInput);
    }
    finishScan();
}

bool OfflineAudioEngine::start()
{
    if (m_running)
        return true;
    m_failure.clear();
    if (!outputDevice()) {
        m_failure = "no output device is selected";
        return false;
    }
    if (m_failStart) {
        m_failure = "the device is busy";
        return false;
    }
    ++m_opens;
    m_blockSize = m_imposedBlockSize > 0 ? m_imposedBlockSize : m_requestedBlockSize;
    m_events.append(QString("open %1 %2 %3")
                        .arg(openingSampleRate())
                        .arg(m_requestedBlockSize)
                        .arg(outputDeviceId(outputDevice())));
    m_running = true;
    return true;
}

void OfflineAudioEngine::stop()
{
    if (m_running)
        m_events.append("close");
    m_running = false;
    m_blockSize = m_requestedBlockSize;
}

QVector<float> OfflineAudioEngine::render(int frames, int blockSize)
{
    if (blockSize <= 0)
        blockSize = m_blockSize > 0 ? m_blockSize : 256;
    QVector<float> out(frames * 2, 0.0f);
    QVector<float> in(blockSize * 2, 0.0f);
#ifdef OFFLINE_HAVE_MXCSR
    // The callback flushes denormals; keep the test thread's own mode.
    const unsigned int csr = _mm_getcsr();
#endif
    for (int done = 0; done < frames; done += blockSize) {
        const int n = std::min(blockSize, frames - done);
        ++m_callbacks;
        renderCallback(out.data() + 2 * done, in.data(), unsigned(n), 0.0, 0, m_manager);
    }
#ifdef OFFLINE_HAVE_MXCSR
    _mm_setcsr(csr);
#endif
    return out;
}

OfflineAudio::OfflineAudio(int sampleRate, int bufferSize)
    : manager(std::make_unique<ZuAudioManager>(nullptr, ZuAudioHost::Standalone, sampleRate, 512,
                                               &OfflineAudioEngine::create))
{
    engine = static_cast<OfflineAudioEngine*>(manager->engine());
    manager->setCapabilities(ZuAudioManager::AudioOutput | ZuAudioManager::MidiOutput
                             | ZuAudioManager::MidiInput | ZuAudioManager::Instrument);
    manager->setBufferSize(bufferSize);
    manager->setSampleRate(sampleRate);
    manager->setOutputDevice(manager->defaultOutputDevice());
}
