/*
 * Reads the performance counter and its frequency from the clock host through withClock and casts
 * each answer to LONGLONG for QuadPart. A null output pointer returns FALSE without asking the
 * clock.
 */
#include "platform/win32/Profile.h"

#include "platform/win32/HostCalls.h"

using platform::win32::ClockHost;
using platform::win32::withClock;

BOOL QueryPerformanceCounter(LARGE_INTEGER* performanceCount)
{
    if (performanceCount == nullptr) {
        return FALSE;
    }
    performanceCount->QuadPart =
        static_cast<LONGLONG>(withClock([](ClockHost& clock) { return clock.performanceCounter(); }));
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        return FALSE;
    }
    frequency->QuadPart =
        static_cast<LONGLONG>(withClock([](ClockHost& clock) { return clock.performanceFrequency(); }));
    return TRUE;
}
