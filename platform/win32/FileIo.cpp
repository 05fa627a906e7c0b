#include "platform/win32/FileIo.h"

#include "platform/win32/ConsoleHandles.h"
#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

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
