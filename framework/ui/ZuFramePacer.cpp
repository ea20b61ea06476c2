#include "ZuFramePacer.h"

#include "ZuFrameNotifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <QWindow>

ZuFramePacer::ZuFramePacer(QWindow* window)
    : QObject(window)
    , m_window(window)
    , m_intervalMs(ZuFrameNotifier::frameIntervalMs())
{
    m_clock.start();
    window->installEventFilter(this);
}

bool ZuFramePacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_passing)
        return QObject::eventFilter(watched, event);
    const qint64 now = m_clock.elapsed();
    const qint64 next = m_lastFrameMs + m_intervalMs;
    if (m_lastFrameMs < 0 || now >= next) {
        m_held.stop();
        m_lastFrameMs = now;
        return false;
    }
    if (!m_held.isActive())
        m_held.start(int(next - now), Qt::PreciseTimer, this);
    return true;
}

void ZuFramePacer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_held.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_held.stop();
    m_lastFrameMs = m_clock.elapsed();
    m_passing = true;
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &update);
    m_passing = false;
}
