/*
 * Checks that FormatMessageA yields the system's US English texts for error codes, each ending in
 * CRLF. It tests both a buffer the call allocates and one the caller provides. systemMessage asks
 * for an allocated buffer, copies exactly the returned length into a string, and frees the buffer
 * with LocalFree, answering empty on failure. Further tests cover message inserts with no argument
 * list, refusals with their last errors, and a last error kept separately per thread.
 */
#include <string>
#include <thread>

#include "platform/win32/Windows.h"

namespace {

std::string systemMessage(DWORD id, DWORD flags = FORMAT_MESSAGE_IGNORE_INSERTS)
{
    LPSTR text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | flags, nullptr, id,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (length == 0) {
        return {};
    }
    // The length excludes the zero, so the string holds only the message.
    std::string result(text, length);
    EXPECT_EQ(LocalFree(text), nullptr);
    return result;
}

TEST(FormatMessage, TheTransportsErrorsHaveTheSystemTexts)
{
    const struct {
        DWORD id;
        const char* text;
    } cases[] = {
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {21, "The device is not ready.\r\n"},
        {31, "A device attached to the system is not functioning.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {121, "The semaphore timeout period has expired.\r\n"},
        {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {997, "Overlapped I/O operation is in progress.\r\n"},
        {1117, "The request could not be performed because of an I/O device error.\r\n"},
        {1167, "The device is not connected.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemMessage(c.id), c.text) << c.id;
    }
}

TEST(FormatMessage, InsertsAreNeverReadFromAMissingArgumentList)
{
    // With inserts ignored, %1, %2 and %3 come back as written.
    EXPECT_EQ(systemMessage(ERROR_WRONG_DISK),
              "The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive %1.\r\n");
    SetLastError(0);
    // Without that flag, and with no argument list, a message that has inserts fails with
    // ERROR_INVALID_PARAMETER. A message without inserts still formats.
    EXPECT_EQ(systemMessage(ERROR_WRONG_DISK, 0), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(systemMessage(ERROR_ACCESS_DENIED, 0), "Access is denied.\r\n");
}

TEST(FormatMessage, CallerBuffersAndRefusals)
{
    char buffer[64];
    // The result is 19: the 17 characters of the sentence plus CR and LF, without the zero.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buffer, sizeof(buffer), nullptr), 19u);
    EXPECT_STREQ(buffer, "Access is denied.\r\n");
    const struct {
        const char* what;
        DWORD flags;
        DWORD id;
        DWORD language;
        DWORD size;
        DWORD error;
    } cases[] = {
        {"no message", FORMAT_MESSAGE_FROM_SYSTEM, 0x7FFF1234, 0, 64, ERROR_MR_MID_NOT_FOUND},
        {"buffer one short", FORMAT_MESSAGE_FROM_SYSTEM, 5, 0, 19, ERROR_INSUFFICIENT_BUFFER},
        {"other language", FORMAT_MESSAGE_FROM_SYSTEM, 5, MAKELANGID(0x07, 0x01), 64, ERROR_RESOURCE_LANG_NOT_FOUND},
        {"not a system message", FORMAT_MESSAGE_FROM_STRING, 5, 0, 64, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.id, c.language, buffer, c.size, nullptr), 0u) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(LastError, IsKeptPerThread)
{
    SetLastError(42);
    DWORD other = 1;
    // A new thread's last error starts at 0, and setting it there leaves this thread's 42 alone.
    std::thread([&other] { other = GetLastError(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

} // namespace
