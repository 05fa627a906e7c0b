// The machine's time: real, or virtual, where a sleep or a request's duration moves the
// clock on at once, so tests and benchmarks need not wait. Safe from any thread; it never
// takes the machine's lock.
#pragma once

#include <atomic>

#include "platform/win32/Types.h"

namespace platform::sim {

class Clock {
public:
    // Counts per second of counter(), as QueryPerformanceFrequency reports it.
    static ULONGLONG frequency();

    bool isVirtual() const { return virtual_.load(); }
    // Virtual time starts where real time stands, so the clock never goes back.
    void setVirtual(bool isVirtual);

    ULONGLONG counter() const;
    // Real: sleeps. Virtual: moves the clock on and returns at once.
    void sleep(DWORD milliseconds);
    // Virtual: moves the clock on. Real: nothing (real time passes by itself).
    void advance(DWORD milliseconds);
    // Virtual: moves the clock on to a counter value unless it stands there already.
    void advanceTo(ULONGLONG counter);
    // The counter value milliseconds from now.
    ULONGLONG after(DWORD milliseconds) const;

private:
    std::atomic<bool> virtual_{false};
    std::atomic<ULONGLONG> virtualCounter_{0};
};

} // namespace platform::sim
