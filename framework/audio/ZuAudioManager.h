#pragma once

#include "ZuAudioDevice.h"
#include "ZuAudioHost.h"
#include "ZuAudioObject.h"

#include <QObject>
#include <QQmlListProperty>
#include <QStringList>

class QTimer;

class ZuAudioEngine;

// The audio side of the program: the devices, the one output stream, its
// block size and rate, the product's capabilities, the transport and the head
// of the processing chain. GUI thread only; the back end renders the chain on
// the stream's thread.
class ZuAudioManager : public QObject, public ZuAudioObject
{
    Q_OBJECT
    Q_PROPERTY(int bufferSize READ bufferSize WRITE setBufferSize NOTIFY bufferSizeChanged)
    Q_PROPERTY(int sampleRate READ sampleRate WRITE setSampleRate NOTIFY sampleRateChanged)
    Q_PROPERTY(int activeSampleRate READ activeSampleRate NOTIFY activeSampleRateChanged)
    Q_PROPERTY(ZuAudioDevice* outputDevice READ outputDevice WRITE setOutputDevice NOTIFY outputDeviceChanged)
    Q_PROPERTY(ZuAudioDevice* inputDevice READ inputDevice WRITE setInputDevice NOTIFY inputDeviceChanged)
    Q_PROPERTY(ZuAudioDevice* defaultOutputDevice READ defaultOutputDevice NOTIFY defaultOutputDeviceChanged)
    Q_PROPERTY(ZuAudioDevice* defaultInputDevice READ defaultInputDevice NOTIFY defaultInputDeviceChanged)
    Q_PROPERTY(QQmlListProperty<ZuAudioDevice> outputDevices READ outputDevicesList NOTIFY outputDevicesChanged)
    Q_PROPERTY(QQmlListProperty<ZuAudioDevice> inputDevices READ inputDevicesList NOTIFY inputDevicesChanged)
    Q_PROPERTY(QStringList outputDevicesNames READ outputDevicesNames NOTIFY outputDevicesNamesChanged)
    Q_PROPERTY(QStringList inputDevicesNames READ inputDevicesNames NOTIFY inputDevicesNamesChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(ZuAudioHost* host READ host CONSTANT)

public:
    enum Capability {
        AudioOutput = 2,
        AudioInput = 4,
        MidiOutput = 8,
        MidiInput = 16,
        Effect = 32,
        Instrument = 64
    };
    Q_ENUM(Capability)

    // Makes the back end for a manager. The product and the tests choose it;
    // without one the manager drives RtAudio.
    using EngineFactory = ZuAudioEngine* (*)(ZuAudioManager* manager);
    static void setEngineFactory(EngineFactory factory);
    static ZuAudioEngine* createRtAudioEngine(ZuAudioManager* manager);

    explicit ZuAudioManager(QObject* parent = nullptr, int type = ZuAudioHost::Standalone,
                            int sampleRate = 44100, int bufferSize = 512,
                            EngineFactory factory = nullptr);
    ~ZuAudioManager() override;

    static ZuAudioManager* instance();

    void setCapabilities(int capabilities);
    int capabilities() const { return m_capabilities; }

    // ZuAudioObject: attaching the kernel hands it the host and the rate.
    void setNext(ZuAudioObject* next) override;
    void setSampleRate(uint32_t rate) override { setSampleRate(int(rate)); }

    int bufferSize() const;
    // The rate asked for; the stream opens at it when the device offers it.
    int sampleRate() const;
    // The rate the transport and the chain run at: the open stream's rate,
    // or the one the next stream opens at.
    int activeSampleRate() const { return int(m_sampleRate); }
    ZuAudioDevice* outputDevice() const;
    void setOutputDevice(ZuAudioDevice* device);
    ZuAudioDevice* inputDevice() const;
    void setInputDevice(ZuAudioDevice* device);
    ZuAudioDevice* defaultOutputDevice() const;
    ZuAudioDevice* defaultInputDevice() const;
    QList<ZuAudioDevice*> outputDeviceList() const;
    QList<ZuAudioDevice*> inputDeviceList() const;
    QStringList outputDevicesNames() const;
    QStringList inputDevicesNames() const;

    bool running() const { return m_running; }
    void setRunning(bool running);

    ZuAudioEngine* engine() const { return m_engine; }

    Q_INVOKABLE void setBufferSize(int bufferSize);
    Q_INVOKABLE void setSampleRate(int sampleRate);
    Q_INVOKABLE bool start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void updateAndroidAudioDevices(int id, QString name, bool input, QList<int> sampleRates,
                                               int channels);
    Q_INVOKABLE void updateAudioDevicesFinished();

public slots:
    void handleTransportBarAction(int value);
    void midiOutThroughAudiobus(int status, int data1, int data2);

signals:
    void bufferSizeChanged();
    void sampleRateChanged();
    void outputDeviceChanged();
    void inputDeviceChanged();
    void defaultOutputDeviceChanged();
    void defaultInputDeviceChanged();
    void outputDevicesChanged();
    void inputDevicesChanged();
    void outputDevicesNamesChanged();
    void inputDevicesNamesChanged();
    void runningChanged();
    void activeSampleRateChanged();
    // The stream cannot open, in words (the device and the reason); sent
    // once per distinct failure.
    void streamFailed(QString message);

private:
    QQmlListProperty<ZuAudioDevice> outputDevicesList();
    QQmlListProperty<ZuAudioDevice> inputDevicesList();
    // Starts the back end at the rate its device runs at, carried through
    // the chain first, and announces a block size the library changed.
    bool startEngine();
    // Host and chain to a new rate, while no stream runs.
    void applyActiveSampleRate(int rate, bool force);
    void reportStartFailure();
    // While a stream is wanted and none runs: rescan, and when the device
    // list changed, select again and retry.
    void retryOnDeviceChange();
    // The rescan ticks only while a stream is wanted and none runs.
    void watchDevices();

    bool m_running = false;
    bool m_streamWanted = false;
    int m_capabilities = 0;
    QString m_reportedFailure;
    QTimer* m_retryTimer = nullptr;
    ZuAudioEngine* m_engine = nullptr;
    ZuAudioHost* m_audioHost = nullptr;
};
