// Device I/O control: the generic parts. The control codes and packets of each driver
// interface are in the header of its family (Disk.h, Storage.h, Scsi.h, ...).
#pragma once

#include "platform/win32/Types.h"

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
static_assert(sizeof(OVERLAPPED) == 32);

// OVERLAPPED.Internal of a request still in progress; afterwards the request's error (0 for
// success), with the bytes moved in InternalHigh.
constexpr DWORD STATUS_PENDING = 0x00000103;

constexpr DWORD METHOD_BUFFERED = 0;
constexpr DWORD METHOD_IN_DIRECT = 1;
constexpr DWORD METHOD_OUT_DIRECT = 2;
constexpr DWORD METHOD_NEITHER = 3;

constexpr DWORD FILE_ANY_ACCESS = 0;
constexpr DWORD FILE_READ_ACCESS = 1;
constexpr DWORD FILE_WRITE_ACCESS = 2;

using DEVICE_TYPE = DWORD;

constexpr DEVICE_TYPE FILE_DEVICE_CONTROLLER = 0x00000004;
constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x00000007;
constexpr DEVICE_TYPE FILE_DEVICE_SCSI = 0x0000001B;
constexpr DEVICE_TYPE FILE_DEVICE_MASS_STORAGE = 0x0000002D;
constexpr DEVICE_TYPE FILE_DEVICE_PERSISTENT_MEMORY = 0x00000059;

constexpr DWORD CTL_CODE(DWORD deviceType, DWORD function, DWORD method, DWORD access)
{
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

// Synchronous unless the handle was opened with FILE_FLAG_OVERLAPPED and an OVERLAPPED
// structure is given. The byte count may be null only when an OVERLAPPED is given.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

// The outcome of an overlapped request. With wait, returns only when the request has
// completed; without, fails with ERROR_IO_INCOMPLETE while it is still in progress.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
// Cancels the requests in progress on the handle that overlapped names, or all of them
// when it is null; they complete with ERROR_OPERATION_ABORTED. FALSE with ERROR_NOT_FOUND
// when there is none.
BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped);
