// Security: a file's owner and the access its discretionary ACL grants, and the user the
// process runs as.
#pragma once

#include "platform/win32/Types.h"

using PSID = PVOID;
using PSECURITY_DESCRIPTOR = PVOID;
using SECURITY_INFORMATION = DWORD;
using ACCESS_MASK = DWORD;

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;

enum SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
};

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

// The SID follows the mask, from SidStart on, in the ACE's own bytes.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};

constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0x0;
constexpr BYTE ACCESS_DENIED_ACE_TYPE = 0x1;
// The ACE is only handed down to the objects a folder will hold, not applied to it.
constexpr BYTE INHERIT_ONLY_ACE = 0x08;

constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK FILE_WRITE_EA = 0x0010;
constexpr ACCESS_MASK FILE_WRITE_ATTRIBUTES = 0x0100;
constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
constexpr ACCESS_MASK FILE_GENERIC_WRITE = 0x00120116;
constexpr ACCESS_MASK FILE_GENERIC_EXECUTE = 0x001200A0;

constexpr DWORD TOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
};

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};

struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};

enum WELL_KNOWN_SID_TYPE {
    WinWorldSid = 1,
    WinLocalSystemSid = 22,
    WinBuiltinAdministratorsSid = 26,
};

// The owner and the ACL point into the descriptor, which the caller frees with LocalFree.
// The error number, ERROR_SUCCESS when read. A present but null DACL grants everyone all
// access.
DWORD GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);
BOOL GetAce(PACL acl, DWORD aceIndex, LPVOID* ace);
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID sid1, PSID sid2);
BOOL IsWellKnownSid(PSID sid, WELL_KNOWN_SID_TYPE wellKnownSidType);

HANDLE GetCurrentProcess();
// The token is closed with CloseHandle.
BOOL OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, PHANDLE tokenHandle);
BOOL GetTokenInformation(HANDLE tokenHandle, TOKEN_INFORMATION_CLASS tokenInformationClass, LPVOID tokenInformation,
                         DWORD tokenInformationLength, PDWORD returnLength);
