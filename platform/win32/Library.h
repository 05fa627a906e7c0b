// Shared libraries: loading by path, binding functions by name, the module's own file.
#pragma once

#include "platform/win32/Types.h"

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x00000001;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x00000002;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x00000004;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// A library is loaded from an absolute path, or by a relative name from the folder set
// with SetDllDirectoryA; never from the current directory. The installed host serves the
// libraries it provides itself (and may refuse a load) before the file system is asked.
HMODULE LoadLibraryA(LPCSTR fileName);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// A null module names the program file itself.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// The same name in UTF-16, as the file system holds it; size counts characters.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);
BOOL SetDllDirectoryA(LPCSTR pathName);
UINT SetErrorMode(UINT mode);
