// Local memory, as handed out by functions that allocate for their caller.
#pragma once

#include "platform/win32/Types.h"

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success.
HLOCAL LocalFree(HLOCAL memory);

// Zeroes with stores the compiler keeps although the memory is never read again.
PVOID SecureZeroMemory(PVOID destination, SIZE_T length);
