#pragma once

#include "ZuAudioEngine.h"

#include <rtaudio/RtAudio.h>

#include <memory>

// The back end that owns a device through RtAudio (the library's default
// API): one 32-bit float interleaved stream with real-time scheduling.
class ZuAudioEngineRtAudio : public ZuAudioEngine
{
public:
    explicit ZuAudioEngineRtAudio(ZuAudioManager* manager);
    ~ZuAudioEngineRtAudio() override;

    void setOutputDevice(ZuAudioDevice* device) override;
    void setInputDevice(ZuAudioDevice* device) override;
    void scanDevices() override;
    bool start() override;
    void stop() override;

    // The library object, null when no API could be constructed.
    RtAudio* library() const { return m_audio.get(); }

protected:
    void libraryFailed() override;

private:
    static int streamCallback(void* output, void* input, unsigned int frames, double streamTime,
                              RtAudioStreamStatus status, void* manager);
    static void streamError(RtAudioError::Type type, const std::string& text);
    void closeStream();

    std::unique_ptr<RtAudio> m_audio;
    RtAudio::StreamParameters m_outputParameters;
    RtAudio::StreamParameters m_inputParameters;
    RtAudio::StreamOptions m_options;
};
