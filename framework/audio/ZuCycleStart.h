#pragma once

#include <cstdint>

// Where a periodic callback's cycle really began, from the times its
// callbacks started: a callback runs a little after its cycle began, by
// however long the scheduler (and whatever ran first) took. The earliest
// starts are the true ones, so an early start is taken at once and a late
// one followed only a little (enough to follow a clock that runs slow). A
// start more than half a cycle late (the first, a dropped cycle, a stall) is
// taken as it is; the next on-time start corrects it.
class ZuCycleStart
{
public:
    static constexpr int kLateFollow = 64;

    // The cycle that starts now, `sincePrevious` nanoseconds of stream after
    // the previous one began; returns the estimate of its start.
    uint64_t next(uint64_t now, uint64_t sincePrevious)
    {
        const uint64_t expected = m_start + sincePrevious;
        const int64_t late = int64_t(now - expected);
        if (!m_started || late <= 0 || late > int64_t(sincePrevious / 2))
            m_start = now;
        else
            m_start = expected + uint64_t(late / kLateFollow);
        m_started = true;
        return m_start;
    }

    void reset() { m_started = false; }
    uint64_t start() const { return m_start; }

private:
    bool m_started = false;
    uint64_t m_start = 0;
};
