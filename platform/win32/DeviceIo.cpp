/*
 * Forwards the three device I/O calls to the host: each lambda captures the caller's arguments by
 * reference and hands them to the matching Host method. serve runs the lambda and is given FALSE
 * and ERROR_INVALID_HANDLE as the failure result and error.
 */
#include "platform/win32/DeviceIo.h"

#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return serve(
        [&](Host& host) {
            return host.deviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                        bytesReturned, overlapped);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    return serve([&](Host& host) { return host.getOverlappedResult(file, overlapped, bytesTransferred, wait); }, FALSE,
                 ERROR_INVALID_HANDLE);
}

BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped)
{
    // The overlapped pointer is passed on as given, null included.
    return serve([&](Host& host) { return host.cancelIo(file, overlapped); }, FALSE, ERROR_INVALID_HANDLE);
}
