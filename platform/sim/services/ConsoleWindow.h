// The console window the program runs in and its system menu. A machine may declare a
// process without a console window, or a window without a system menu; the state of the
// menu's Close item is recorded, with every change the program made to it.
#pragma once

#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/WinUser.h"

namespace platform::sim {

enum class ConsoleWindowMode { Window, NoWindow, NoMenu };

// The machine file's "console" object: {"window": false} or {"systemMenu": false}; none
// for the default, a window with its menu.
ConsoleWindowMode loadConsoleWindowMode(const JsonReader& root);
void saveConsoleWindowMode(ConsoleWindowMode mode, JsonWriter& root);

class ConsoleWindow {
public:
    HWND window(ConsoleWindowMode mode) const;
    HMENU systemMenu(ConsoleWindowMode mode, HWND window, BOOL revert);
    BOOL enableItem(ConsoleWindowMode mode, HMENU menu, UINT item, UINT enable);

    // MF_ENABLED, or the MF_GRAYED and MF_DISABLED bits last set.
    UINT closeItemState() const { return closeItem_; }
    // Every state EnableMenuItem set on the Close item, in order.
    const std::vector<UINT>& closeItemChanges() const { return changes_; }

private:
    UINT closeItem_ = MF_ENABLED;
    std::vector<UINT> changes_;
};

} // namespace platform::sim
