// Facts about the system: folders and the time since start.
#pragma once

#include "platform/win32/Types.h"

// The length copied (without the terminating zero), or the size needed (with it) when the
// buffer is too small, or 0 on failure.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
// As GetSystemDirectoryA, for the Windows folder.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// Milliseconds since an arbitrary start, on the clock of the performance counter.
ULONGLONG GetTickCount64();
