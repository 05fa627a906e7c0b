/*
 * Emulates, on a POSIX host, the Win32 security and token calls the program uses.
 * GetNamedSecurityInfoA stats the named file and turns its uid, gid and mode into SIDs and a DACL
 * through makeSid and makeAcl. It returns one self-relative descriptor block, and its owner, group
 * and DACL pointers all point into that block. GetAce, IsValidSid, EqualSid and IsWellKnownSid
 * then read those bytes, with sidLength as the one check of a SID's shape. Token access runs
 * GetCurrentProcess, then OpenProcessToken, then GetTokenInformation, and each step accepts only
 * the fixed pseudo handle the step before returns.
 */
#include "platform/win32/Security.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/win32/Errors.h"
#include "platform/win32/HostPaths.h"
#include "platform/win32/Events.h"
#include "platform/win32/Memory.h"

// A file's security is read from the real file: its owner and group become the SIDs that
// stand for POSIX users and groups (S-1-22-1-uid, S-1-22-2-gid), and its mode bits the
// access its DACL grants to them and to Everyone. The process runs as its effective user.

namespace {

using platform::win32::hostPath;

constexpr BYTE SID_REVISION = 1;
constexpr BYTE ACL_REVISION = 2;
constexpr WORD SE_DACL_PRESENT = 0x0004;
constexpr WORD SE_SELF_RELATIVE = 0x8000;
constexpr std::size_t SID_HEADER_SIZE = 8; // revision, count, 6-byte authority
// A SID that announces more sub-authorities than this is invalid to sidLength, which caps a SID at
// 8 + 4 * 15 = 68 bytes.
constexpr BYTE MAX_SUB_AUTHORITIES = 15;

// GetCurrentProcess returns this value and OpenProcessToken insists on it; no real handle is ever
// opened for it.
const HANDLE currentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
// A number no host, event or standard handle takes (their low two bits are 0, 2 and 3).
const HANDLE processToken = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x50000001));

using Bytes = std::vector<BYTE>;

// The bytes are the revision, the sub-authority count, a six-byte authority with only its last
// byte set, then each sub-authority little-endian. Worked: makeSid(22, {1, 1000}) is 8 + 2 * 4 =
// 16 bytes ending in 01 00 00 00 E8 03 00 00.
Bytes makeSid(BYTE authority, std::vector<DWORD> subAuthorities)
{
    Bytes sid{SID_REVISION, static_cast<BYTE>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
    for (const DWORD value : subAuthorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid.push_back(static_cast<BYTE>(value >> shift));
        }
    }
    return sid;
}

Bytes userSid(uid_t uid)
{
    return makeSid(22, {1, static_cast<DWORD>(uid)});
}

Bytes groupSid(gid_t gid)
{
    return makeSid(22, {2, static_cast<DWORD>(gid)});
}

// The SID's length, 0 when it is none (too few bytes checked by the caller's ACE size).
std::size_t sidLength(const BYTE* sid)
{
    // Only the two header bytes are read, so the length comes from the count byte alone; a count
    // of 2 gives 8 + 8 = 16.
    if (sid == nullptr || sid[0] != SID_REVISION || sid[1] > MAX_SUB_AUTHORITIES) {
        return 0;
    }
    return SID_HEADER_SIZE + 4u * sid[1];
}

// Each class of mode bits maps on its own. Worked: mode 0640 gives the owner read and write, the
// group read, and Everyone 0.
ACCESS_MASK accessOf(mode_t mode, mode_t read, mode_t write, mode_t execute)
{
    ACCESS_MASK mask = 0;
    if ((mode & read) != 0) {
        mask |= FILE_GENERIC_READ;
    }
    if ((mode & write) != 0) {
        mask |= FILE_GENERIC_WRITE;
    }
    if ((mode & execute) != 0) {
        mask |= FILE_GENERIC_EXECUTE;
    }
    return mask;
}

// Both writers store little-endian into bytes the vector must already hold; they never grow it.
void put16(Bytes& bytes, std::size_t at, WORD value)
{
    bytes[at] = static_cast<BYTE>(value);
    bytes[at + 1] = static_cast<BYTE>(value >> 8);
}

void put32(Bytes& bytes, std::size_t at, DWORD value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
    }
}

