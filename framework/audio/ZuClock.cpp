#include "ZuClock.h"

#include <time.h>

ZuClock::ZuClock(QObject* parent)
    : QObject(parent)
{
}

uint64_t ZuClock::now()
{
    return monotonicNow();
}

uint64_t ZuClock::monotonicNow()
{
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail for a valid clock id and pointer.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
