/*
 * Forwards the folder queries to the installed host through serve, with 0 and ERROR_PATH_NOT_FOUND
 * as its fallback, and derives GetTickCount64 from the clock host's performance counter.
 */
#include "platform/win32/SystemInfo.h"

#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return serve([&](Host& host) { return host.getSystemDirectory(buffer, size); }, 0U, ERROR_PATH_NOT_FOUND);
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size)
{
    return serve([&](Host& host) { return host.getWindowsDirectory(buffer, size); }, 0U, ERROR_PATH_NOT_FOUND);
}

ULONGLONG GetTickCount64()
{
    return platform::win32::withClock([](platform::win32::ClockHost& clock) {
        // For example, a 10,000,000 Hz frequency gives 10,000 ticks per millisecond, and a count
        // of 25,000,000 gives 2500. Below 1000 Hz this rounds to 0, and the result is 0 rather
        // than a division by zero.
        const ULONGLONG perMillisecond = clock.performanceFrequency() / 1000;
        return perMillisecond == 0 ? 0 : clock.performanceCounter() / perMillisecond;
    });
}
