#pragma once

#include "ZuAudioEngine.h"

#include <rtaudio/RtAudio.h>

#include <atomic>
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

    // JACK's thread: the server shut the stream's client down. The stream
    // closes on the GUI thread; see the .cpp file.
    static void serverShutDown(int code, const char* reason, void* engine);

protected:
    void libraryFailed() override;

private:
    static int streamCallback(void* output, void* input, unsigned int frames, double streamTime,
                              RtAudioStreamStatus status, void* manager);
    static void streamError(RtAudioError::Type type, const std::string& text);
    void closeStream();
    // ZuJackClients' closer: the stream of a server that has gone.
    static void closeLostStream(void* engine);

    std::unique_ptr<RtAudio> m_audio;
    RtAudio::StreamParameters m_outputParameters;
    RtAudio::StreamParameters m_inputParameters;
    RtAudio::StreamOptions m_options;
    // Set on JACK's thread when the open stream's server has gone.
    std::atomic<bool> m_serverGone{false};
};
