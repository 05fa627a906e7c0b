// Console: standard handles, screen-buffer size and the console control handler.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/WinUser.h"

constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

struct COORD {
    SHORT X;
    SHORT Y;
};
using PCOORD = COORD*;

struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};
using PSMALL_RECT = SMALL_RECT*;

struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};
using PCONSOLE_SCREEN_BUFFER_INFO = CONSOLE_SCREEN_BUFFER_INFO*;
static_assert(sizeof(CONSOLE_SCREEN_BUFFER_INFO) == 22);

// Console control events.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

using PHANDLER_ROUTINE = BOOL (*)(DWORD ctrlType);

// A handle for one of the three standard streams; the handle of a stream that is not a
// console still answers (GetConsoleScreenBufferInfo then fails with ERROR_INVALID_HANDLE).
HANDLE GetStdHandle(DWORD stdHandle);
BOOL GetConsoleScreenBufferInfo(HANDLE consoleOutput, PCONSOLE_SCREEN_BUFFER_INFO info);

// Routines run newest first on a thread of their own when Ctrl+C, Ctrl+Break, a closed
// terminal (SIGHUP) or a shutdown (SIGTERM) arrives; when none returns TRUE the process
// ends. A null routine with add = TRUE makes the process ignore Ctrl+C.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handlerRoutine, BOOL add);

// The window of the process's console; null when the process has none.
HWND GetConsoleWindow();
