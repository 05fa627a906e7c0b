/*
 * Reads file version resources through the host and picks the fixed file information out of them.
 * GetFileVersionInfoSizeA and GetFileVersionInfoA each fetch the whole resource from the host
 * again: the first reports its size, and the second copies it into the caller's buffer.
 * VerQueryValueA then checks that block against the layout in Version.h and returns a pointer into
 * it. Handle arguments play no part: the size call writes 0 to its handle, and the copy call
 * ignores its own.
 */
#include "platform/win32/Version.h"

#include <cstring>

#include "platform/win32/HostCalls.h"
#include "wire/Endian.h"

namespace {

using platform::win32::versionInfoKey;
using platform::win32::versionInfoKeyOffset;
using platform::win32::versionInfoValueOffset;

// Reads two little-endian bytes at any alignment.
WORD readWord(const BYTE* bytes)
{
    return static_cast<WORD>(wire::loadLittleEndian(bytes, sizeof(WORD)));
}

} // namespace

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    // Null arguments fail without setting a last error.
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return FALSE;
    }
    *buffer = nullptr;
    *length = 0;
    if (std::strcmp(subBlock, "\\") != 0) {
        return FALSE; // only the fixed block is kept in our resources
    }
    const auto* bytes = static_cast<const BYTE*>(block);
    // The block's own length is the only bound the caller gives us.
    const WORD blockLength = readWord(bytes);
    const WORD valueLength = readWord(bytes + 2);
    // versionInfoValueOffset is (6 + 32 + 3) & ~3 = 40, so the block must hold at least 92 bytes.
    // wValueLength must be exactly 52, and the key is compared with its terminating zero.
    if (blockLength < versionInfoValueOffset + sizeof(VS_FIXEDFILEINFO) || valueLength != sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(bytes + versionInfoKeyOffset, versionInfoKey, sizeof(versionInfoKey)) != 0) {
        return FALSE;
    }
    // Copied into a local so the signature is read with no alignment demand on the caller's block.
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, bytes + versionInfoValueOffset, sizeof(info));
    if (info.dwSignature != VS_FFI_SIGNATURE) {
        return FALSE;
    }
    *buffer = const_cast<BYTE*>(bytes + versionInfoValueOffset);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

// The handle is zeroed before any check, so it is 0 even on failure.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle)
{
    if (handle != nullptr) {
        *handle = 0;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return platform::win32::serve(
        [&](platform::win32::Host& host) -> DWORD {
            std::vector<BYTE> resource;
            const DWORD error = host.getFileVersionResource(fileName, resource);
            if (error != ERROR_SUCCESS) {
                SetLastError(error);
                return 0;
            }
            return static_cast<DWORD>(resource.size());
        },
        0U, ERROR_FILE_NOT_FOUND);
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data)
{
    if (fileName == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return platform::win32::serve(
        [&](platform::win32::Host& host) -> BOOL {
            std::vector<BYTE> resource;
            const DWORD error = host.getFileVersionResource(fileName, resource);
            if (error != ERROR_SUCCESS) {
                SetLastError(error);
                return FALSE;
            }
            // A short buffer fails with ERROR_INSUFFICIENT_BUFFER and receives nothing. In a
            // larger buffer, bytes past the resource are left as they were.
            if (length < resource.size()) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return FALSE;
            }
            std::memcpy(data, resource.data(), resource.size());
            return TRUE;
        },
        FALSE, ERROR_FILE_NOT_FOUND);
}
