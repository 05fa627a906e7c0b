/*
 * Forwards every argument unchanged to DeviceIoControl and passes no OVERLAPPED structure, so the
 * result is the call's completed outcome.
 */
#include "qvk/core/DeviceIOControlUtility.h"

#include "platform/win32/DeviceIo.h"

namespace qvk::core {

DeviceIOControlUtility::~DeviceIOControlUtility() = default;

BOOL DeviceIOControlUtility::deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                             LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned)
{
    return DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                           nullptr);
}

} // namespace qvk::core
