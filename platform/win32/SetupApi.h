// Device installation (SetupAPI): device information sets of a class, device instance
// identifiers, device interfaces and their paths, and the installed driver of a device.
#pragma once

#include <cstddef>

#include "platform/win32/Types.h"

// An incomplete struct type gives HWND its own pointer type, so window handles do not mix with the
// PVOID handles without a cast.
struct HWND__;
using HWND = HWND__*;
using HDEVINFO = PVOID;

// DIGCF_ values are bits ORed into the flags of SetupDiGetClassDevsA. For example, DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE is 0x12: present devices, looked up by an interface class GUID.
constexpr DWORD DIGCF_DEFAULT = 0x00000001;
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DIGCF_PROFILE = 0x00000008;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

// SPDIT_ values are the driverType of the driver-list calls; building, enumerating and destroying
// one list use the same value.
constexpr DWORD SPDIT_NODRIVER = 0x00000000;
constexpr DWORD SPDIT_CLASSDRIVER = 0x00000001;
constexpr DWORD SPDIT_COMPATDRIVER = 0x00000002;

// A FlagsEx bit of SP_DEVINSTALL_PARAMS_A. It is set through SetupDiSetDeviceInstallParamsA before
// SetupDiBuildDriverInfoList, so the list holds just the installed driver.
constexpr DWORD DI_FLAGSEX_INSTALLEDDRIVER = 0x04000000;

// Bits of SP_DEVICE_INTERFACE_DATA.Flags.
constexpr DWORD SPINT_ACTIVE = 0x00000001;
constexpr DWORD SPINT_DEFAULT = 0x00000002;
constexpr DWORD SPINT_REMOVED = 0x00000004;

// Length in bytes of each text field of SP_DRVINFO_DATA_V1_A and V2_A, terminating zero included.
constexpr DWORD LINE_LEN = 256;

// SetupAPI's own errors (customer bit and error severity set).
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
// SetupApi.cpp reports this error when SetupDiGetClassDevsA has no host to ask.
constexpr DWORD ERROR_INVALID_CLASS = 0xE0000206;

struct SP_DEVINFO_DATA {
    // Set to sizeof(SP_DEVINFO_DATA) before the structure is passed in.
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;
// Sizes are for 64-bit: 4 bytes of cbSize + 16 of GUID + 4 of DevInst end at 24, where the 8-byte
// ULONG_PTR lies, for 32 in all. A 32-bit build, with a 4-byte ULONG_PTR, comes to 28 and fails
// these asserts.
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(offsetof(SP_DEVINFO_DATA, ClassGuid) == 4);
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == 20);
static_assert(offsetof(SP_DEVINFO_DATA, Reserved) == 24);

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == 4);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == 20);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == 24);

// cbSize is the size of the fixed part, 8 on 64-bit Windows; the path runs on past it.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    // The caller sets this to the structure's size, 8, not to the size of the buffer it allocated.
    DWORD cbSize;
    CHAR DevicePath[ANYSIZE_ARRAY];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;
// 4 bytes of cbSize plus one char, padded to the 4-byte alignment of DWORD, give 8.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);

using PSP_FILE_CALLBACK_A = UINT (*)(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);
using HSPFILEQ = PVOID;

struct SP_DEVINSTALL_PARAMS_A {
    // Set to sizeof(SP_DEVINSTALL_PARAMS_A), 320, before the call.
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_A InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    CHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_A*;
// Traced on 64-bit: three DWORDs end at 12, and padding puts hwndParent at 16. Five pointer-sized
// fields run from 16 to 56, and Reserved takes 56 to 60. DriverPath's MAX_PATH of 260 bytes then
// ends at 320, already a multiple of 8.
static_assert(sizeof(SP_DEVINSTALL_PARAMS_A) == 320);
static_assert(offsetof(SP_DEVINSTALL_PARAMS_A, FlagsEx) == 8);
static_assert(offsetof(SP_DEVINSTALL_PARAMS_A, hwndParent) == 16);
static_assert(offsetof(SP_DEVINSTALL_PARAMS_A, Reserved) == 56);
static_assert(offsetof(SP_DEVINSTALL_PARAMS_A, DriverPath) == 60);

struct SP_DRVINFO_DATA_V1_A {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    CHAR Description[LINE_LEN];
    CHAR MfgName[LINE_LEN];
    CHAR ProviderName[LINE_LEN];
};
// 16 bytes of leading fields plus three 256-byte texts: 16 + 768 = 784.
static_assert(sizeof(SP_DRVINFO_DATA_V1_A) == 784);

struct SP_DRVINFO_DATA_V2_A {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    CHAR Description[LINE_LEN];
    CHAR MfgName[LINE_LEN];
    CHAR ProviderName[LINE_LEN];
    // V2 extends V1 at 784: DriverDate takes 8 bytes, so DriverVersion starts at 792, for 800 in
    // all.
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
};
using SP_DRVINFO_DATA_A = SP_DRVINFO_DATA_V2_A;
using PSP_DRVINFO_DATA_A = SP_DRVINFO_DATA_V2_A*;
static_assert(sizeof(SP_DRVINFO_DATA_V2_A) == 800);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, DriverType) == 4);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, Description) == 16);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, MfgName) == 272);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, ProviderName) == 528);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, DriverDate) == 784);
static_assert(offsetof(SP_DRVINFO_DATA_V2_A, DriverVersion) == 792);

// INVALID_HANDLE_VALUE on failure, with the last error set.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND hwndParent, DWORD flags);
// Releases a set returned by SetupDiGetClassDevsA; SP_DEVINFO_DATA taken from the set refers into
// it and is not used afterwards.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);
// ERROR_NO_MORE_ITEMS past the last member.
BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData);
// A buffer too small gives ERROR_INSUFFICIENT_BUFFER with the size needed (with its zero).
BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize);
// Without deviceInfoData the interfaces of every member, in member order.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterfaceData);
// With no buffer: FALSE, ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A deviceInterfaceDetailData,
                                      DWORD deviceInterfaceDetailDataSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA deviceInfoData);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A deviceInstallParams);
// Builds the list that SetupDiEnumDriverInfoA walks. The list stays until
// SetupDiDestroyDriverInfoList is called with the same device and driverType.
BOOL SetupDiBuildDriverInfoList(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType);
// driverInfoData->cbSize is set to sizeof(SP_DRVINFO_DATA_A) before each call; memberIndex runs
// from 0 until ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDriverInfoA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType,
                            DWORD memberIndex, PSP_DRVINFO_DATA_A driverInfoData);
BOOL SetupDiDestroyDriverInfoList(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType);
