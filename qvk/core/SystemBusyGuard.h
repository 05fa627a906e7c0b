// Keeps the machine awake and holds off console interrupts while firmware is written.
#pragma once

#include "platform/win32/Types.h"

namespace qvk::core {

// Nested guards share one installation: the first entry asks the system to stay awake and
// installs the console handler, the last exit removes both. A console event that arrives
// meanwhile is held until the last guard is left.
class SystemBusyGuard {
public:
    SystemBusyGuard();
    ~SystemBusyGuard();
    SystemBusyGuard(const SystemBusyGuard&) = delete;
    SystemBusyGuard& operator=(const SystemBusyGuard&) = delete;

    // Waits, in steps of 1000 ms, until no guard is alive; then FALSE, so the process's
    // next handler deals with the event.
    static BOOL WINAPI consoleCtrlHandler(DWORD ctrlType);
};

} // namespace qvk::core
