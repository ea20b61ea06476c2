#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>

class QWindow;

// Keeps a window drawn by Qt Quick's software renderer to the display's
// frame rate. That renderer draws a frame for every update asked for a few
// milliseconds after the ask, whatever the display shows: a knob dragged by
// a mouse that reports 125 times a second was drawn 125 times a second. The
// pacer lets an update through at once when the last frame is a frame
// interval old, and holds it to the next frame otherwise, so that no change
// waits longer than a frame. GUI thread.
class ZuFramePacer : public QObject
{
    Q_OBJECT

public:
    // Paces `window` (not owned) from now on; a child of it.
    explicit ZuFramePacer(QWindow* window);

    int intervalMs() const { return m_intervalMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QWindow* m_window;
    int m_intervalMs;
    QElapsedTimer m_clock;
    qint64 m_lastFrameMs = -1;
    QBasicTimer m_held;
    bool m_passing = false;
};
