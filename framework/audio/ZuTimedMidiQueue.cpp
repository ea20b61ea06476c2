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

bool ZuTimedMidiQueue::push(uint64_t arrival, const Message& message, int source)
{
    if (m_count == kCapacity && m_live < m_count)
        compact();
    if (m_count == kCapacity)
        return false;
    Entry& entry = m_entries[(m_head + m_count) % kCapacity];
    entry.arrival = arrival;
    entry.message = message;
    entry.source = source;
    entry.due = kNotPlaced;
    entry.waited = false;
    entry.taken = false;
    ++m_count;
    ++m_live;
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

    // Each source in its own order, each message at the frame it arrived at
    // and never before the one its source sent ahead of it. One that arrived
    // after this block began waits for the next one, and so does everything
    // its source sent behind it; a stamp further ahead than that, or one that
    // already waited, is clamped into this block, as one from long ago is to
    // its start. Another source's messages go on at their own frames.
    struct Lane
    {
        int source;
        int previous;
        bool holding;
    };
    Lane lanes[kMaxSources];
    int laneCount = 0;
    const auto laneOf = [&](int source) -> Lane& {
        for (int l = 0; l < laneCount; ++l)
            if (lanes[l].source == source)
                return lanes[l];
        if (laneCount == kMaxSources)
            return lanes[kMaxSources - 1];
        lanes[laneCount] = Lane{source, 0, false};
        return lanes[laneCount++];
    };

    for (int i = 0; i < m_count; ++i) {
        Entry& entry = at(i);
        if (entry.taken)
            continue;
        Lane& lane = laneOf(entry.source);
        if (lane.holding) {
            entry.due = kNotPlaced;
            continue;
        }
        const int64_t frame = frameOf(entry.arrival);
        if (frame >= frames && frame < 2 * int64_t(frames) && !entry.waited) {
            entry.waited = true;
            entry.due = kNotPlaced;
            lane.holding = true;
            continue;
        }
        const int due = std::max(lane.previous, int(std::clamp<int64_t>(frame, 0, frames - 1)));
        entry.due = due;
        lane.previous = due;
    }
    findNextDue();
}

int64_t ZuTimedMidiQueue::frameOf(uint64_t arrival) const
{
    const int64_t since = std::clamp(int64_t(arrival - m_blockStart.start()), -kFarNs, kFarNs);
    return m_frames + nearest(since * m_rate, kSecond);
}

void ZuTimedMidiQueue::findNextDue()
{
    m_nextDue = kNotPlaced;
    for (int i = 0; i < m_count; ++i) {
        const Entry& entry = at(i);
        if (!entry.taken && entry.due != kNotPlaced && (m_nextDue == kNotPlaced || entry.due < m_nextDue))
            m_nextDue = entry.due;
    }
}

void ZuTimedMidiQueue::dropTakenFront()
{
    while (m_count > 0 && at(0).taken) {
        m_head = (m_head + 1) % kCapacity;
        --m_count;
    }
}

void ZuTimedMidiQueue::compact()
{
    int kept = 0;
    for (int i = 0; i < m_count; ++i) {
        if (!at(i).taken) {
            if (kept != i)
                at(kept) = at(i);
            ++kept;
        }
    }
    m_count = kept;
}

void ZuTimedMidiQueue::take(int i, Message* out)
{
    Entry& entry = at(i);
    if (out)
        *out = entry.message;
    entry.taken = true;
    --m_live;
    dropTakenFront();
    findNextDue();
}

bool ZuTimedMidiQueue::takeDue(int frame, Message* out)
{
    if (m_nextDue == kNotPlaced || m_nextDue > frame)
        return false;
    // The oldest that is due: within a source the dues never fall, so its
    // own order holds.
    for (int i = 0; i < m_count; ++i) {
        const Entry& entry = at(i);
        if (!entry.taken && entry.due != kNotPlaced && entry.due <= frame) {
            take(i, out);
            return true;
        }
    }
    return false;
}

bool ZuTimedMidiQueue::takeAny(Message* out)
{
    for (int i = 0; i < m_count; ++i) {
        if (!at(i).taken) {
            take(i, out);
            return true;
        }
    }
    return false;
}
