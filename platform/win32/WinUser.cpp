/*
 * Routes three Win32 user calls to the platform host through serve, each with its own fallback
 * result and error code: null handles for the console window and system menu, -1 for
 * EnableMenuItem.
 */
#include "platform/win32/WinUser.h"

#include "platform/win32/Console.h"
#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

HWND GetConsoleWindow()
{
    return serve([](Host& host) { return host.getConsoleWindow(); }, HWND{nullptr}, ERROR_SUCCESS);
}

HMENU GetSystemMenu(HWND window, BOOL revert)
{
    return serve([&](Host& host) { return host.getSystemMenu(window, revert); }, HMENU{nullptr},
                 ERROR_INVALID_WINDOW_HANDLE);
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    return serve([&](Host& host) { return host.enableMenuItem(menu, item, enable); }, BOOL{-1},
                 ERROR_INVALID_MENU_HANDLE);
}
