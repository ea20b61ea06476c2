#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C in a terminal,
// the terminal closed) into the signal `received` on the GUI thread, so that
// the program can leave its event loop and shut down in order. The handler only writes the signal's
// number into a socket pair; a second signal of the same kind ends the
// process at once, for a shutdown that hangs. One instance at a time; the
// previous handlers come back when it is destroyed.
class ZuQuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit ZuQuitSignals(QObject* parent = nullptr);
    ~ZuQuitSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPending();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previousTerm {};
    struct sigaction m_previousInt {};
    struct sigaction m_previousHup {};
};
