// Handle values of the simulated machine, shared by device handles and registry keys as on
// Windows, where both come from one handle table.
#pragma once

#include "platform/win32/Types.h"

namespace platform::sim {

class HandleNumbers {
public:
    HANDLE next()
    {
        const ULONG_PTR value = next_;
        next_ += 4;
        return reinterpret_cast<HANDLE>(value);
    }

private:
    ULONG_PTR next_ = 0x100;
};

} // namespace platform::sim
