#pragma once

#include "ZuCycleStart.h"

#include <cstdint>

// MIDI messages stamped with the time they arrived, each played one block
// later than it arrived, at its own frame: whatever moment of a block a
// message comes in, it sounds the same time after, so notes played evenly
// stay even. The latency is one block, the least that lets every message of
// the block before be placed; so a message that arrived during the block
// before this one is due in this one at the frame it arrived at.
//
// Each message names its source (a MIDI input). Order is kept within a
// source only: a message never plays before one its own source sent ahead of
// it, while the messages of other sources keep their own frames.
//
// Times are nanoseconds of the clock the MIDI inputs stamp with, the same
// one the audio thread reads at the start of a block. The threads that push
// and the audio thread that takes are serialised by the caller (the
// instrument's note lock); nothing here allocates.
class ZuTimedMidiQueue
{
public:
    static constexpr int kCapacity = 512;
    // Sources told apart within one block; any further ones share the last
    // place, which keeps each one's order and only ties their frames.
    static constexpr int kMaxSources = 16;
    // Blocks that may go by without a start before the stream counts as
    // stopped, and the least time that is.
    static constexpr int kStallBlocks = 8;
    static constexpr uint64_t kMinStallNs = 20000000u;

    struct Message
    {
        int status = 0;
        int data1 = 0;
        int data2 = 0;
    };

    bool isEmpty() const { return m_live == 0; }
    int size() const { return m_live; }
    // Whether a stream renders: a block began lately.
    bool isStreaming(uint64_t now) const;
    // False when full; the message is then not stored.
    bool push(uint64_t arrival, const Message& message, int source = 0);

    // Audio thread: a block of `frames` at `rate` starts; `now` is read at
    // the start of its callback. Places every message that is due in it.
    void beginBlock(uint64_t now, int frames, int rate);
    // The earliest frame of the current block at which a message is due, or
    // -1 when none is due in it.
    int nextDue() const { return m_nextDue; }
    // Takes the oldest message due at or before `frame`.
    bool takeDue(int frame, Message* out);
    // Takes the oldest message whatever its time.
    bool takeAny(Message* out);

    // Where the current block began on the stamps' clock (block starts
    // smoothed over the scheduler's delays).
    uint64_t blockStart() const { return m_blockStart.start(); }

private:
    static constexpr int kNotPlaced = -1;

    struct Entry
    {
        uint64_t arrival = 0;
        Message message;
        int source = 0;
        int due = kNotPlaced;
        bool waited = false;
        // Taken out of turn, ahead of an older message of another source;
        // its slot is freed once everything before it has gone.
        bool taken = false;
    };

    Entry& at(int i) { return m_entries[(m_head + i) % kCapacity]; }
    const Entry& at(int i) const { return m_entries[(m_head + i) % kCapacity]; }
    // The frame of this block whose time the message arrived at, one block
    // on; outside 0..frames - 1 when it arrived before or after.
    int64_t frameOf(uint64_t arrival) const;
    void take(int i, Message* out);
    void dropTakenFront();
    // Closes the gaps that messages taken out of turn left.
    void compact();
    void findNextDue();

    Entry m_entries[kCapacity];
    int m_head = 0;
    // Slots in use, taken ones included; m_live counts those still waiting.
    int m_count = 0;
    int m_live = 0;
    int m_nextDue = kNotPlaced;

    bool m_started = false;
    ZuCycleStart m_blockStart;
    uint64_t m_callbackAt = 0;
    uint64_t m_period = 0;
    int m_frames = 0;
    int m_rate = 0;
};
