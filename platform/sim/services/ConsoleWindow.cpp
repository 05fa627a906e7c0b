/*
 * Answers the console window calls from the machine's ConsoleWindowMode, which is loaded from and
 * saved to the file's "console" object. getConsoleWindow hands out one fixed window handle.
 * getSystemMenu accepts only that handle and hands out one fixed menu. EnableMenuItem on that menu
 * changes the Close item's state and appends each new state to a log. The Machine wrappers read
 * the mode under the machine's lock and pass it into every ConsoleWindow call.
 */
#include "platform/sim/services/ConsoleWindow.h"

#include "platform/sim/Machine.h"
#include "platform/win32/Errors.h"

namespace platform::sim {

namespace {

// Values no other handle of the machine takes (those are small multiples of 4, odd for
// libraries).
HWND const theWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x7E0010));
HMENU const theMenu = reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(0x7E0020));

// Only these bits of EnableMenuItem's flags are kept as the item's state. MF_ENABLED is zero, so
// enabling stores 0.
constexpr UINT stateBits = MF_GRAYED | MF_DISABLED;

} // namespace

ConsoleWindowMode loadConsoleWindowMode(const JsonReader& root)
{
    // With no "console" object the mode is a window with its menu. Inside the object, both keys
    // default to true.
    if (!root.has("console")) {
        return ConsoleWindowMode::Window;
    }
    const JsonReader console = root.object("console");
    const bool window = console.boolean("window", true);
    const bool menu = console.boolean("systemMenu", true);
    console.finish();
    // "window": false wins over "systemMenu", so {"window": false, "systemMenu": false} loads as
    // NoWindow.
    if (!window) {
        return ConsoleWindowMode::NoWindow;
    }
    return menu ? ConsoleWindowMode::Window : ConsoleWindowMode::NoMenu;
}

void saveConsoleWindowMode(ConsoleWindowMode mode, JsonWriter& root)
{
    // Window, the default, writes nothing, which keeps the object out of files that need none.
    if (mode == ConsoleWindowMode::NoWindow) {
        root.object("console").set("window", false);
    } else if (mode == ConsoleWindowMode::NoMenu) {
        root.object("console").set("systemMenu", false);
    }
}

HWND ConsoleWindow::window(ConsoleWindowMode mode) const
{
    return mode == ConsoleWindowMode::NoWindow ? nullptr : theWindow;
}

HMENU ConsoleWindow::systemMenu(ConsoleWindowMode mode, HWND window, BOOL revert)
{
    // Null, or any handle other than the one getConsoleWindow would return in this mode, is
    // rejected. In NoWindow mode every handle fails here.
    if (window == nullptr || window != this->window(mode)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A window without a menu yields null without setting an error.
    if (mode == ConsoleWindowMode::NoMenu) {
        return nullptr;
    }
    // Reverting restores the Close item to enabled and, like GetSystemMenu with bRevert, returns
    // null. It does not record an entry in changes_.
    if (revert != FALSE) {
        closeItem_ = MF_ENABLED;
        return nullptr;
    }
    return theMenu;
}

BOOL ConsoleWindow::enableItem(ConsoleWindowMode mode, HMENU menu, UINT item, UINT enable)
{
    // The menu handle is rejected unless the mode is Window, so a handle obtained earlier stops
    // working once the mode changes.
    if (menu == nullptr || menu != theMenu || mode != ConsoleWindowMode::Window) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    // The menu has the one item the program touches; by position it is none of ours.
    if (item != SC_CLOSE || (enable & MF_BYPOSITION) != 0) {
        return -1;
    }
    const UINT previous = closeItem_;
    // For example, enable = MF_BYCOMMAND | MF_GRAYED stores MF_GRAYED, since MF_BYCOMMAND is zero.
    closeItem_ = enable & stateBits;
    changes_.push_back(closeItem_);
    // Returns the previous state, as EnableMenuItem does. A fresh window returns MF_ENABLED, that
    // is 0.
    return static_cast<BOOL>(previous);
}

} // namespace platform::sim

namespace platform::sim {

// The window calls take the machine's lock but not its file's: they change nothing the
// file holds.
void Machine::setConsoleWindowMode(ConsoleWindowMode mode)
{
    std::lock_guard lock(mutex_);
    content_.console = mode;
}

UINT Machine::closeItemState() const
{
    std::lock_guard lock(mutex_);
    return consoleWindow_.closeItemState();
}

std::vector<UINT> Machine::closeItemChanges() const
{
    std::lock_guard lock(mutex_);
    return consoleWindow_.closeItemChanges();
}

HWND Machine::getConsoleWindow()
{
    std::lock_guard lock(mutex_);
    return consoleWindow_.window(content_.console);
}

HMENU Machine::getSystemMenu(HWND window, BOOL revert)
{
    std::lock_guard lock(mutex_);
    return consoleWindow_.systemMenu(content_.console, window, revert);
}

BOOL Machine::enableMenuItem(HMENU menu, UINT item, UINT enable)
{
    std::lock_guard lock(mutex_);
    return consoleWindow_.enableItem(content_.console, menu, item, enable);
}

} // namespace platform::sim
