#include "ZuAudioDevice.h"

ZuAudioDevice::ZuAudioDevice(QObject* parent)
    : QObject(parent)
{
}

void ZuAudioDevice::setName(const QString& name)
{
    m_name = name;
    emit nameChanged();
}

void ZuAudioDevice::setSampleRates(const QStringList& rates)
{
    m_sampleRates = rates;
    emit sampleRatesChanged();
}

void ZuAudioDevice::setInputChannels(int channels)
{
    m_inputChannels = channels;
    emit inputChannelsChanged();
}

void ZuAudioDevice::setOutputChannels(int channels)
{
    m_outputChannels = channels;
    emit outputChannelsChanged();
}
