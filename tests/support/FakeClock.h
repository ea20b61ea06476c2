#pragma once

#include "ZuClock.h"

#include <atomic>

// A clock the test steps by hand: now() reads what was set.
class FakeClock : public ZuClock
{
public:
    explicit FakeClock(uint64_t start = 1000000000ull) : m_now(start) {}

    uint64_t now() override { return m_now.load(std::memory_order_relaxed); }
    void set(uint64_t ns) { m_now.store(ns, std::memory_order_relaxed); }
    void advance(uint64_t ns) { m_now.fetch_add(ns, std::memory_order_relaxed); }
    // Steps by the duration of `frames` at `rate`, to the nanosecond.
    void advanceFrames(int frames, int rate) { advance(uint64_t(frames) * 1000000000ull / uint64_t(rate)); }

private:
    std::atomic<uint64_t> m_now;
};
