#include "ZuFrameNotifier.h"

#include "framework/core/ZuHappensBefore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>

ZuFrameNotifier::ZuFrameNotifier(QObject* parent)
    : QObject(parent)
{
}

int ZuFrameNotifier::frameIntervalMs()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
    return std::clamp(int(std::floor(1000.0 / rate)), 4, 40);
}

void ZuFrameNotifier::changed()
{
    m_dirty.store(true);
    if (QThread::currentThread() == thread()) {
        if (!m_frame.isActive())
            wake();
        return;
    }
    if (!m_wakePosted.exchange(true))
        ZuHappensBefore::postQueuedCall(this, "wake", &m_wakePosted);
}

void ZuFrameNotifier::wake()
{
    ZuHappensBefore::acquire(&m_wakePosted);
    m_wakePosted.store(false);
    // Within a frame of the last notice the frame's timer tells it.
    if (m_frame.isActive() || !m_dirty.exchange(false))
        return;
    emit due();
    m_frame.start(frameIntervalMs(), Qt::PreciseTimer, this);
}

void ZuFrameNotifier::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_frame.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    if (m_dirty.exchange(false))
        emit due();
    else
        m_frame.stop();
}
