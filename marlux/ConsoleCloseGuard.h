#pragma once

// Keeps the console window's Close item disabled for the life of the object, so the
// user cannot close the window through its system menu while firmware is being written.

#include "platform/win32/Windows.h"

namespace marlux::voraxssd {

class ConsoleCloseGuard {
public:
    ConsoleCloseGuard();
    // Puts the Close item back as it was; nothing when no menu was touched.
    ~ConsoleCloseGuard();
    ConsoleCloseGuard(const ConsoleCloseGuard&) = delete;
    ConsoleCloseGuard& operator=(const ConsoleCloseGuard&) = delete;

private:
    HMENU systemMenu = nullptr;
    UINT previousState = MF_ENABLED;
};

} // namespace marlux::voraxssd
