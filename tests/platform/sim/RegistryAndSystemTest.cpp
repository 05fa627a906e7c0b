// The registry, the system folder, version resources and power requests, through the
// Win32 calls the program makes.
#include <cstring>

#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"

namespace {

using platform::sim::Machine;
using platform::sim::MachineInstall;

// The machine the fixture loads: an empty WinPE key, a service key with a string, a number, a
// two-item list and a typed hex blob (type 3 is REG_BINARY, as the value test checks), and a
// system folder with one file that carries both version strings and one that carries none.
constexpr const char* machineJson = R"({
  "registry": {"HKLM": {
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE": {},
    "SYSTEM\\CurrentControlSet\\Services\\vsx\\Parameters": {
      "Name": "vsx", "Level": 3, "Ports": ["0", "1"], "Blob": {"type": 3, "hex": "00ff10"}}}},
  "system": {"directory": "C:\\Windows\\system32", "files": [
    {"path": "C:\\Windows\\System32\\kernel32.dll", "fileVersion": "10.0.19041.3636", "productVersion": "10.0.19041.1"},
    {"path": "C:\\Windows\\system32\\plain.dll"}]}})";

class RegistryAndSystemTest : public ::testing::Test {
protected:
    // Each test gets its own machine parsed from the JSON, so writes and power requests do not
    // leak between tests.
    std::shared_ptr<Machine> machine = Machine::fromJson(machineJson);
    // Members initialise in declaration order, so install receives a machine that is already
    // built; the Win32 calls in each test answer from it.
    MachineInstall install{machine};
};

