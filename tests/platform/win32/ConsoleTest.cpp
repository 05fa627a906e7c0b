// The console: its size, and control events delivered to the registered routines.
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/win32/Testing.h"
#include "platform/win32/Windows.h"

namespace {

using platform::win32::ConsoleOverride;

// Clearing the console override after every test keeps a size or a redirection set in one test
// from reaching the next.
class ConsoleTest : public ::testing::Test {
protected:
    void TearDown() override { platform::win32::setConsoleOverride(std::nullopt); }
};

TEST_F(ConsoleTest, WidthComesFromTheConsoleAndARedirectedStreamHasNone)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_NE(out, GetStdHandle(STD_ERROR_HANDLE));
    CONSOLE_SCREEN_BUFFER_INFO info = {};

    platform::win32::setConsoleOverride(ConsoleOverride{true, 132, 50});
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(info.dwSize.X, 132);
    // Window coordinates are inclusive, so the width is Right - Left + 1; for example, Left 0 and
    // Right 131 give the 132 columns set above.
    EXPECT_EQ(info.srWindow.Right - info.srWindow.Left + 1, 132);
    EXPECT_EQ(info.srWindow.Bottom - info.srWindow.Top + 1, 50);

    // With the first field false, standard output behaves as a redirected stream. Asking it for
    // screen-buffer information then fails with ERROR_INVALID_HANDLE.
    platform::win32::setConsoleOverride(ConsoleOverride{false, 0, 0});
    SetLastError(0);
    EXPECT_FALSE(GetConsoleScreenBufferInfo(out, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetConsoleScreenBufferInfo(GetStdHandle(STD_INPUT_HANDLE), &info));
    EXPECT_TRUE(CloseHandle(out)); // standard handles close without effect
}

// This mutex guards order, because the test shows routines run on a thread other than the test's.
std::mutex orderMutex;
std::vector<int> order;
// Returning TRUE ends the chain, so no older routine runs after catchAll.
BOOL WINAPI catchAll(DWORD)
{
    std::lock_guard lock(orderMutex);
    order.push_back(1);
    return TRUE;
}
// Returning FALSE hands the event to the next older routine.
BOOL WINAPI passOn(DWORD)
{
    std::lock_guard lock(orderMutex);
    order.push_back(2);
    return FALSE;
}
// The value is atomic because it is written on the handler thread and read on the test thread.
std::atomic<std::thread::id> handlerThread;
BOOL WINAPI takeIt(DWORD)
{
    handlerThread = std::this_thread::get_id();
    std::lock_guard lock(orderMutex);
    order.push_back(3);
    return TRUE;
}

TEST_F(ConsoleTest, ControlEventsReachTheNewestRoutineFirstOnAThreadOfTheirOwn)
{
    order.clear();
    ASSERT_TRUE(SetConsoleCtrlHandler(catchAll, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(passOn, TRUE));
    // Waiting on the result with get() makes dispatch finish before order is read. Since routines
    // run newest first, passOn (2) runs before catchAll (1).
    EXPECT_TRUE(platform::win32::raiseConsoleEvent(CTRL_C_EVENT).get());
    EXPECT_EQ(order, (std::vector<int>{2, 1}));

    order.clear();
    ASSERT_TRUE(SetConsoleCtrlHandler(takeIt, TRUE));
    EXPECT_TRUE(platform::win32::raiseConsoleEvent(CTRL_BREAK_EVENT).get());
    // takeIt is now the newest routine and returns TRUE, so only 3 is recorded.
    EXPECT_EQ(order, (std::vector<int>{3}));
    EXPECT_NE(handlerThread.load(), std::this_thread::get_id());

    EXPECT_TRUE(SetConsoleCtrlHandler(takeIt, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(passOn, FALSE));
    // Removing a routine that is no longer registered fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(SetConsoleCtrlHandler(passOn, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(platform::win32::consoleCtrlHandlers(), (std::vector<PHANDLER_ROUTINE>{catchAll}));

    // Ignoring Ctrl+C takes it away from every routine.
    order.clear();
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_TRUE(platform::win32::raiseConsoleEvent(CTRL_C_EVENT).get());
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(catchAll, FALSE));
}

TEST_F(ConsoleTest, AnEventNobodyHandlesEndsTheProcess)
{
    // The threadsafe style is used because the child process dispatches the event on another
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // passOn is the only routine and it declines, so nothing handles the event. The child dies by
    // SIGINT before it can reach _Exit(0).
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(passOn, TRUE);
            platform::win32::raiseConsoleEvent(CTRL_C_EVENT).wait();
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(ConsoleTest, IgnoringCtrlCHoldsOffARealInterrupt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With Ctrl+C ignored, raising SIGINT does not end the child, so it exits with code 0.
    EXPECT_EXIT(
        {
            SetConsoleCtrlHandler(nullptr, TRUE);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
