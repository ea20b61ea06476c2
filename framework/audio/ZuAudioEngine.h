#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

class ZuAudioDevice;
class ZuAudioManager;

// The stream driver behind the audio manager. This base is the back end of
// the hosted type, where another application owns the device: it opens
// nothing and its start() fails. Subclasses talk to a real library (or, in
// tests, render offline) and call renderCallback() once per block.
class ZuAudioEngine : public QObject
{
public:
    explicit ZuAudioEngine(ZuAudioManager* manager);
    ~ZuAudioEngine() override;

    virtual void setOutputDevice(ZuAudioDevice* device);
    virtual void setInputDevice(ZuAudioDevice* device);
    virtual void scanDevices() {}
    virtual void devicesFinished() {}
    virtual void updateAndroidAudioDevices(int, const QString&, bool, const QList<int>&, int) {}
    virtual void setCapabilities(int) {}
    virtual bool start() { return false; }
    virtual void stop() {}
    virtual void handleTransportBarAction(int) {}

    // The frames per block: the requested size until a stream opens, then
    // the size the library actually delivers.
    int bufferSize() const { return m_blockSize; }
    int requestedBufferSize() const { return m_requestedBlockSize; }
    void setBufferSize(int frames);
    int sampleRate() const { return m_sampleRate; }
    void setSampleRate(int rate) { m_sampleRate = rate; }
    bool isRunning() const { return m_running; }

    ZuAudioManager* manager() const { return m_manager; }
    const QList<ZuAudioDevice*>& outputDevices() const { return m_outputDeviceList; }
    const QList<ZuAudioDevice*>& inputDevices() const { return m_inputDeviceList; }
    ZuAudioDevice* defaultOutputDevice() const { return m_defaultOutputDevice; }
    ZuAudioDevice* defaultInputDevice() const { return m_defaultInputDevice; }
    ZuAudioDevice* outputDevice() const { return m_outputDevice; }
    ZuAudioDevice* inputDevice() const { return m_inputDevice; }

    // The rate a stream opens at when `requested` is asked of a device that
    // lists `offered` rates and prefers `preferred` (0 = unknown): the
    // requested rate when the device offers it or lists none, else the
    // device's preferred rate, else the offered rate nearest the request.
    static int chooseSampleRate(int requested, const QStringList& offered, int preferred);
    // The rate the next start opens at: the choice for the selected device.
    int openingSampleRate() const;
    // Why the last start failed, in the library's words; empty when the last
    // start worked.
    QString failureReason() const { return m_failure; }

    // Library device id of a device: its key in the map, 0 when absent.
    int outputDeviceId(ZuAudioDevice* device) const { return m_outputDevices.key(device, 0); }
    int inputDeviceId(ZuAudioDevice* device) const { return m_inputDevices.key(device, 0); }

    // The block render, on the stream's thread: the host's transport step,
    // then the chain behind the manager. Returns 0 (keep streaming).
    static int renderCallback(void* output, void* input, unsigned int frames, double streamTime,
                              unsigned int status, void* manager);

    // An error the library reports while a stream is open, from any thread.
    // The line is logged on the GUI thread; a fatal error marks every
    // back end whose stream stopped as not running there.
    static void errorCallback(int type, const std::string& text);
    static bool isFatalError(int type);

protected:
    // Scan helpers for subclasses: clearDevices(), addDevice() for each
    // device the library lists, finishScan(). A device listed again
    // unchanged under its id stays the same object (and stays selected); the
    // new one is deleted. Devices no longer listed are released, and a
    // selection they held is cleared.
    void clearDevices();
    void addDevice(int id, ZuAudioDevice* device, bool isDefaultOutput, bool isDefaultInput);
    void finishScan();

    // GUI thread: the library reported a fatal error; a subclass whose stream
    // has stopped closes it and reports itself not running.
    virtual void libraryFailed() {}
    void markStopped();

    int m_blockSize = 0;
    int m_requestedBlockSize = 0;
    int m_sampleRate = 0;
    bool m_running = false;
    QString m_failure;
    ZuAudioManager* m_manager = nullptr;

private:
    static void handleLibraryError(int type, const QString& text);

    QMap<int, ZuAudioDevice*> m_outputDevices;
    QMap<int, ZuAudioDevice*> m_inputDevices;
    QList<ZuAudioDevice*> m_outputDeviceList;
    QList<ZuAudioDevice*> m_inputDeviceList;
    ZuAudioDevice* m_defaultInputDevice = nullptr;
    ZuAudioDevice* m_defaultOutputDevice = nullptr;
    ZuAudioDevice* m_inputDevice = nullptr;
    ZuAudioDevice* m_outputDevice = nullptr;
    // During a scan: the devices of the one before, by id.
    QMap<int, ZuAudioDevice*> m_previousDevices;
};
