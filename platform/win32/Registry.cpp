/*
 * Implements the registry calls by checking reserved arguments and optional outputs locally and
 * passing the rest to the installed host through serveStatus, whose result each call returns.
 * RegOpenKeyA is RegOpenKeyExA with fixed rights.
 */
#include "platform/win32/Registry.h"

#include "platform/win32/HostCalls.h"

using platform::win32::Host;
using platform::win32::serveStatus;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result)
{
    // Only this call passes ERROR_FILE_NOT_FOUND to serveStatus; the others pass
    // ERROR_INVALID_HANDLE.
    return serveStatus([&](Host& host) { return host.regOpenKey(key, subKey, options, samDesired, result); },
                       ERROR_FILE_NOT_FOUND);
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    // The fixed rights are KEY_READ | KEY_WRITE, 0x00020019 | 0x00020006 = 0x0002001F, with
    // options 0.
    return RegOpenKeyExA(key, subKey, 0, KEY_READ | KEY_WRITE, result);
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD keyClassLength, PFILETIME lastWriteTime)
{
    // reserved must be null, and both name and nameLength must be present. The optional class and
    // time outputs are filled before the host is asked, so they are set even when the host call
    // fails.
    if (reserved != nullptr || name == nullptr || nameLength == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (keyClass != nullptr && keyClassLength != nullptr && *keyClassLength > 0) {
        keyClass[0] = '\0'; // keys of this registry have no class
        *keyClassLength = 0;
    }
    if (lastWriteTime != nullptr) {
        *lastWriteTime = FILETIME{0, 0};
    }
    return serveStatus([&](Host& host) { return host.regEnumKey(key, index, name, nameLength); }, ERROR_INVALID_HANDLE);
}

LSTATUS RegCloseKey(HKEY key)
{
    return serveStatus([&](Host& host) { return host.regCloseKey(key); }, ERROR_INVALID_HANDLE);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    // A non-null reserved pointer is rejected before the host is reached; RegSetValueExA does the
    // same for a nonzero reserved value.
    if (reserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    return serveStatus([&](Host& host) { return host.regQueryValue(key, valueName, type, data, dataSize); },
                       ERROR_INVALID_HANDLE);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (reserved != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return serveStatus([&](Host& host) { return host.regSetValue(key, valueName, type, data, dataSize); },
                       ERROR_INVALID_HANDLE);
}
