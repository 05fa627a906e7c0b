// The handles of the standard streams (internal to the platform layer).
#pragma once

#include "platform/win32/Types.h"

namespace platform::win32 {

// The values a console gives its standard handles; none of them is a multiple of 4, so
// they never collide with the handles the host hands out.
inline HANDLE stdHandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(3 + 4 * fd));
}

// The stream number of a standard handle, or -1.
inline int fdOfStdHandle(HANDLE handle)
{
    const auto value = reinterpret_cast<ULONG_PTR>(handle);
    return (value == 3 || value == 7 || value == 11) ? static_cast<int>((value - 3) / 4) : -1;
}

inline bool isStdHandle(HANDLE handle)
{
    return fdOfStdHandle(handle) >= 0;
}

} // namespace platform::win32
