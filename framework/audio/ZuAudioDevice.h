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

signals:
    void nameChanged();
    void sampleRatesChanged();
    void inputChannelsChanged();
    void outputChannelsChanged();

private:
    int m_inputChannels = 0;
    int m_outputChannels = 0;
    QString m_name;
    QStringList m_sampleRates;
};
