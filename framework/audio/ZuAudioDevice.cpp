/*
 * Holds the description of one audio device, filled in through setters that signal on each call,
 * even when the value stays the same.
 */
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

void ZuAudioDevice::setPreferredSampleRate(int rate)
{
    m_preferredSampleRate = rate;
    emit preferredSampleRateChanged();
}

// Rates compare as an ordered list, so the same rates in another order make a different device.
// ZuAudioEngine::addDevice() uses the answer to decide whether a rescan keeps the old object.
bool ZuAudioDevice::sameAs(const ZuAudioDevice& other) const
{
    return m_name == other.m_name && m_inputChannels == other.m_inputChannels
           && m_outputChannels == other.m_outputChannels && m_sampleRates == other.m_sampleRates
           && m_preferredSampleRate == other.m_preferredSampleRate;
}
