// Text between the system's ANSI code page, in which the A functions take and give file
// names, and UTF-16, in which the file system holds them.
#pragma once

#include "platform/win32/Types.h"

constexpr UINT CP_ACP = 0;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// The ANSI code page here is UTF-8, the host's own file names: the A functions take those
// bytes as they are. A count of -1 reads up to and with the terminating zero. With a
// room of 0 the result is the count the text needs, nothing is written. A byte sequence
// that is no UTF-8 becomes U+FFFD, or fails with ERROR_NO_UNICODE_TRANSLATION under
// MB_ERR_INVALID_CHARS. Only CP_ACP is known.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wideChar,
                        int wideCharCount);
// A lone surrogate, which UTF-8 cannot hold, becomes U+FFFD. As for the UTF-8 code page
// of the system, defaultChar and usedDefaultChar must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int wideCharCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);
