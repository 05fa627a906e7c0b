// Controls of the real parts of the platform layer, for tests: the console and its
// control events, and the waits for the process's events.
#pragma once

#include <cstddef>
#include <future>
#include <optional>
#include <vector>

#include "platform/win32/Console.h"

namespace platform::win32 {

// What GetConsoleScreenBufferInfo reports instead of the terminal: no console at all
// (as when output is redirected), or a console of the given size.
struct ConsoleOverride {
    bool attached = true;
    SHORT columns = 80;
    SHORT rows = 25;
};
void setConsoleOverride(std::optional<ConsoleOverride> console);

// Delivers a console control event as the terminal would: the registered routines run
// newest first on a thread of their own. The result is TRUE when one of them handled the
// event; when none does, the process ends as it would on the event.
std::shared_future<BOOL> raiseConsoleEvent(DWORD ctrlType);

// The routines registered with SetConsoleCtrlHandler, oldest first.
std::vector<PHANDLER_ROUTINE> consoleCtrlHandlers();

// The threads in WaitForSingleObject now: a test that must know a thread waits on an event
// before it goes on.
std::size_t eventWaits();

} // namespace platform::win32
