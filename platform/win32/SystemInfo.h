// Facts about the system: folders.
#pragma once

#include "platform/win32/Types.h"

// The length copied (without the terminating zero), or the size needed (with it) when the
// buffer is too small, or 0 on failure.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
