// Waiting.
#pragma once

#include "platform/win32/Types.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;

void Sleep(DWORD milliseconds);

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Events belong to the process, whatever host is installed. Named events are not
// supported: a name fails with ERROR_INVALID_PARAMETER.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES eventAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits for an event; an auto-reset event is reset by the wait that it ends.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
