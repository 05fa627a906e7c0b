// The seam between the Win32 functions and whatever serves the ones that reach hardware
// or the storage stack (devices, registry, system files, power requests). On this
// platform the simulated machine (platform/sim) is installed here; with nothing
// installed, those functions fail as on a machine without such objects.
#pragma once

#include <memory>
#include <vector>

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Power.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Types.h"

namespace platform::win32 {

// Each operation has the contract of the Win32 function it serves, last error included.
// The caller has already checked nothing: every argument arrives as the program gave it.
class Host {
public:
    virtual ~Host() = default;

    virtual HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                              DWORD creationDisposition, DWORD flagsAndAttributes) = 0;
    virtual BOOL closeHandle(HANDLE object) = 0;
    virtual BOOL deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                 DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                 LPDWORD bytesReturned, LPOVERLAPPED overlapped) = 0;

    virtual LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired,
                               PHKEY result) = 0;
    virtual LSTATUS regCloseKey(HKEY key) = 0;
    virtual LSTATUS regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data,
                                  LPDWORD dataSize) = 0;
    virtual LSTATUS regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data,
                                DWORD dataSize) = 0;

    virtual UINT getSystemDirectory(LPSTR buffer, UINT size) = 0;
    // The version resource of a file of the machine, as GetFileVersionInfoA returns it.
    // Returns ERROR_SUCCESS or the error of the failed look-up.
    virtual DWORD getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource) = 0;

    virtual EXECUTION_STATE setThreadExecutionState(EXECUTION_STATE flags) = 0;
};

// Installs the host for the whole process and returns the one it replaces.
std::shared_ptr<Host> installHost(std::shared_ptr<Host> host);
std::shared_ptr<Host> currentHost();

}  // namespace platform::win32