TEST_F(RegistryAndSystemTest, KeysOpenWithoutRegardToCaseAndWithATrailingSeparator)
{
    // A trailing separator and any letter case open the key, a missing last component is not
    // found, and an empty component (doubled or leading separator) is a bad pathname.
    const struct {
        const char* path;
        LSTATUS status;
    } cases[] = {
        {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE\\", ERROR_SUCCESS},
        {"software\\MICROSOFT\\windows nt\\currentversion\\winpe", ERROR_SUCCESS},
        {"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\WinPE\\Missing", ERROR_FILE_NOT_FOUND},
        {"SOFTWARE\\\\Microsoft", ERROR_BAD_PATHNAME},
        {"\\SOFTWARE", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, KEY_READ, &key), c.status) << c.path;
        // A failed open is expected to leave key null, so only the keys that opened are closed.
        if (key != nullptr) {
            EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
        }
    }
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &software), ERROR_SUCCESS);
    HKEY nested = nullptr;
    // A subkey path is resolved relative to an already opened key, across two levels.
    EXPECT_EQ(RegOpenKeyExA(software, "Microsoft\\Windows NT", 0, KEY_READ, &nested), ERROR_SUCCESS);
    RegCloseKey(nested);
    RegCloseKey(software);
    // The handle was closed on the line before, so a second close of it is refused.
    EXPECT_EQ(RegCloseKey(software), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryAndSystemTest, ValuesAreReadWithTheirTypesAndSizes)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\vsx\\Parameters", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    // Expected sizes include terminators: "vsx" plus its null is 4 bytes, the DWORD is 4
    // little-endian bytes, and the list is "0\0" "1\0" plus a final null, 5 bytes; "name" matches
    // the stored "Name" regardless of case.
    const struct {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"name", REG_SZ, {'v', 's', 'x', 0}},
        {"Level", REG_DWORD, {3, 0, 0, 0}},
        {"Ports", REG_MULTI_SZ, {'0', 0, '1', 0, 0}},
        {"Blob", REG_BINARY, {0x00, 0xFF, 0x10}},
    };
    for (const auto& c : cases) {
        DWORD type = 0;
        DWORD size = 0;
        // With no data buffer, the call reports only the type and the size needed.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(size, c.data.size()) << c.name;
        // Four spare bytes filled with 0xAA show which bytes the later calls write.
        std::vector<BYTE> data(size + 4, 0xAA);
        // One byte short of the value; every value here is at least 3 bytes, so size - 1 cannot
        // wrap.
        DWORD small = size - 1;
        // A short buffer gets ERROR_MORE_DATA and the needed size back in small, e.g. 2 becomes 3
        // for Blob.
        EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, data.data(), &small), ERROR_MORE_DATA) << c.name;
        EXPECT_EQ(small, size);
        EXPECT_EQ(data[0], 0xAA) << "nothing written into a buffer too small";
        DWORD room = static_cast<DWORD>(data.size());
        // A larger buffer succeeds, and room is cut down to the bytes written, so the spare tail
        // can be dropped before comparing.
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, nullptr, data.data(), &room), ERROR_SUCCESS);
        EXPECT_EQ(room, size);
        data.resize(size);
        EXPECT_EQ(data, c.data) << c.name;
    }
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    BYTE byte = 0;
    // A data buffer without a size pointer is refused.
    EXPECT_EQ(RegQueryValueExA(key, "Level", nullptr, nullptr, &byte, nullptr), ERROR_INVALID_PARAMETER);
    DWORD reserved = 0;
    // A non-null reserved pointer is refused even when the rest is a valid size query.
    EXPECT_EQ(RegQueryValueExA(key, "Level", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryAndSystemTest, WritingNeedsTheRightAndReadsBack)
{
    const char* path = "SYSTEM\\CurrentControlSet\\Services\\vsx\\Parameters";
    const DWORD one = 1;
    HKEY readOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    // A handle opened with KEY_READ only cannot set values.
    EXPECT_EQ(RegSetValueExA(readOnly, "CSMI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    HKEY writable = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WRITE, &writable), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(writable, "CSMI", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    // The value written through the writable handle is visible through the read-only one, and its
    // name matches regardless of case.
    EXPECT_EQ(RegQueryValueExA(readOnly, "csmi", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 1u);
    RegCloseKey(readOnly);
    RegCloseKey(writable);
}

TEST_F(RegistryAndSystemTest, SystemFolderAnswersWithWindowsSizes)
{
    char small[5];
    // "C:\Windows\system32" is 19 characters: a buffer too small returns 20, the size needed with
    // its terminator.
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof(small)), std::strlen("C:\\Windows\\system32") + 1);
    char folder[260];
    // When the path fits, the count returned excludes the terminator.
    EXPECT_EQ(GetSystemDirectoryA(folder, sizeof(folder)), std::strlen("C:\\Windows\\system32"));
    EXPECT_STREQ(folder, "C:\\Windows\\system32");
}

TEST_F(RegistryAndSystemTest, VersionResourceKeepsFileAndProductVersionApart)
{
    // Forward slashes and a different case still find the file listed as
    // C:\Windows\System32\kernel32.dll.
    const char* path = "c:/windows/system32/KERNEL32.DLL";
    // Set to a nonzero value so the check below shows the call writes zero into it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    SetLastError(0);
    // One byte short fails and sets ERROR_INSUFFICIENT_BUFFER, cleared just before so the check
    // sees this call's error.
    EXPECT_FALSE(GetFileVersionInfoA(path, 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, value, sizeof(info));
    // Product version 10.0.19041.1 packs major 10 over minor 0 in MS and 19041 over 1 in LS; the
    // file version's LS holds 19041 over 3636, so the two are kept apart.
    EXPECT_EQ(info.dwProductVersionMS, MAKELONG(0, 10));
    EXPECT_EQ(info.dwProductVersionLS, MAKELONG(1, 19041));
    EXPECT_EQ(info.dwFileVersionLS, MAKELONG(3636, 19041));
    // The block holds no string table, so a StringFileInfo query fails.
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value, &length));

    // Damaged blocks are refused, never read past their own length.
    const struct {
        // Each entry overwrites one byte of a copy of the good block; in the standard
        // VS_VERSIONINFO layout offsets 0, 2 and 6 hold the block length, the value length and the
        // key's first character.
        std::size_t offset;
        BYTE value;
    } damage[] = {{0, 10}, {2, 51}, {6, 'W'}, {40, 0}};
    for (const auto& d : damage) {
        std::vector<BYTE> broken = block;
        broken[d.offset] = d.value;
        EXPECT_FALSE(VerQueryValueA(broken.data(), "\\", &value, &length)) << d.offset;
    }

    SetLastError(0);
    // plain.dll exists but has no version strings, which gives a different error from a file that
    // is absent.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Windows\\system32\\plain.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // Last error is not cleared before this call, so the check shows this call set
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\Windows\\system32\\none.dll", &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryAndSystemTest, PowerRequestsAreRecorded)
{
    // Each call returns the previous state; a new machine starts at ES_CONTINUOUS.
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // The machine records every requested state in call order.
    EXPECT_EQ(machine->executionStateRequests(),
              (std::vector<EXECUTION_STATE>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS}));
}

TEST(NoMachine, HostCallsFailAsOnAnEmptyMachine)
{
    // With no machine installed, host calls fail as they would against an empty one.
    const MachineInstall none{nullptr};
    SetLastError(0);
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    char folder[260];
    EXPECT_EQ(GetSystemDirectoryA(folder, sizeof(folder)), 0u);
}

} // namespace
