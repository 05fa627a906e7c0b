// Opens of real files and folders for what the file system says of them alone, and the
// path such a handle names: served here on the real file system, never by the machine.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using marlux::testing::TemporaryFolder;
using platform::sim::Machine;
using platform::sim::MachineInstall;

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openMetadata(const std::string& path)
{
    return CreateFileA(path.c_str(), 0, shareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The final path in a room of its size; empty, with the failure, when there is none.
std::u16string finalPath(HANDLE handle)
{
    const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) {
        return {};
    }
    std::vector<WCHAR> room(size);
    EXPECT_EQ(GetFinalPathNameByHandleW(handle, room.data(), size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS), size - 1);
    return std::u16string(room.data());
}

std::shared_ptr<Machine> diskMachine()
{
    return Machine::fromJson(R"({"devices": [
        {"id": "d", "type": "disk", "media": {"sectorSize": 512, "sectors": 64}}],
      "endpoints": [{"path": "\\\\.\\PhysicalDrive0", "driver": "disk", "device": "d"}]})");
}

// A file reached through two links, one of them relative and written with the other
// separator, and a folder reached through a link: each answers where it really lies.
TEST(FinalPath, ALinkedFileOrFolderAnswersWhereItLies)
{
    TemporaryFolder folder("marlux-final-path");
    std::filesystem::create_directories(folder.path() / "real");
    std::filesystem::create_directories(folder.path() / "links");
    const std::string module = folder.file("real/module.dll");
    std::ofstream(module) << "x";
    std::filesystem::create_symlink("../real/module.dll", folder.path() / "links/first.dll");
    std::filesystem::create_symlink(folder.path() / "links/first.dll", folder.path() / "second.dll");
    std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "folder");
    const MachineInstall install{diskMachine()};
    const struct {
        std::string path;
        std::filesystem::path lies;
    } cases[] = {
        {folder.file("second.dll"), module},
        {folder.path().string() + "\\links\\first.dll", module},
        {module, module},
        {folder.file("folder"), folder.path() / "real"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        const HANDLE handle = openMetadata(test.path);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(finalPath(handle), std::filesystem::canonical(test.lies).u16string());
        EXPECT_TRUE(CloseHandle(handle));
    }
}

// A room too small for the path and its zero gets the size of both back, as documented,
// and ERROR_NOT_ENOUGH_MEMORY, and is left as it was; a room that holds both gets the
// path, its zero and its length.
TEST(FinalPath, ARoomTooSmallGetsTheSizeWithTheZeroBack)
{
    TemporaryFolder folder("marlux-final-path");
    const std::string file = folder.file("module.dll");
    std::ofstream(file) << "x";
    const std::u16string real = std::filesystem::canonical(file).u16string();
    const auto length = static_cast<DWORD>(real.size());
    const HANDLE handle = openMetadata(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    for (const DWORD room : {DWORD{0}, DWORD{1}, length - 1, length}) {
        SCOPED_TRACE(room);
        std::u16string buffer(length + 1, u'#');
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFinalPathNameByHandleW(handle, room == 0 ? nullptr : buffer.data(), room, 0), length + 1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_EQ(buffer, std::u16string(length + 1, u'#'));
    }
    std::u16string buffer(length + 2, u'#');
    EXPECT_EQ(GetFinalPathNameByHandleW(handle, buffer.data(), length + 1, 0), length);
    EXPECT_EQ(buffer, real + u'\0' + u'#');
    // No volume but the host's, no name but the normalized one.
    EXPECT_EQ(GetFinalPathNameByHandleW(handle, buffer.data(), length + 1, 0x1 /* VOLUME_NAME_GUID */), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetFinalPathNameByHandleW(handle, nullptr, 1, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(handle));
}

// The host's UTF-8 names come as their letters, and a byte of a name that is no UTF-8 as
// a lone surrogate, which no code page holds: its text of the code page never names
// another file.
TEST(FinalPath, NamesComeAsLettersAndBytesOfNoUtf8AsLoneSurrogates)
{
    TemporaryFolder folder("marlux-final-path");
    const std::u16string base = std::filesystem::canonical(folder.path()).u16string();
    const struct {
        std::string name;
        std::u16string wide;
    } cases[] = {
        {"T\xC3\xA9l\xC3\xA9", u"T\u00E9l\u00E9"},
        {"\xF0\x9F\x92\xBE.dll", u"\U0001F4BE.dll"},
        {"caf\xE9", u"caf\xDCE9"},
        {"\xE6\xA8.dll", u"\xDCE6\xDCA8.dll"},
        {"\xC3\xA9\xC3", u"\u00E9\xDCC3"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = folder.file(test.name);
        std::ofstream(file) << "x";
        const HANDLE handle = openMetadata(file);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(finalPath(handle), base + u'/' + test.wide);
        EXPECT_TRUE(CloseHandle(handle));
    }
}

// A handle closed, one of a device, or none at all names no path; a closed one does not
// close twice.
TEST(FinalPath, AHandleOfNoOpenPathFails)
{
    TemporaryFolder folder("marlux-final-path");
    const MachineInstall install{diskMachine()};
    const HANDLE closed = openMetadata(folder.path().string());
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(closed));
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    const HANDLE disk =
        CreateFileA("\\\\.\\PhysicalDrive0", GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(disk, INVALID_HANDLE_VALUE);
    WCHAR room[MAX_PATH] = {};
    for (const HANDLE handle : {closed, disk, INVALID_HANDLE_VALUE, HANDLE{nullptr}}) {
        SCOPED_TRACE(handle);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetFinalPathNameByHandleW(handle, room, MAX_PATH, 0), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_TRUE(CloseHandle(disk));
}

// Only an open of a file or folder for no access, with FILE_FLAG_BACKUP_SEMANTICS, is the
// real file system's: the machine never sees it, and it fails as Windows fails it. Any
// other open, and one of a device path, still reaches the machine.
TEST(FinalPath, OnlyMetadataOpensOfFilesPassTheMachineBy)
{
    TemporaryFolder folder("marlux-final-path");
    const std::string file = folder.file("module.dll");
    std::ofstream(file) << "x";
    std::filesystem::create_symlink("loop.dll", folder.path() / "loop.dll");
    const auto machine = diskMachine();
    const MachineInstall install{machine};
    const struct {
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        DWORD error;    // ERROR_SUCCESS: it opens
        bool byMachine; // the machine logs the open
    } cases[] = {
        {file, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS, false},
        {folder.path().string(), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS, false},
        {folder.file("missing.dll"), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_NOT_FOUND, false},
        {folder.file("module.dll/below"), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_PATH_NOT_FOUND, false},
        {folder.file("loop.dll"), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_CANT_RESOLVE_FILENAME, false},
        {file, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_NOT_FOUND, true},
        {file, 0, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND, true},
        {file, 0, OPEN_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_NOT_FOUND, true},
        {"\\\\.\\PhysicalDrive0", 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        const std::size_t logged = machine->requests().size();
        SetLastError(ERROR_SUCCESS);
        const HANDLE handle =
            CreateFileA(test.path.c_str(), test.access, shareAll, nullptr, test.disposition, test.flags, nullptr);
        if (test.error == ERROR_SUCCESS) {
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            EXPECT_TRUE(CloseHandle(handle));
        } else {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), test.error);
        }
        EXPECT_EQ(machine->requests().size(), logged + (test.byMachine ? 1u : 0u));
    }
}

} // namespace
