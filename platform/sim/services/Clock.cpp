/*
 * Keeps either the real performance counter or a virtual one that moves only through sleep,
 * advance or advanceTo; counter and after read whichever is active.
 */
#include "platform/sim/services/Clock.h"

#include "platform/win32/Host.h"

namespace platform::sim {

ULONGLONG Clock::frequency()
{
    return win32::realCounterFrequency;
}

void Clock::setVirtual(bool isVirtual)
{
    // Seeded only when switching on, so a repeated setVirtual(true) keeps the virtual time already
    // reached.
    if (isVirtual && !virtual_.load()) {
        virtualCounter_.store(win32::realCounter());
    }
    virtual_.store(isVirtual);
}

ULONGLONG Clock::counter() const
{
    return virtual_.load() ? virtualCounter_.load() : win32::realCounter();
}

void Clock::sleep(DWORD milliseconds)
{
    if (virtual_.load()) {
        advance(milliseconds);
    } else {
        win32::realSleep(milliseconds);
    }
}

void Clock::advance(DWORD milliseconds)
{
    if (virtual_.load()) {
        // Counts per millisecond are truncated. With a frequency of 10,000,000, advancing 5 ms
        // adds 50,000.
        virtualCounter_.fetch_add(static_cast<ULONGLONG>(milliseconds) * (frequency() / 1000));
    }
}

void Clock::advanceTo(ULONGLONG counter)
{
    if (!virtual_.load()) {
        return;
    }
    ULONGLONG current = virtualCounter_.load();
    // A failed compare_exchange_weak reloads current, so another thread's larger value ends the
    // loop without moving the clock back.
    while (current < counter && !virtualCounter_.compare_exchange_weak(current, counter)) {
    }
}

ULONGLONG Clock::after(DWORD milliseconds) const
{
    return counter() + static_cast<ULONGLONG>(milliseconds) * (frequency() / 1000);
}

} // namespace platform::sim
