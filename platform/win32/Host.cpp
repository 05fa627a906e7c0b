// The Win32 functions that the installed host serves.
#include "platform/win32/Host.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/win32/Errors.h"
#include "platform/win32/FileIo.h"
#include "platform/win32/SystemInfo.h"
#include "platform/win32/Version.h"
#include "platform/win32/ConsoleHandles.h"

namespace platform::win32 {

namespace {

std::mutex hostMutex;
std::shared_ptr<Host> installedHost;

// A host must not throw, but nothing thrown may cross a Win32 function either.
template <typename Call, typename Result>
Result serve(Call&& call, Result failure, DWORD noHostError)
{
    const auto host = currentHost();
    if (!host) {
        SetLastError(noHostError);
        return failure;
    }
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return failure;
}

template <typename Call>
LSTATUS serveRegistry(Call&& call, LSTATUS noHostError)
{
    const auto host = currentHost();
    if (!host) {
        return noHostError;
    }
    try {
        return call(*host);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace

std::shared_ptr<Host> installHost(std::shared_ptr<Host> host)
{
    std::lock_guard lock(hostMutex);
    std::swap(installedHost, host);
    return host;
}

std::shared_ptr<Host> currentHost()
{
    std::lock_guard lock(hostMutex);
    return installedHost;
}

}  // namespace platform::win32

using platform::win32::Host;
using platform::win32::serve;
using platform::win32::serveRegistry;

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE)
{
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return serve([&](Host& host) {
        return host.createFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    }, INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

BOOL CloseHandle(HANDLE object)
{
    if (platform::win32::isStdHandle(object)) {
        return TRUE;
    }
    return serve([&](Host& host) { return host.closeHandle(object); }, FALSE, ERROR_INVALID_HANDLE);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) {
        return host.deviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                                    bytesReturned, overlapped);
    }, FALSE, ERROR_INVALID_HANDLE);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result)
{
    return serveRegistry([&](Host& host) { return host.regOpenKey(key, subKey, options, samDesired, result); },
                         ERROR_FILE_NOT_FOUND);
}

LSTATUS RegCloseKey(HKEY key)
{
    return serveRegistry([&](Host& host) { return host.regCloseKey(key); }, ERROR_INVALID_HANDLE);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize)
{
    if (reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return serveRegistry([&](Host& host) { return host.regQueryValue(key, valueName, type, data, dataSize); },
                         ERROR_INVALID_HANDLE);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return serveRegistry([&](Host& host) { return host.regSetValue(key, valueName, type, data, dataSize); },
                         ERROR_INVALID_HANDLE);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size)
{
    return serve([&](Host& host) { return host.getSystemDirectory(buffer, size); }, 0U, ERROR_PATH_NOT_FOUND);
}

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle)
{
    if (handle != nullptr) {
        *handle = 0;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return serve([&](Host& host) -> DWORD {
        std::vector<BYTE> resource;
        const DWORD error = host.getFileVersionResource(fileName, resource);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return 0;
        }
        return static_cast<DWORD>(resource.size());
    }, 0U, ERROR_FILE_NOT_FOUND);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data)
{
    if (fileName == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return serve([&](Host& host) -> BOOL {
        std::vector<BYTE> resource;
        const DWORD error = host.getFileVersionResource(fileName, resource);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        if (length < resource.size()) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(data, resource.data(), resource.size());
        return TRUE;
    }, FALSE, ERROR_FILE_NOT_FOUND);
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    return serve([&](Host& host) { return host.setThreadExecutionState(flags); }, EXECUTION_STATE{0},
                 ERROR_NOT_SUPPORTED);
}
