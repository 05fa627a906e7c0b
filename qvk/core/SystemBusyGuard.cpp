/*
 * Keeps one process-wide count of living guards, shared by the writing thread and the console
 * handler's thread. The guard that raises the count from zero asks the system to stay awake and
 * installs the handler. The guard that lowers it from one removes the handler and sets
 * ES_CONTINUOUS alone, which drops the wake requests.
 */
#include "qvk/core/SystemBusyGuard.h"

#include <atomic>
#include <cstdint>

#include "platform/win32/Console.h"
#include "platform/win32/Power.h"
#include "platform/win32/Synch.h"

namespace qvk::core {

namespace {
// Changed by the thread that writes firmware, read by the console handler's thread.
std::atomic<int32_t> busyCount{0};
} // namespace

SystemBusyGuard::SystemBusyGuard()
{
    if (busyCount.load() == 0) {
        SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
        SetConsoleCtrlHandler(&SystemBusyGuard::consoleCtrlHandler, TRUE);
    }
    ++busyCount;
}

SystemBusyGuard::~SystemBusyGuard()
{
    const int32_t count = busyCount.load();
    if (count == 0) {
        return;
    }
    if (count == 1) {
        SetConsoleCtrlHandler(&SystemBusyGuard::consoleCtrlHandler, FALSE);
        SetThreadExecutionState(ES_CONTINUOUS);
    }
    --busyCount;
}

BOOL WINAPI SystemBusyGuard::consoleCtrlHandler(DWORD)
{
    while (busyCount.load() != 0) {
        Sleep(1000);
    }
    return FALSE;
}

} // namespace qvk::core
