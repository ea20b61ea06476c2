// Clocks, /proc readings and the timing head of an audio chain, shared by
// the benchmarks.
#pragma once

#include "ZuAudioObject.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace bench {

inline int64_t clockNs(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Read without a system call (a thread's CPU clock takes one, which costs
// about what a short render would measure): a render of some microseconds is
// seldom interrupted, so its wall time stands for its CPU time.
inline int64_t monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

inline double wallSeconds()
{
    return double(monotonicNs()) * 1e-9;
}

inline double cpuSecondsOf(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A thread of this process by its name, or by its id where it has none.
inline QString threadName(const QString& task)
{
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : task;
}

inline double processCpuSeconds()
{
    return double(clockNs(CLOCK_PROCESS_CPUTIME_ID)) * 1e-9;
}

// utime and stime from a process's or thread's stat line, or `unreadable`;
// the name before them may hold spaces, so fields count from its closing
// parenthesis.
inline double statCpuSeconds(const QString& statPath, double unreadable = 0.0)
{
    QFile file(statPath);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable;
    const QByteArray line = file.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return unreadable;
    return double(fields.at(11).toLong() + fields.at(12).toLong()) / double(sysconf(_SC_CLK_TCK));
}

// The voluntary and involuntary context switches from a thread's status file.
struct Switches
{
    long voluntary = 0;
    long involuntary = 0;
};

inline Switches readSwitches(const QString& statusPath)
{
    Switches s;
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return s;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            s.voluntary = line.mid(24).trimmed().toLong();
        else if (line.startsWith("nonvoluntary_ctxt_switches:"))
            s.involuntary = line.mid(27).trimmed().toLong();
    }
    return s;
}

// Heads a chain: hands the host and the rate on to the link behind it, so
// that a subclass only times processInterleaved.
class ChainHead : public ZuAudioObject
{
public:
    void setHost(ZuAudioHost* host) override
    {
        ZuAudioObject::setHost(host);
        if (m_next)
            m_next->setHost(host);
    }
    void setSampleRate(uint32_t rate) override
    {
        ZuAudioObject::setSampleRate(rate);
        if (m_next)
            m_next->setSampleRate(rate);
    }
};

} // namespace bench
