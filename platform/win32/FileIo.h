// Opening and closing files and devices.
#pragma once

#include "platform/win32/DeviceIo.h"
#include "platform/win32/Types.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;

constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD VOLUME_NAME_DOS = 0x0;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// An open of an existing file or folder that asks for no access, with
// FILE_FLAG_BACKUP_SEMANTICS, reads what the file system says of it alone: the real file
// system serves it, through every link, and the host never sees it. A device path
// (\\.\ or \\?\) and every other open go to the host.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL CloseHandle(HANDLE object);

// The path of the file or folder that such a handle names, every link resolved, as the
// file system has it now (the host's own path: no volume, no \\?\ prefix), in UTF-16; a
// byte of a host name that is no UTF-8 comes as a lone surrogate. Only
// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS; filePathSize counts characters. Returns the
// length without the terminating zero; a room too small for the path and its zero gets
// the size of both back, as documented, with ERROR_NOT_ENOUGH_MEMORY; 0 on failure.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR filePath, DWORD filePathSize, DWORD flags);

// On a handle opened with FILE_FLAG_OVERLAPPED the request starts at the overlapped
// structure's offset and may complete later (FALSE with ERROR_IO_PENDING): its event is
// reset when it starts and signalled when it ends. Otherwise it completes before the call
// returns, at the handle's file position.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);

// The kind of the volume whose root directory is given (C:\ for drive C); DRIVE_NO_ROOT_DIR when
// there is none.
UINT GetDriveTypeA(LPCSTR rootPathName);
