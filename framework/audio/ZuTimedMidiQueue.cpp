#include "ZuTimedMidiQueue.h"

#include <algorithm>

namespace {

constexpr int64_t kSecond = 1000000000;
// Stamps further than this from the block are clamped before the frame
// arithmetic, which then cannot overflow at any rate.
constexpr int64_t kFarNs = 10 * kSecond;

// Nearest whole of a / b for b > 0, rounding halves up, for either sign of a.
int64_t nearest(int64_t a, int64_t b)
{
    const int64_t shifted = a + b / 2;
    return shifted >= 0 ? shifted / b : -((-shifted + b - 1) / b);
}

} // namespace

bool ZuTimedMidiQueue::isStreaming(uint64_t now) const
{
    if (!m_started)
        return false;
    const uint64_t stall = std::max<uint64_t>(kStallBlocks * m_period, kMinStallNs);
    // A stamp taken on another thread just before the block began reads
    // earlier than it: that still streams.
    return int64_t(now - m_callbackAt) <= int64_t(stall);
}

bool ZuTimedMidiQueue::push(uint64_t arrival, const Message& message)
{
    if (m_count == kCapacity)
        return false;
    Entry& entry = m_entries[(m_head + m_count) % kCapacity];
    entry.arrival = arrival;
    entry.message = message;
    entry.due = kNotPlaced;
    entry.waited = false;
    ++m_count;
    return true;
}

void ZuTimedMidiQueue::beginBlock(uint64_t now, int frames, int rate)
{
    if (frames <= 0 || rate <= 0)
        return;
    const uint64_t period = uint64_t(frames) * uint64_t(kSecond) / uint64_t(rate);
    if (!m_started || frames != m_frames || rate != m_rate)
        m_blockStart.reset();
    m_blockStart.next(now, m_period);
    m_started = true;
    m_callbackAt = now;
    m_period = period;
    m_frames = frames;
    m_rate = rate;

    // In arrival order, each at the frame it arrived at and never before the
    // message ahead of it. One that arrived after this block began waits for
    // the next one, and so does everything behind it; a stamp further ahead
    // than that, or one that already waited, is clamped into this block, as
    // one from long ago is to its start.
    int previous = 0;
    bool holding = false;
    for (int i = 0; i < m_count; ++i) {
        Entry& entry = at(i);
        if (holding) {
            entry.due = kNotPlaced;
            continue;
        }
        const int64_t frame = frameOf(entry.arrival);
        if (frame >= frames && frame < 2 * int64_t(frames) && !entry.waited) {
            entry.waited = true;
            entry.due = kNotPlaced;
            holding = true;
            continue;
        }
        const int due = std::max(previous, int(std::clamp<int64_t>(frame, 0, frames - 1)));
        entry.due = due;
        previous = due;
    }
}

int64_t ZuTimedMidiQueue::frameOf(uint64_t arrival) const
{
    const int64_t since = std::clamp(int64_t(arrival - m_blockStart.start()), -kFarNs, kFarNs);
    return m_frames + nearest(since * m_rate, kSecond);
}

int ZuTimedMidiQueue::nextDue() const
{
    return m_count == 0 ? kNotPlaced : at(0).due;
}

void ZuTimedMidiQueue::popFront(Message* out)
{
    if (out)
        *out = at(0).message;
    m_head = (m_head + 1) % kCapacity;
    --m_count;
}

bool ZuTimedMidiQueue::takeDue(int frame, Message* out)
{
    if (m_count == 0 || at(0).due == kNotPlaced || at(0).due > frame)
        return false;
    popFront(out);
    return true;
}

bool ZuTimedMidiQueue::takeAny(Message* out)
{
    if (m_count == 0)
        return false;
    popFront(out);
    return true;
}
