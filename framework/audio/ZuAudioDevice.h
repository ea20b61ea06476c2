#pragma once

#include <QObject>
#include <QStringList>

// One audio device as the back end's library reports it.
class ZuAudioDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QStringList sampleRates READ sampleRates WRITE setSampleRates NOTIFY sampleRatesChanged)
    Q_PROPERTY(int inputChannels READ inputChannels WRITE setInputChannels NOTIFY inputChannelsChanged)
    Q_PROPERTY(int outputChannels READ outputChannels WRITE setOutputChannels NOTIFY outputChannelsChanged)
    Q_PROPERTY(int preferredSampleRate READ preferredSampleRate WRITE setPreferredSampleRate
                   NOTIFY preferredSampleRateChanged)

public:
    explicit ZuAudioDevice(QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QStringList sampleRates() const { return m_sampleRates; }
    void setSampleRates(const QStringList& rates);
    int inputChannels() const { return m_inputChannels; }
    void setInputChannels(int channels);
    int outputChannels() const { return m_outputChannels; }
    void setOutputChannels(int channels);
    // The rate the device runs at by itself (a JACK server's rate); 0 when
    // the library does not say.
    int preferredSampleRate() const { return m_preferredSampleRate; }
    void setPreferredSampleRate(int rate);

    // Same name, channels and rates: the same device as far as a stream goes.
    bool sameAs(const ZuAudioDevice& other) const;

signals:
    void nameChanged();
    void sampleRatesChanged();
    void inputChannelsChanged();
    void outputChannelsChanged();
    void preferredSampleRateChanged();

private:
    int m_inputChannels = 0;
    int m_outputChannels = 0;
    int m_preferredSampleRate = 0;
    QString m_name;
    QStringList m_sampleRates;
};
