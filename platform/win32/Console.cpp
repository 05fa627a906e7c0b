/*
 * Emulates the Windows console on a POSIX host: standard handles stand for descriptors 0 to 2, the
 * screen-buffer size comes from the terminal or from an override, and console control events come
 * from SIGINT, SIGTERM and SIGHUP. onSignal writes each signal number into a pipe.
 * signalDispatcher reads it and starts one detached thread per event, and that thread runs the
 * registered routines through dispatch. The signals are installed once, on the first
 * SetConsoleCtrlHandler call with add set. raiseConsoleEvent runs dispatch directly, without any
 * signal.
 */
#include "platform/win32/Console.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/ConsoleHandles.h"
#include "platform/win32/Errors.h"
#include "platform/win32/Testing.h"

namespace platform::win32 {

namespace {

// Guards consoleOverride, which GetConsoleScreenBufferInfo reports instead of asking the terminal
// whenever it holds a value.
std::mutex consoleMutex;
std::optional<ConsoleOverride> consoleOverride;

struct CtrlHandlers {
    std::mutex mutex;
    // Kept in order of registration; dispatch walks the list from the back, so the newest routine
    // runs first.
    std::vector<PHANDLER_ROUTINE> routines;
    bool ignoreCtrlC = false;
    bool signalsInstalled = false;
};

CtrlHandlers& ctrlHandlers()
{
    static auto* handlers = new CtrlHandlers; // outlives every thread that may use it
    return *handlers;
}

// Read end at [0], write end at [1]; both stay -1 until installSignals opens the pipe.
int signalPipe[2] = {-1, -1};

// CTRL_C_EVENT, CTRL_BREAK_EVENT and any other value fall to the default, so each of them ends the
// process by SIGINT.
int signalOfEvent(DWORD ctrlType)
{
    switch (ctrlType) {
    case CTRL_CLOSE_EVENT:
        return SIGHUP;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return SIGTERM;
    default:
        return SIGINT;
    }
}

// Only partly the inverse of signalOfEvent: SIGINT gives CTRL_C_EVENT, so a Ctrl+Break event can
// come only from raiseConsoleEvent.
DWORD eventOfSignal(int signalNumber)
{
    switch (signalNumber) {
    case SIGHUP:
        return CTRL_CLOSE_EVENT;
    case SIGTERM:
        return CTRL_SHUTDOWN_EVENT;
    default:
        return CTRL_C_EVENT;
    }
}

// The default handler: the process ends the way the event would end it.
[[noreturn]] void endProcess(DWORD ctrlType)
{
    const int signalNumber = signalOfEvent(ctrlType);
    // The default action is restored so that raise ends the process instead of reaching onSignal
    // again; _Exit with 128 plus the signal number runs only if raise returns.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
    std::_Exit(128 + signalNumber);
}

BOOL dispatch(DWORD ctrlType)
{
    // The routines are copied under the lock and called after it is released, so a routine can
    // call SetConsoleCtrlHandler without blocking on the lock.
    std::vector<PHANDLER_ROUTINE> routines;
    {
        auto& handlers = ctrlHandlers();
        std::lock_guard lock(handlers.mutex);
        if (ctrlType == CTRL_C_EVENT && handlers.ignoreCtrlC) {
            return TRUE;
        }
        routines = handlers.routines;
    }
    BOOL handled = FALSE;
    for (auto it = routines.rbegin(); it != routines.rend() && !handled; ++it) {
        handled = (*it)(ctrlType);
    }
    // As on Windows, a closed console, a logoff or a shutdown ends the process whatever the
    // routines answered; Ctrl+C and Ctrl+Break end it only when no routine handled them.
    if (!handled || (ctrlType != CTRL_C_EVENT && ctrlType != CTRL_BREAK_EVENT)) {
        endProcess(ctrlType);
    }
    return handled;
}

// Only writes one byte to the pipe, since a signal handler may call few functions; errno is
// restored because write may change it under the interrupted code.
extern "C" void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void signalDispatcher()
{
    for (;;) {
        unsigned char byte = 0;
        const auto got = ::read(signalPipe[0], &byte, 1);
        if (got == 1) {
            // Each event gets its own thread, so a routine that blocks does not hold back later
            // signals.
            std::thread([event = eventOfSignal(byte)] { dispatch(event); }).detach();
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

// Called with the handlers' lock held.
bool installSignals(CtrlHandlers& handlers)
{
    if (handlers.signalsInstalled) {
        return true;
    }
    // The pipe is opened before the handlers are set, otherwise onSignal would write to descriptor
    // -1; O_CLOEXEC keeps it out of child processes.
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) {
        return false;
    }
    std::thread(signalDispatcher).detach();
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    handlers.signalsInstalled = true;
    return true;
}

} // namespace

void setConsoleOverride(std::optional<ConsoleOverride> console)
{
    std::lock_guard lock(consoleMutex);
    consoleOverride = console;
}

std::shared_future<BOOL> raiseConsoleEvent(DWORD ctrlType)
{
    // The future is ready only when dispatch returns, so for a close, logoff or shutdown it never
    // is, because dispatch ends the process first.
    std::packaged_task<BOOL()> task([ctrlType] { return dispatch(ctrlType); });
    std::shared_future<BOOL> result = task.get_future().share();
    std::thread(std::move(task)).detach();
    return result;
}

std::vector<PHANDLER_ROUTINE> consoleCtrlHandlers()
{
    auto& handlers = ctrlHandlers();
    std::lock_guard lock(handlers.mutex);
    return handlers.routines;
}

} // namespace platform::win32

HANDLE GetStdHandle(DWORD stdHandle)
{
    switch (stdHandle) {
    case STD_INPUT_HANDLE:
        // stdHandleOf maps descriptors 0, 1 and 2 to the values 3, 7 and 11.
        return platform::win32::stdHandleOf(0);
    case STD_OUTPUT_HANDLE:
        return platform::win32::stdHandleOf(1);
    case STD_ERROR_HANDLE:
        return platform::win32::stdHandleOf(2);
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL GetConsoleScreenBufferInfo(HANDLE consoleOutput, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    using namespace platform::win32;
    const int fd = fdOfStdHandle(consoleOutput);
    // Only the output and error handles can answer; the input handle fails here.
    if (fd != 1 && fd != 2) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<ConsoleOverride> console;
    {
        std::lock_guard lock(consoleMutex);
        console = consoleOverride;
    }
    if (!console) {
        struct winsize size = {};
        // A column count of 0 counts as no terminal. Columns are capped at 0x7FFF to fit SHORT,
        // and rows are raised to at least 1, so a terminal that reports 120 columns and 0 rows
        // gives 120 by 1.
        if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
            console = ConsoleOverride{true, static_cast<SHORT>(std::min<int>(size.ws_col, 0x7FFF)),
                                      static_cast<SHORT>(std::clamp<int>(size.ws_row, 1, 0x7FFF))};
        } else {
            console = ConsoleOverride{false, 0, 0};
        }
    }
    if (!console->attached || console->columns <= 0 || console->rows <= 0) {
        SetLastError(ERROR_INVALID_HANDLE); // what a redirected stream answers
        return FALSE;
    }
    *info = {};
    info->dwSize = {console->columns, console->rows};
    // The window covers the whole buffer: for 80 by 24 it runs from 0,0 to 79,23.
    info->srWindow = {0, 0, static_cast<SHORT>(console->columns - 1), static_cast<SHORT>(console->rows - 1)};
    info->dwMaximumWindowSize = {console->columns, console->rows};
    info->wAttributes = 0x07;
    return TRUE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handlerRoutine, BOOL add)
{
    auto& handlers = platform::win32::ctrlHandlers();
    std::lock_guard lock(handlers.mutex);
    // Ignoring Ctrl+C needs the signals as much as a routine does: the default action of
    // SIGINT would end the process.
    if (add != FALSE && !platform::win32::installSignals(handlers)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // A null routine only sets or clears ignoreCtrlC; clearing it with add = FALSE installs no
    // signals.
    if (handlerRoutine == nullptr) {
        handlers.ignoreCtrlC = add != FALSE;
        return TRUE;
    }
    if (add != FALSE) {
        handlers.routines.push_back(handlerRoutine);
        return TRUE;
    }
    // The search runs from the back, so the newest copy of a routine added twice is removed, and
    // each copy needs its own call; std::next(found).base() is the forward iterator to that same
    // element.
    const auto found = std::find(handlers.routines.rbegin(), handlers.routines.rend(), handlerRoutine);
    if (found == handlers.routines.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    handlers.routines.erase(std::next(found).base());
    return TRUE;
}
