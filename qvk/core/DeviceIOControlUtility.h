// The device I/O control call of a finder extension, replaceable for another implementation.
#pragma once

#include "platform/win32/Types.h"

namespace qvk::core {

class DeviceIOControlUtility {
public:
    virtual ~DeviceIOControlUtility();

    // DeviceIoControl with exactly these arguments, synchronous; non-zero on success.
    virtual BOOL deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                 LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned);
};

} // namespace qvk::core
