#pragma once

#include <QBasicTimer>
#include <QObject>

#include <atomic>

// Tells the interface of a value that changes faster than the display draws
// (a wheel moved by a controller a thousand times a second): due() comes at
// once for the first change, then at most once a frame while changes go on,
// and once more after the last of them, so what is shown reaches the final
// value and lags it by no more than a frame. changed() from any thread;
// due() on the notifier's thread.
class ZuFrameNotifier : public QObject
{
    Q_OBJECT

public:
    explicit ZuFrameNotifier(QObject* parent = nullptr);

    // The display's frame interval, from the primary screen's refresh rate
    // (60 Hz where none is known).
    static int frameIntervalMs();

    void changed();

signals:
    void due();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    Q_INVOKABLE void wake();

    QBasicTimer m_frame;
    std::atomic<bool> m_dirty{false};
    std::atomic<bool> m_wakePosted{false};
};
