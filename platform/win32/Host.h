// The seam between the Win32 functions and whatever serves the ones that reach hardware,
// the storage stack or the machine's own state. On this platform the simulated machine
// (platform/sim) is installed here. With nothing installed, device, registry and system
// calls fail as on a machine without such objects, while libraries, time and the console
// are the real ones.
//
// The host is made of one interface per API family; the functions of each family live in
// the file named after the Windows header that declares them (DeviceIo.cpp, Registry.cpp,
// Version.cpp, Library.cpp, Synch.cpp, ...).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/CfgMgr32.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Power.h"
#include "platform/win32/Registry.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Types.h"
#include "platform/win32/WinUser.h"

namespace platform::win32 {

// Each operation has the contract of the Win32 function it serves, last error included.
// The caller has already checked nothing: every argument arrives as the program gave it.

// CreateFileA, CloseHandle, DeviceIoControl, GetOverlappedResult, ReadFile, WriteFile,
// CancelIoEx. Events are the process's own (Synch.cpp) and never reach the host.
class DeviceIoHost {
public:
    virtual ~DeviceIoHost() = default;
    virtual HANDLE createFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                              DWORD flagsAndAttributes) = 0;
    virtual BOOL closeHandle(HANDLE object) = 0;
    virtual BOOL deviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                 LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                                 LPOVERLAPPED overlapped) = 0;
    virtual BOOL getOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) = 0;
    virtual BOOL readFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                          LPOVERLAPPED overlapped) = 0;
    virtual BOOL writeFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                           LPOVERLAPPED overlapped) = 0;
    virtual BOOL cancelIo(HANDLE file, LPOVERLAPPED overlapped) = 0;
};

// RegOpenKeyExA (and RegOpenKeyA), RegCloseKey, RegEnumKeyExA, RegQueryValueExA,
// RegSetValueExA.
class RegistryHost {
public:
    virtual ~RegistryHost() = default;
    virtual LSTATUS regOpenKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) = 0;
    virtual LSTATUS regCloseKey(HKEY key) = 0;
    virtual LSTATUS regEnumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength) = 0;
    virtual LSTATUS regQueryValue(HKEY key, LPCSTR valueName, LPDWORD type, LPBYTE data, LPDWORD dataSize) = 0;
    virtual LSTATUS regSetValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* data, DWORD dataSize) = 0;
};

// The device tree that SetupAPI and CfgMgr32 walk, with the device information sets the
// SetupAPI functions hand out.
class DeviceTreeHost {
public:
    virtual ~DeviceTreeHost() = default;
    // CM_Locate_DevNode_ExA and CM_Reenumerate_DevNode_Ex on the local machine.
    virtual CONFIGRET cmLocateDevNode(PDEVINST result, const CHAR* deviceId, ULONG flags) = 0;
    virtual CONFIGRET cmReenumerateDevNode(DEVINST node, ULONG flags) = 0;
    virtual HDEVINFO setupDiGetClassDevs(const GUID* classGuid, PCSTR enumerator, DWORD flags) = 0;
    virtual BOOL setupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
    virtual BOOL setupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data) = 0;
    virtual BOOL setupDiGetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA data, PSTR id, DWORD size,
                                            PDWORD requiredSize) = 0;
    virtual BOOL setupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA data, const GUID* interfaceClass,
                                             DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) = 0;
    virtual BOOL setupDiGetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                 PDWORD requiredSize, PSP_DEVINFO_DATA data) = 0;
    virtual BOOL setupDiSetDeviceInstallParams(HDEVINFO set, PSP_DEVINFO_DATA data, PSP_DEVINSTALL_PARAMS_A params) = 0;
    virtual BOOL setupDiBuildDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType) = 0;
    virtual BOOL setupDiEnumDriverInfo(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType, DWORD index,
                                       PSP_DRVINFO_DATA_A driverInfo) = 0;
    virtual BOOL setupDiDestroyDriverInfoList(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD driverType) = 0;
    enum class Relation { Parent, Child, Sibling };
    // CM_Get_Parent, CM_Get_Child, CM_Get_Sibling.
    virtual CONFIGRET cmGetRelative(PDEVINST result, DEVINST node, Relation relation, ULONG flags) = 0;
    virtual CONFIGRET cmGetDeviceId(DEVINST node, PSTR buffer, ULONG bufferLength, ULONG flags) = 0;
};

// Libraries the host provides itself (a platform library on a path the machine declares).
// Every other path loads the real shared object from the file system. The modules a host
// serves have odd handle values, which the real loader's never have, so a call on one never
// reaches the real loader, even after its host was replaced.
class LibraryHost {
public:
    virtual ~LibraryHost() = default;
    // None: the file system serves the path. Otherwise the module (an odd value), or null
    // with the last error set.
    virtual std::optional<HMODULE> loadLibrary(LPCSTR fileName);
    // FreeLibrary, GetProcAddress of a name, and the file a module was loaded from, for
    // the host's own modules.
    virtual BOOL freeLibrary(HMODULE module);
    virtual FARPROC getProcAddress(HMODULE module, LPCSTR procName);
    // None when the module is not loaded (last error set).
    virtual std::optional<std::string> moduleFileName(HMODULE module);
};

inline bool isHostModule(HMODULE module)
{
    return (reinterpret_cast<ULONG_PTR>(module) & 1) != 0;
}

// GetSystemDirectoryA, GetWindowsDirectoryA, GetDriveTypeA, the file version resources,
// SetThreadExecutionState.
class SystemHost {
public:
    virtual ~SystemHost() = default;
    virtual UINT getSystemDirectory(LPSTR buffer, UINT size) = 0;
    virtual UINT getWindowsDirectory(LPSTR buffer, UINT size) = 0;
    virtual UINT getDriveType(LPCSTR rootPathName) = 0;
    // The version resource of a file of the machine, as GetFileVersionInfoA returns it.
    // Returns ERROR_SUCCESS or the error of the failed look-up.
    virtual DWORD getFileVersionResource(LPCSTR fileName, std::vector<BYTE>& resource) = 0;
    virtual EXECUTION_STATE setThreadExecutionState(EXECUTION_STATE flags) = 0;
};

// Sleep and the performance counter (QueryPerformanceCounter and -Frequency,
// GetTickCount64). By default real time.
class ClockHost {
public:
    virtual ~ClockHost() = default;
    virtual void sleep(DWORD milliseconds);
    // Counts of performanceFrequency() per second since an arbitrary start.
    virtual ULONGLONG performanceCounter();
    virtual ULONGLONG performanceFrequency();
};

// GetConsoleWindow, GetSystemMenu, EnableMenuItem. By default the process has no console
// window.
class ConsoleWindowHost {
public:
    virtual ~ConsoleWindowHost() = default;
    virtual HWND getConsoleWindow();
    virtual HMENU getSystemMenu(HWND window, BOOL revert);
    virtual BOOL enableMenuItem(HMENU menu, UINT item, UINT enable);
};

class Host : public DeviceIoHost,
             public RegistryHost,
             public DeviceTreeHost,
             public LibraryHost,
             public SystemHost,
             public ClockHost,
             public ConsoleWindowHost {};

// Installs the host for the whole process and returns the one it replaces.
std::shared_ptr<Host> installHost(std::shared_ptr<Host> host);
std::shared_ptr<Host> currentHost();

// The real clock, which ClockHost serves by default: 100 ns counts of a monotonic clock.
inline constexpr ULONGLONG realCounterFrequency = 10'000'000;
ULONGLONG realCounter();
void realSleep(DWORD milliseconds);

} // namespace platform::win32
