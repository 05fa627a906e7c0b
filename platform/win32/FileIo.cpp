#include "platform/win32/FileIo.h"

#include "platform/win32/ConsoleHandles.h"
#include "platform/win32/Events.h"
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
    return serve(
        [&](Host& host) {
            return host.createFile(fileName, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
        },
        INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND);
}

BOOL CloseHandle(HANDLE object)
{
    if (platform::win32::isStdHandle(object) || platform::win32::isTokenHandle(object)) {
        return TRUE;
    }
    if (platform::win32::isEventHandle(object)) {
        return platform::win32::closeEvent(object);
    }
    return serve([&](Host& host) { return host.closeHandle(object); }, FALSE, ERROR_INVALID_HANDLE);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) { return host.readFile(file, buffer, bytesToRead, bytesRead, overlapped); }, FALSE,
                 ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    return serve([&](Host& host) { return host.writeFile(file, buffer, bytesToWrite, bytesWritten, overlapped); },
                 FALSE, ERROR_INVALID_HANDLE);
}

UINT GetDriveTypeA(LPCSTR rootPathName)
{
    if (rootPathName == nullptr) {
        return DRIVE_NO_ROOT_DIR; // the current directory's drive: none on this machine
    }
    const auto host = platform::win32::currentHost();
    if (!host) {
        return DRIVE_NO_ROOT_DIR;
    }
    try {
        return host->getDriveType(rootPathName);
    } catch (...) {
        return DRIVE_UNKNOWN;
    }
}
