/*
 * Answers FormatMessageA for system messages only, by finding the id in a fixed table of English
 * texts and copying that text out. The function checks flags, buffer and language first, then
 * looks up the text. It refuses texts with inserts unless inserts are ignored. Finally it either
 * hands back a LocalAlloc'ed copy or copies the text into the caller's buffer with a terminating
 * zero.
 */
#include "platform/win32/Message.h"

#include <cstring>
#include <string_view>

#include "platform/win32/Errors.h"
#include "platform/win32/Memory.h"

namespace {

// One table row; text keeps its trailing \r\n, so the length FormatMessageA returns counts those
// two characters.
struct SystemMessage {
    DWORD id;
    std::string_view text;
};

// The system's English texts of the error numbers this platform produces.
constexpr SystemMessage systemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {21, "The device is not ready.\r\n"},
    {22, "The device does not recognize the command.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {24, "The program issued a command but the command length is incorrect.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {34, "The wrong diskette is in the drive.\r\nInsert %2 (Volume Serial Number: %3) into drive %1.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {50, "The request is not supported.\r\n"},
    {55, "The specified network resource or device is no longer available.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {121, "The semaphore timeout period has expired.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {170, "The requested resource is in use.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {232, "The pipe is being closed.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {433, "A device which does not exist was specified.\r\n"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {998, "Invalid access to memory location.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1117, "The request could not be performed because of an I/O device error.\r\n"},
    {1167, "The device is not connected.\r\n"},
    {1168, "Element not found.\r\n"},
    {1460, "This operation returned because the timeout period expired.\r\n"},
    {1784, "The supplied user buffer is not valid for the requested operation.\r\n"},
    {1812, "The specified resource name cannot be found in the image file.\r\n"},
    {1813, "The specified resource type cannot be found in the image file.\r\n"},
    {1815, "The specified resource language ID cannot be found in the image file.\r\n"},
};

// Looks for a '%' followed by a digit 1 to 9, stopping one short of the end so text[i + 1] stays
// in range: "Insert %2" counts, while "%0", "%%" or a final '%' do not.
bool hasInserts(std::string_view text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9') {
            return true;
        }
    }
    return false;
}

// Accepts 0 and the two ids MAKELANGID builds: (1 << 10) | 0 = 0x400 for neutral default and (1 <<
// 10) | 9 = 0x409 for US English; any other id is refused.
bool isEnglishOrNeutral(DWORD languageId)
{
    return languageId == 0 || languageId == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
           languageId == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

} // namespace

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size, va_list*)
{
    // Refused with ERROR_INVALID_PARAMETER: a call without FROM_SYSTEM, a call that also names a
    // string or module source, and a null buffer, which both output modes write through.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) != 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!isEnglishOrNeutral(languageId)) {
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return 0;
    }
    // Linear search; the first row with the id wins, and text stays empty when no row matches.
    std::string_view text;
    for (const auto& message : systemMessages) {
        if (message.id == messageId) {
            text = message.text;
            break;
        }
    }
    // Every table text is non-empty, so an empty view here can only mean the id is absent.
    if (text.empty()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Without an argument list an insert would be read from nowhere: refuse it.
    if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && hasInserts(text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The count excludes the terminating zero: id 1 gives 21, the 19 characters of "Incorrect
    // function." plus \r and \n.
    const auto length = static_cast<DWORD>(text.size());
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // One extra byte holds the zero. On failure LocalAlloc has already set
        // ERROR_NOT_ENOUGH_MEMORY, so only 0 is returned here; size plays no part in this mode.
        auto* copy = static_cast<char*>(LocalAlloc(LMEM_FIXED, text.size() + 1));
        if (copy == nullptr) {
            return 0;
        }
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        *reinterpret_cast<LPSTR*>(buffer) = copy;
        return length;
    }
    // The text and its zero must both fit: id 1, with length 21, needs size 22 or more, and size
    // 21 is refused.
    if (size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return length;
}
