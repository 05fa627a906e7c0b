/*
 * Keeps a per-thread last error code, starting at zero.
 */
#include "platform/win32/Errors.h"

namespace {
thread_local DWORD lastError = 0;
}

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD errorCode)
{
    lastError = errorCode;
}
