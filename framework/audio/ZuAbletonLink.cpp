#include "ZuAbletonLink.h"

#include "ZuAudioHost.h"

ZuAbletonLink::ZuAbletonLink(ZuAudioHost* host, double)
    : QObject(host)
{
}

void ZuAbletonLink::setEnabled(bool enabled)
{
    m_enabled = enabled;
    emit enabledChanged();
}
