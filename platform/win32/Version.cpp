#include "platform/win32/Version.h"

#include <cstring>

#include "platform/win32/Errors.h"
#include "wire/Endian.h"

namespace {

using platform::win32::versionInfoKey;
using platform::win32::versionInfoKeyOffset;
using platform::win32::versionInfoValueOffset;

WORD readWord(const BYTE* bytes)
{
    return static_cast<WORD>(wire::loadLittleEndian(bytes, sizeof(WORD)));
}

}  // namespace

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
        return FALSE;
    }
    *buffer = nullptr;
    *length = 0;
    if (std::strcmp(subBlock, "\\") != 0) {
        return FALSE;  // only the fixed block is kept in our resources
    }
    const auto* bytes = static_cast<const BYTE*>(block);
    // The block's own length is the only bound the caller gives us.
    const WORD blockLength = readWord(bytes);
    const WORD valueLength = readWord(bytes + 2);
    if (blockLength < versionInfoValueOffset + sizeof(VS_FIXEDFILEINFO) ||
        valueLength != sizeof(VS_FIXEDFILEINFO) ||
        std::memcmp(bytes + versionInfoKeyOffset, versionInfoKey, sizeof(versionInfoKey)) != 0) {
        return FALSE;
    }
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, bytes + versionInfoValueOffset, sizeof(info));
    if (info.dwSignature != VS_FFI_SIGNATURE) {
        return FALSE;
    }
    *buffer = const_cast<BYTE*>(bytes + versionInfoValueOffset);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
