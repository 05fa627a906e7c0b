/*
 * Keeps the process-wide host under a mutex and supplies the default behaviour of the host
 * families that are not pure interfaces. By default, libraries come from the file system, time is
 * a real monotonic clock, and there is no console window.
 */
#include "platform/win32/Host.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/win32/Errors.h"

namespace platform::win32 {

namespace {

std::mutex hostMutex;
std::shared_ptr<Host> installedHost;

} // namespace

std::shared_ptr<Host> installHost(std::shared_ptr<Host> host)
{
    std::lock_guard lock(hostMutex);
    // The swap stores the new host and leaves the old one in the parameter, so it can be returned.
    std::swap(installedHost, host);
    return host;
}

std::shared_ptr<Host> currentHost()
{
    std::lock_guard lock(hostMutex);
    // Returns a copy, so the caller keeps its host alive even if another thread installs a
    // replacement.
    return installedHost;
}

ULONGLONG realCounter()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give 100 ns counts: 1.5 s is 1,500,000,000 ns, which is
    // 15,000,000 counts at realCounterFrequency.
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100);
}

void realSleep(DWORD milliseconds)
{
    // A zero wait only gives up the rest of the time slice.
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::optional<HMODULE> LibraryHost::loadLibrary(LPCSTR)
{
    // No value means the file system serves every path.
    return std::nullopt;
}

BOOL LibraryHost::freeLibrary(HMODULE)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

FARPROC LibraryHost::getProcAddress(HMODULE, LPCSTR)
{
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

std::optional<std::string> LibraryHost::moduleFileName(HMODULE)
{
    SetLastError(ERROR_MOD_NOT_FOUND);
    return std::nullopt;
}

void ClockHost::sleep(DWORD milliseconds)
{
    realSleep(milliseconds);
}

ULONGLONG ClockHost::performanceCounter()
{
    return realCounter();
}

ULONGLONG ClockHost::performanceFrequency()
{
    return realCounterFrequency;
}

HWND ConsoleWindowHost::getConsoleWindow()
{
    return nullptr;
}

HMENU ConsoleWindowHost::getSystemMenu(HWND, BOOL)
{
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
}

BOOL ConsoleWindowHost::enableMenuItem(HMENU, UINT, UINT)
{
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    // EnableMenuItem reports a missing menu item with -1, not FALSE.
    return -1;
}

} // namespace platform::win32
