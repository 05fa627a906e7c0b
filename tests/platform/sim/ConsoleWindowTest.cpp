// The console window and its system menu: a machine has a window with a menu unless its
// file says otherwise, and records what the program did to the Close item.
#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"

#include <vector>

namespace {

using platform::sim::ConsoleWindowMode;
using platform::sim::Machine;
using platform::sim::MachineError;
using platform::sim::MachineInstall;

TEST(ConsoleWindow, TheCloseItemKeepsItsStateAndEveryChangeIsRecorded)
{
    const auto machine = Machine::fromJson("{}");
    const MachineInstall install{machine};
    const HWND window = GetConsoleWindow();
    ASSERT_NE(window, nullptr);
    const HMENU menu = GetSystemMenu(window, FALSE);
    ASSERT_NE(menu, nullptr);
    // A new machine starts with the Close item enabled.
    EXPECT_EQ(machine->closeItemState(), MF_ENABLED);

    // EnableMenuItem returns the state the item had before the change.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED), static_cast<BOOL>(MF_ENABLED));
    EXPECT_EQ(machine->closeItemState(), MF_GRAYED | MF_DISABLED);
    // MF_BYCOMMAND is zero, so leaving it out still addresses the item by its command.
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_ENABLED), static_cast<BOOL>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(machine->closeItemState(), MF_ENABLED);
    // Every change is recorded in order, including the one back to enabled.
    EXPECT_EQ(machine->closeItemChanges(), (std::vector<UINT>{MF_GRAYED | MF_DISABLED, MF_ENABLED}));

    // Items the menu does not have, and reverting the menu.
    EXPECT_EQ(EnableMenuItem(menu, 0xF020, MF_GRAYED), -1);
    // There is no item at position 6, so the call returns -1.
    EXPECT_EQ(EnableMenuItem(menu, 6, MF_BYPOSITION | MF_GRAYED), -1);
    EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
    // Reverting the menu returns null and puts the Close item back to enabled, undoing the grey
    // set just before.
    EXPECT_EQ(GetSystemMenu(window, TRUE), nullptr);
    EXPECT_EQ(machine->closeItemState(), MF_ENABLED);
}

TEST(ConsoleWindow, NoWindowAndNoMenuAreDeclaredInTheFileAndKeptThere)
{
    // window and menu say whether each should exist once the file is loaded. Without a window
    // there is never a menu.
    struct Case {
        const char* json;
        bool window;
        bool menu;
    };
    for (const Case& c : {Case{R"({"console": {"window": false}})", false, false},
                          Case{R"({"console": {"systemMenu": false}})", true, false},
                          Case{R"({"console": {"window": true, "systemMenu": true}})", true, true}}) {
        SCOPED_TRACE(c.json);
        const auto machine = Machine::fromJson(c.json);
        const MachineInstall install{machine};
        const HWND window = GetConsoleWindow();
        EXPECT_EQ(window != nullptr, c.window);
        const HMENU menu = GetSystemMenu(window, FALSE);
        EXPECT_EQ(menu != nullptr, c.menu);
        if (!c.menu) {
            // Cleared first, so the error checked afterwards is the one set by this call.
            SetLastError(0);
            EXPECT_EQ(EnableMenuItem(menu, SC_CLOSE, MF_GRAYED), -1);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
        }
        // Reloading the saved file must give the same window and menu. The recorded changes are
        // not saved.
        const auto again = Machine::fromJson(machine->toJson());
        const MachineInstall reloaded{again};
        EXPECT_EQ(GetConsoleWindow() != nullptr, c.window);
        EXPECT_EQ(GetSystemMenu(GetConsoleWindow(), FALSE) != nullptr, c.menu);
        EXPECT_TRUE(again->closeItemChanges().empty());
    }

    const auto machine = Machine::fromJson("{}");
    // The mode is set before install, so the installed machine already has no menu.
    machine->setConsoleWindowMode(ConsoleWindowMode::NoMenu);
    const MachineInstall install{machine};
    EXPECT_EQ(GetSystemMenu(GetConsoleWindow(), FALSE), nullptr);

    // An unknown console key is refused.
    EXPECT_THROW(Machine::fromJson(R"({"console": {"title": "x"}})"), MachineError);
}

TEST(ConsoleWindow, WithoutAMachineTheProcessHasNoWindow)
{
    const MachineInstall none{nullptr};
    EXPECT_EQ(GetConsoleWindow(), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetSystemMenu(nullptr, FALSE), nullptr);
    // Without a machine there is no window, so GetSystemMenu fails with an invalid window handle.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(EnableMenuItem(nullptr, SC_CLOSE, MF_GRAYED), -1);
}

} // namespace
