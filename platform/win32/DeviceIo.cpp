#include "platform/win32/DeviceIo.h"

#include <atomic>

#include "platform/win32/HostCalls.h"
#include "platform/win32/Synch.h"

using platform::win32::Host;
using platform::win32::serve;

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) {
        return host.deviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                    bytesReturned, overlapped);
    }, FALSE, ERROR_INVALID_HANDLE);
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The request's completion writes Internal last (release), from another thread.
    const std::atomic_ref<ULONG_PTR> internal(overlapped->Internal);
    while (internal.load(std::memory_order_acquire) == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (overlapped->hEvent == nullptr) {
            // No event: the file is what is signalled. Real time, since the request ends in it.
            platform::win32::realSleep(1);
        } else if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) {
            return FALSE;
        }
    }
    if (bytesTransferred != nullptr) {
        *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    }
    const auto error = static_cast<DWORD>(internal.load(std::memory_order_acquire));
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) { return host.cancelIo(file, overlapped); }, FALSE, ERROR_INVALID_HANDLE);
}
