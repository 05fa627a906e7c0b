// System message texts.
#pragma once

#include <cstdarg>

#include "platform/win32/Types.h"

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;

constexpr DWORD MAKELANGID(WORD primary, WORD sub)
{
    return (static_cast<DWORD>(sub) << 10) | primary;
}

// Only system messages (FORMAT_MESSAGE_FROM_SYSTEM) are known. A message with inserts
// (%1, %2, ...) is refused with ERROR_INVALID_PARAMETER unless FORMAT_MESSAGE_IGNORE_INSERTS
// is given: no argument list is ever read. With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is
// really an LPSTR* that receives a LocalAlloc'ed text the caller frees with LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     va_list* arguments);
