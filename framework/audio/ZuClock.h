#pragma once

#include <QObject>

#include <cstdint>

// Monotonic nanosecond time source of the sound engine. now() is virtual so
// that tests can hand the audio host a clock they step themselves.
class ZuClock : public QObject
{
    Q_OBJECT

public:
    explicit ZuClock(QObject* parent = nullptr);

    // Nanoseconds from an arbitrary origin; never decreases. Safe on the audio
    // thread (no allocation, no lock).
    virtual uint64_t now();

    // The system's monotonic clock, which every ZuClock reads unless a test
    // replaced it: what a MIDI input stamps a message's arrival with.
    static uint64_t monotonicNow();
};
