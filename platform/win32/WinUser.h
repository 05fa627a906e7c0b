// Windows and menus: the console window's system menu, whose Close item a long operation
// disables.
#pragma once

#include "platform/win32/Types.h"

struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;

// System menu commands.
constexpr UINT SC_CLOSE = 0xF060;

// How EnableMenuItem names the item, and the states it sets and returns.
constexpr UINT MF_BYCOMMAND = 0x00000000;
constexpr UINT MF_BYPOSITION = 0x00000400;
constexpr UINT MF_ENABLED = 0x00000000;
constexpr UINT MF_GRAYED = 0x00000001;
constexpr UINT MF_DISABLED = 0x00000002;

// The window's system menu; null when the window has none. With revert TRUE the menu goes
// back to its default state and the result is null.
HMENU GetSystemMenu(HWND window, BOOL revert);
// The item's previous state (MF_ENABLED, MF_GRAYED, MF_DISABLED), or -1 when the menu has
// no such item.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
