#include "ZuQuitSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The write end, for the handler; -1 while no instance is active. Lock-free,
// so the handler may read it.
std::atomic<int> g_writeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void writeSignalNumber(int signalNumber)
{
    // Only async-signal-safe calls here, and errno as it was found.
    const int savedErrno = errno;
    const char byte = char(signalNumber);
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1);
        (void)written;
    }
    errno = savedErrno;
}
}

ZuQuitSignals::ZuQuitSignals(QObject* parent)
    : QObject(parent)
{
    if (g_writeFd >= 0) {
        qWarning("Quit signals are already handled by another object");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0) {
        qWarning("Cannot create the socket pair for quit signals: %s", strerror(errno));
        m_fds[0] = m_fds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ZuQuitSignals::readPending);
    g_writeFd = m_fds[0];

    struct sigaction action {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, &m_previousTerm);
    sigaction(SIGINT, &action, &m_previousInt);
    sigaction(SIGHUP, &action, &m_previousHup);
}

ZuQuitSignals::~ZuQuitSignals()
{
    if (!m_notifier)
        return;
    sigaction(SIGTERM, &m_previousTerm, nullptr);
    sigaction(SIGINT, &m_previousInt, nullptr);
    sigaction(SIGHUP, &m_previousHup, nullptr);
    g_writeFd = -1;
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void ZuQuitSignals::readPending()
{
    char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(m_fds[1], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit received(int(bytes[i]));
    }
}
