// File version resources.
#pragma once

#include "platform/win32/Types.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

namespace platform::win32 {

// VS_VERSIONINFO as the version resources of this platform hold it: wLength, wValueLength,
// wType, the UTF-16 key "VS_VERSION_INFO" with its terminating zero, padding to 32 bits,
// then the VS_FIXEDFILEINFO; no string tables.
inline constexpr char16_t versionInfoKey[] = u"VS_VERSION_INFO";
inline constexpr std::size_t versionInfoKeyOffset = 6;
inline constexpr std::size_t versionInfoValueOffset =
    (versionInfoKeyOffset + sizeof(versionInfoKey) + 3) & ~std::size_t{3};

} // namespace platform::win32

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// The sub-block "\" gives the VS_FIXEDFILEINFO of the block.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
