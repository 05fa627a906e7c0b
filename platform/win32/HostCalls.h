// How a Win32 function hands its call to the installed host (internal to the platform
// layer): a host must not throw, but nothing thrown may cross a Win32 function either.
#pragma once

#include <new>

#include "platform/win32/Errors.h"
#include "platform/win32/Host.h"

namespace platform::win32 {

// For functions that report failure through the last error.
template <typename Call, typename Result>
Result serve(Call&& call, Result failure, DWORD noHostError)
{
    const auto host = currentHost();
    if (!host) {
        SetLastError(noHostError);
        return failure;
    }
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return failure;
}

// For functions that return their error (the registry).
template <typename Call>
LSTATUS serveStatus(Call&& call, LSTATUS noHostError)
{
    const auto host = currentHost();
    if (!host) {
        return noHostError;
    }
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

// Runs call on the installed host's clock, or on the real one when none is installed.
template <typename Call>
auto withClock(Call&& call)
{
    static ClockHost realClock;
    const auto host = currentHost();
    return host ? call(static_cast<ClockHost&>(*host)) : call(realClock);
}

} // namespace platform::win32