// Starts with an all-zero ACL header, appends one allow ACE per grant, and writes the header last,
// once the size and count are known. A zero mask adds no ACE, so mode 0640 yields two ACEs. Worked
// for 0644: 8 header bytes, two 24-byte ACEs for the 16-byte SIDs and a 20-byte ACE for the
// 12-byte Everyone SID give an AclSize of 76.
Bytes makeAcl(const std::vector<std::pair<ACCESS_MASK, Bytes>>& grants)
{
    Bytes acl(sizeof(ACL), 0);
    WORD count = 0;
    for (const auto& [mask, sid] : grants) {
        if (mask == 0) {
            continue;
        }
        const std::size_t at = acl.size();
        // The ACE header and mask fill the 8 bytes before SidStart. AceFlags is never written, so
        // it keeps the 0 from the zero fill.
        const std::size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid.size();
        acl.resize(at + size, 0);
        acl[at] = ACCESS_ALLOWED_ACE_TYPE;
        put16(acl, at + offsetof(ACE_HEADER, AceSize), static_cast<WORD>(size));
        put32(acl, at + offsetof(ACCESS_ALLOWED_ACE, Mask), mask);
        std::memcpy(acl.data() + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid.data(), sid.size());
        ++count;
    }
    acl[offsetof(ACL, AclRevision)] = ACL_REVISION;
    put16(acl, offsetof(ACL, AclSize), static_cast<WORD>(acl.size()));
    put16(acl, offsetof(ACL, AceCount), count);
    return acl;
}

} // namespace

namespace platform::win32 {

// True only for the value OpenProcessToken hands out, which lets other code tell this pseudo
// handle apart from its own handles.
bool isTokenHandle(HANDLE handle)
{
    return handle == processToken;
}

} // namespace platform::win32

// Only file objects are answered, and each requested part needs its out pointer. The descriptor is
// always built in full, whatever securityInfo asks for.
DWORD GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor)
{
    if (objectName == nullptr || objectType != SE_FILE_OBJECT || securityDescriptor == nullptr ||
        ((securityInfo & OWNER_SECURITY_INFORMATION) != 0 && owner == nullptr) ||
        ((securityInfo & GROUP_SECURITY_INFORMATION) != 0 && group == nullptr) ||
        ((securityInfo & DACL_SECURITY_INFORMATION) != 0 && dacl == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    struct stat info = {};
    // stat follows symbolic links, so the result describes the link's target. Errors other than
    // ENOENT and EACCES, such as ENOTDIR, all become ERROR_PATH_NOT_FOUND.
    if (::stat(hostPath(objectName).c_str(), &info) != 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
    }
    const Bytes ownerSid = userSid(info.st_uid);
    const Bytes groupOfFile = groupSid(info.st_gid);
    // The grants go owner, group, then Everyone, which fixes the ACE order GetAce indexes: index 0
    // is the owner whenever the owner has any access.
    const Bytes acl = makeAcl({{accessOf(info.st_mode, S_IRUSR, S_IWUSR, S_IXUSR), ownerSid},
                               {accessOf(info.st_mode, S_IRGRP, S_IWGRP, S_IXGRP), groupOfFile},
                               {accessOf(info.st_mode, S_IROTH, S_IWOTH, S_IXOTH), makeSid(1, {0})}});

    // A self-relative descriptor: its header, then the owner, the group and the DACL.
    constexpr std::size_t headerSize = 20;
    // The SACL offset at 12 stays 0, and so does byte 1.
    Bytes descriptor(headerSize, 0);
    descriptor[0] = SID_REVISION;
    put16(descriptor, 2, SE_DACL_PRESENT | SE_SELF_RELATIVE);
    // Each part's offset is the descriptor's size just before that part is appended. Worked: the
    // owner lands at 20, the group at 36 after the 16-byte owner SID, and the DACL at 52.
    const auto append = [&](const Bytes& part, std::size_t offsetField) {
        put32(descriptor, offsetField, static_cast<DWORD>(descriptor.size()));
        descriptor.insert(descriptor.end(), part.begin(), part.end());
    };
    append(ownerSid, 4);
    append(groupOfFile, 8);
    append(acl, 16);

    // One block holds the whole descriptor, so the owner, group and DACL pointers handed back all
    // lie inside it and are unusable once it is freed.
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, descriptor.size()));
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    std::memcpy(block, descriptor.data(), descriptor.size());
    // Reads the offset from the copied block, so each pointer refers into the block and not into
    // the local vector that is gone on return.
    const auto at = [&](std::size_t field) {
        DWORD offset = 0;
        std::memcpy(&offset, block + field, sizeof(offset));
        return block + offset;
    };
    if ((securityInfo & OWNER_SECURITY_INFORMATION) != 0) {
        *owner = at(4);
    }
    if ((securityInfo & GROUP_SECURITY_INFORMATION) != 0) {
        *group = at(8);
    }
    if ((securityInfo & DACL_SECURITY_INFORMATION) != 0) {
        *dacl = reinterpret_cast<PACL>(at(16));
    }
    if (sacl != nullptr) {
        *sacl = nullptr; // the system ACL is never read here
    }
    *securityDescriptor = block;
    return ERROR_SUCCESS;
}

