// A file's security descriptor, read from the real file: its owner and the access its
// DACL grants by the file's mode; and the user the process runs as.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/win32/Security.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::TemporaryFolder;

// The user of the process's token, as bytes.
std::vector<BYTE> tokenUser()
{
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    // The size query passes no buffer, so it fails with ERROR_INSUFFICIENT_BUFFER and reports the
    // bytes needed.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is sized in TOKEN_USER elements, rounded up by one, so it is aligned for the
    // struct and holds at least the needed bytes. The SID it points to lies inside this buffer.
    std::vector<TOKEN_USER> buffer(needed / sizeof(TOKEN_USER) + 1);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(),
                                    static_cast<DWORD>(buffer.size() * sizeof(TOKEN_USER)), &needed));
    EXPECT_TRUE(CloseHandle(token));
    const auto* sid = static_cast<const BYTE*>(buffer[0].User.Sid);
    EXPECT_TRUE(IsValidSid(buffer[0].User.Sid));
    // A SID is 8 bytes of header plus 4 per sub-authority, and sid[1] holds the sub-authority
    // count. For example, a count of 2 gives 16 bytes. The bytes are copied out because the buffer
    // they point into ends with this function.
    return {sid, sid + 8 + 4 * sid[1]};
}

// Holds a copy of one ACE's SID bytes and its access mask, so grants can be compared after the
// descriptor is freed.
struct Grant {
    std::vector<BYTE> sid;
    ACCESS_MASK mask;
};

// Walks every ACE by index and expects each to be access-allowed. Each SID is read from SidStart
// with the same length formula. Finally it checks that index AceCount is refused, so the count
// bounds the list.
std::vector<Grant> grantsOf(PACL dacl)
{
    std::vector<Grant> grants;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        LPVOID entry = nullptr;
        EXPECT_TRUE(GetAce(dacl, i, &entry));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        const auto* sid = reinterpret_cast<const BYTE*>(&ace->SidStart);
        grants.push_back({{sid, sid + 8 + 4 * sid[1]}, ace->Mask});
    }
    LPVOID past = nullptr;
    EXPECT_FALSE(GetAce(dacl, dacl->AceCount, &past));
    return grants;
}

TEST(Security, AFilesOwnerIsTheProcessUserAndItsDaclGrantsByItsMode)
{
    TemporaryFolder folder("marlux-security");
    const std::string file = folder.file("module.dll");
    std::ofstream(file) << "x";
    ::chmod(file.c_str(), 0624); // owner read-write, group write, others read
    PSID owner = nullptr;
    PACL dacl = nullptr;
    // The descriptor owns the memory that owner and dacl point into, so it is freed only after
    // both have been read.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(file.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    const std::vector<BYTE> user = tokenUser();
    EXPECT_TRUE(EqualSid(owner, const_cast<BYTE*>(user.data())));
    // The owner is the process user and not the built-in administrators group.
    EXPECT_FALSE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid));

    const std::vector<Grant> grants = grantsOf(dacl);
    // Mode 0624 gives three ACEs in the order owner, group, others. The digit 6 maps to read and
    // write, 2 to write only, and 4 to read only.
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].sid, user);
    EXPECT_EQ(grants[0].mask, FILE_GENERIC_READ | FILE_GENERIC_WRITE);
    EXPECT_EQ(grants[1].mask, FILE_GENERIC_WRITE); // the file's group
    EXPECT_FALSE(EqualSid(const_cast<BYTE*>(grants[1].sid.data()), const_cast<BYTE*>(user.data())));
    // The others class maps to the well-known World SID.
    EXPECT_TRUE(IsWellKnownSid(const_cast<BYTE*>(grants[2].sid.data()), WinWorldSid));
    EXPECT_EQ(grants[2].mask, FILE_GENERIC_READ);
    EXPECT_EQ(LocalFree(descriptor), nullptr);

    // No access at all for a class leaves it out of the DACL; a path with backslashes works too.
    ::chmod(file.c_str(), 0700);
    std::string windowsPath = file;
    for (char& c : windowsPath) {
        // Each slash becomes a backslash, so the same file is found by its Windows-style path.
        c = c == '/' ? '\\' : c;
    }
    ASSERT_EQ(GetNamedSecurityInfoA(windowsPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Under mode 0700 the group and others have no access and get no ACE. The owner's 7 adds
    // execute to read and write.
    const std::vector<Grant> ownerOnly = grantsOf(dacl);
    ASSERT_EQ(ownerOnly.size(), 1u);
    EXPECT_EQ(ownerOnly[0].mask, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE);
    LocalFree(descriptor);
}

TEST(Security, WhatCannotBeReadIsAnError)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A missing file gives ERROR_FILE_NOT_FOUND and leaves the descriptor null, so there is
    // nothing to free.
    EXPECT_EQ(GetNamedSecurityInfoA("/nonexistent/marlux/module.dll", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    &owner, nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(descriptor, nullptr);
    // Asked for the owner without a place for it, or for another kind of object.
    EXPECT_EQ(GetNamedSecurityInfoA("/", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                    &descriptor),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An object type other than a file is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetNamedSecurityInfoA("/", SE_UNKNOWN_OBJECT_TYPE, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // IsValidSid rejects these bytes, and IsWellKnownSid reports no match for them instead of
    // comparing further.
    BYTE notASid[8] = {7, 1, 0, 0, 0, 0, 0, 5};
    EXPECT_FALSE(IsValidSid(notASid));
    EXPECT_FALSE(IsWellKnownSid(notASid, WinLocalSystemSid));
    HANDLE token = nullptr;
    // OpenProcessToken fails for a handle value that was never returned by an open.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(8)), TOKEN_QUERY, &token));
}

} // namespace
