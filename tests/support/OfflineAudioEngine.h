#pragma once

#include "ZuAudioEngine.h"
#include "ZuAudioManager.h"

#include <QStringList>
#include <QVector>

#include <memory>

// A back end without a sound card: start() and stop() only record what was
// asked, and render() drives the manager's render callback block by block,
// exactly as a library's stream thread would, on the calling thread.
class OfflineAudioEngine : public ZuAudioEngine
{
public:
    struct DeviceSpec
    {
        QString name;
        int inputChannels = 0;
        int outputChannels = 2;
        QStringList sampleRates = {"44100", "48000"};
        int preferredSampleRate = 0;
        bool isDefaultOutput = false;
        bool isDefaultInput = false;
    };

    explicit OfflineAudioEngine(ZuAudioManager* manager);

    // For ZuAudioManager's constructor or ZuAudioManager::setEngineFactory.
    static ZuAudioEngine* create(ZuAudioManager* manager);

    // The devices the next scan lists, by library id = position.
    void setDevices(const QVector<DeviceSpec>& devices) { m_specs = devices; }
    // A block size the "library" imposes on every open (0 = as requested).
    void setImposedBufferSize(int frames) { m_imposedBlockSize = frames; }
    // Makes the next starts fail, as a device that refuses to open.
    void setFailStart(bool fail) { m_failStart = fail; }

    void scanDevices() override;
    bool start() override;
    void stop() override;

    // Renders `frames` frames in blocks of `blockSize` (the stream's block
    // size when 0) and returns the interleaved stereo output. The output
    // buffer starts silent for each block.
    QVector<float> render(int frames, int blockSize = 0);

    // What happened, in order: "open <rate> <frames> <device id>", "close".
    QStringList events() const { return m_events; }
    void clearEvents() { m_events.clear(); }
    int opens() const { return m_opens; }
    int callbacks() const { return m_callbacks; }

private:
    QVector<DeviceSpec> m_specs;
    QStringList m_events;
    int m_imposedBlockSize = 0;
    bool m_failStart = false;
    int m_opens = 0;
    int m_callbacks = 0;
};

// A manager with the offline back end, set up as the product configures it
// (capabilities 90, 256 frames, 44100 Hz, the default output device). Attach
// the chain with manager->setNext() and render.
struct OfflineAudio
{
    explicit OfflineAudio(int sampleRate = 44100, int bufferSize = 256);

    QVector<float> render(int frames, int blockSize = 0) { return engine->render(frames, blockSize); }
    ZuAudioHost* host() const { return manager->host(); }

    std::unique_ptr<ZuAudioManager> manager;
    OfflineAudioEngine* engine = nullptr;
};
