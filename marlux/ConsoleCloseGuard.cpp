/*
 * Greys out the console window's Close command for the object's lifetime. The constructor keeps
 * the menu and the item's prior flags. It leaves systemMenu null when there is no console window,
 * no system menu or no Close item, so the destructor restores only what it changed.
 */
#include "marlux/ConsoleCloseGuard.h"

namespace marlux::voraxssd {

ConsoleCloseGuard::ConsoleCloseGuard()
{
    const HWND window = GetConsoleWindow();
    if (window == nullptr) {
        return;
    }
    systemMenu = GetSystemMenu(window, FALSE);
    if (systemMenu == nullptr) {
        return;
    }
    const BOOL previous = EnableMenuItem(systemMenu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED);
    if (previous == -1) {
        // A menu without a Close item: there is nothing to put back.
        systemMenu = nullptr;
        return;
    }
    previousState = static_cast<UINT>(previous);
}

ConsoleCloseGuard::~ConsoleCloseGuard()
{
    if (systemMenu != nullptr) {
        EnableMenuItem(systemMenu, SC_CLOSE, MF_BYCOMMAND | previousState);
    }
}

} // namespace marlux::voraxssd
