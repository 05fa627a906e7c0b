// The process's event objects and its access token (internal to the platform layer).
#pragma once

#include "platform/win32/Types.h"

namespace platform::win32 {

// Event handles are numbers the host never hands out (the host's are multiples of four,
// the standard handles three more than one), so CloseHandle can tell them apart.
bool isEventHandle(HANDLE handle);
// FALSE with ERROR_INVALID_HANDLE when it names no open event.
BOOL closeEvent(HANDLE handle);

// The handle OpenProcessToken hands out, which CloseHandle accepts.
bool isTokenHandle(HANDLE handle);

} // namespace platform::win32
