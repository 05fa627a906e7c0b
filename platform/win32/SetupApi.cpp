/*
 * Implements the SetupAPI entry points declared in SetupApi.h by handing each call to the
 * process's Host. Each function wraps the forwarding call in a lambda and passes serve that lambda
 * together with the value to return and the error code to report when no host answers. Arguments
 * go through unchanged, except that SetupDiGetClassDevsA drops its window handle. This layer keeps
 * no state between calls. The order a caller keeps (get a set, enumerate it, query it, destroy it)
 * is carried straight through to the host.
 */
#include "platform/win32/SetupApi.h"

#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serve;

// Without a host there is no device tree: no class has devices.
HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags)
{
    // The fallback pair matches the header's failure contract: INVALID_HANDLE_VALUE, with
    // SetupAPI's own ERROR_INVALID_CLASS as the last error. A caller's usual check against
    // INVALID_HANDLE_VALUE therefore sees a failed lookup.
    return serve([&](Host& host) { return host.setupDiGetClassDevs(classGuid, enumerator, flags); },
                 INVALID_HANDLE_VALUE, static_cast<DWORD>(ERROR_INVALID_CLASS));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet)
{
    // Every call below that takes a set uses this same fallback pair, FALSE with
    // ERROR_INVALID_HANDLE.
    return serve([&](Host& host) { return host.setupDiDestroyDeviceInfoList(deviceInfoSet); }, FALSE,
                 ERROR_INVALID_HANDLE);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex, PSP_DEVINFO_DATA deviceInfoData)
{
    // The lambda captures the arguments by reference, so serve has to run it before this function
    // returns. memberIndex counts from 0, and a caller stops at ERROR_NO_MORE_ITEMS.
    return serve([&](Host& host) { return host.setupDiEnumDeviceInfo(deviceInfoSet, memberIndex, deviceInfoData); },
                 FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, PSTR deviceInstanceId,
                                 DWORD deviceInstanceIdSize, PDWORD requiredSize)
{
    return serve(
        [&](Host& host) {
            // requiredSize is passed through as given, so a caller can ask first with a short
            // buffer and size the second call from the answer.
            return host.setupDiGetDeviceInstanceId(deviceInfoSet, deviceInfoData, deviceInstanceId,
                                                   deviceInstanceIdSize, requiredSize);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA deviceInterfaceData)
{
    return serve(
        [&](Host& host) {
            return host.setupDiEnumDeviceInterfaces(deviceInfoSet, deviceInfoData, interfaceClassGuid, memberIndex,
                                                    deviceInterfaceData);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO deviceInfoSet, PSP_DEVICE_INTERFACE_DATA deviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A deviceInterfaceDetailData,
                                      DWORD deviceInterfaceDetailDataSize, PDWORD requiredSize,
                                      PSP_DEVINFO_DATA deviceInfoData)
{
    return serve(
        [&](Host& host) {
            // Usually called twice. The first call passes no buffer to learn requiredSize. The
            // second passes a buffer of that size whose cbSize is set to
            // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A).
            return host.setupDiGetDeviceInterfaceDetail(deviceInfoSet, deviceInterfaceData, deviceInterfaceDetailData,
                                                        deviceInterfaceDetailDataSize, requiredSize, deviceInfoData);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A deviceInstallParams)
{
    return serve(
        [&](Host& host) {
            // Setting DI_FLAGSEX_INSTALLEDDRIVER here, before SetupDiBuildDriverInfoList, limits
            // the list built next to the driver already installed.
            return host.setupDiSetDeviceInstallParams(deviceInfoSet, deviceInfoData, deviceInstallParams);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType)
{
    return serve([&](Host& host) { return host.setupDiBuildDriverInfoList(deviceInfoSet, deviceInfoData, driverType); },
                 FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiEnumDriverInfoA(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType,
                            DWORD memberIndex, PSP_DRVINFO_DATA_A driverInfoData)
{
    return serve(
        [&](Host& host) {
            return host.setupDiEnumDriverInfo(deviceInfoSet, deviceInfoData, driverType, memberIndex, driverInfoData);
        },
        FALSE, ERROR_INVALID_HANDLE);
}

BOOL SetupDiDestroyDriverInfoList(HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData, DWORD driverType)
{
    // Frees the list built by SetupDiBuildDriverInfoList; deviceInfoData and driverType are the
    // ones that list was built with.
    return serve(
        [&](Host& host) { return host.setupDiDestroyDriverInfoList(deviceInfoSet, deviceInfoData, driverType); }, FALSE,
        ERROR_INVALID_HANDLE);
}