BOOL GetAce(PACL acl, DWORD aceIndex, LPVOID* ace)
{
    // AceCount is checked first. ACEs vary in size and can only be found in order, so each header
    // is bounds-checked against AclSize during the walk.
    if (acl == nullptr || ace == nullptr || aceIndex >= acl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    std::size_t offset = sizeof(ACL);
    for (DWORD i = 0;; ++i) {
        ACE_HEADER header = {};
        if (offset + sizeof(header) > acl->AclSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::memcpy(&header, bytes + offset, sizeof(header));
        if (header.AceSize < sizeof(header) || offset + header.AceSize > acl->AclSize) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (i == aceIndex) {
            *ace = bytes + offset;
            return TRUE;
        }
        // Worked for the 0644 ACL: index 0 is at offset 8, index 1 at 32 and index 2 at 56.
        offset += header.AceSize;
    }
}

BOOL IsValidSid(PSID sid)
{
    // Only the revision and the count are checked; the bytes the count promises are not.
    return sidLength(static_cast<const BYTE*>(sid)) != 0 ? TRUE : FALSE;
}

BOOL EqualSid(PSID sid1, PSID sid2)
{
    // An invalid first SID compares unequal to everything, itself included. The two lengths must
    // match before any bytes are compared.
    const std::size_t length = sidLength(static_cast<const BYTE*>(sid1));
    if (length == 0 || sidLength(static_cast<const BYTE*>(sid2)) != length) {
        return FALSE;
    }
    return std::memcmp(sid1, sid2, length) == 0 ? TRUE : FALSE;
}

// Only three types are known, and any other type answers FALSE. Of the SIDs this file builds, only
// the Everyone SID in the DACL can match, as WinWorldSid.
BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE wellKnownSidType)
{
    Bytes known;
    switch (wellKnownSidType) {
    case WinWorldSid:
        known = makeSid(1, {0});
        break;
    case WinLocalSystemSid:
        known = makeSid(5, {18});
        break;
    case WinBuiltinAdministratorsSid:
        known = makeSid(5, {32, 544});
        break;
    default:
        return FALSE;
    }
    return EqualSid(sid, known.data());
}

HANDLE GetCurrentProcess()
{
    return currentProcess;
}

BOOL OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, PHANDLE tokenHandle)
{
    // Any access bit besides TOKEN_QUERY is refused, while 0 passes. A wrong process handle
    // reports ERROR_INVALID_HANDLE ahead of any other fault.
    if (processHandle != currentProcess || tokenHandle == nullptr || (desiredAccess & ~TOKEN_QUERY) != 0) {
        SetLastError(processHandle != currentProcess ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *tokenHandle = processToken;
    return TRUE;
}

BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS tokenInformationClass, LPVOID tokenInformation,
                         DWORD tokenInformationLength, PDWORD returnLength)
{
    if (tokenHandle != processToken) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only TokenUser is answered. returnLength is mandatory because it reports the size needed.
    if (tokenInformationClass != TokenUser || returnLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The SID follows the structure that points at it, in the caller's buffer.
    const Bytes sid = userSid(::geteuid());
    // Worked: the effective user's SID is 16 bytes, so needed is sizeof(TOKEN_USER) + 16.
    // returnLength gets this value even when the call then fails for a short buffer, so a caller
    // can call once to size the buffer and again to fill it.
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
    *returnLength = needed;
    if (tokenInformation == nullptr || tokenInformationLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* user = static_cast<TOKEN_USER*>(tokenInformation);
    auto* sidBytes = static_cast<BYTE*>(tokenInformation) + sizeof(TOKEN_USER);
    std::memcpy(sidBytes, sid.data(), sid.size());
    // Sid points inside the caller's buffer, so a copy of the buffer made elsewhere still has Sid
    // aimed at the original.
    user->User.Sid = sidBytes;
    user->User.Attributes = 0;
    return TRUE;
}
