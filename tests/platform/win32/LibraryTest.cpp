// Shared libraries over the host's loader.
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/win32/Windows.h"
#include "tests/support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Reads the program's own path from the /proc/self/exe link.
std::string executable()
{
    return fs::read_symlink("/proc/self/exe").string();
}

// The file of a library every test program has loaded.
std::string systemLibrary()
{
    // dladdr on getpid's address names the file of the library that defines it. Making the path
    // canonical resolves links, so later comparisons use the real file.
    Dl_info info = {};
    dladdr(reinterpret_cast<void*>(&::getpid), &info);
    return fs::canonical(info.dli_fname).string();
}

class LibraryTest : public ::testing::Test {
protected:
    // Passing nullptr clears the library folder, so a folder set in one test cannot change later
    // loads.
    void TearDown() override { SetDllDirectoryA(nullptr); }
};

TEST_F(LibraryTest, TheProgramFileAndItsTruncation)
{
    char path[MAX_PATH];
    const std::string expected = executable();
    SetLastError(0);
    // The return value is the name's length without the zero.
    ASSERT_EQ(GetModuleFileNameA(nullptr, path, MAX_PATH), expected.size());
    EXPECT_EQ(path, expected);
    EXPECT_EQ(GetLastError(), 0u);
    char small[4];
    // A 4-character room truncates the name. The call returns the full room size, sets
    // ERROR_INSUFFICIENT_BUFFER, and leaves 3 characters plus a zero.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), expected.substr(0, 3));

    HMODULE module = nullptr;
    // An address inside this program identifies the program's own module, so its file name is the
    // executable's.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&executable), &module));
    ASSERT_EQ(GetModuleFileNameA(module, path, MAX_PATH), expected.size());
    EXPECT_EQ(path, expected);

    // The same name in UTF-16, counted in characters.
    WCHAR wide[MAX_PATH];
    const std::u16string expectedWide = fs::path(expected).u16string();
    SetLastError(0);
    ASSERT_EQ(GetModuleFileNameW(module, wide, MAX_PATH), expectedWide.size());
    EXPECT_EQ(std::u16string(wide), expectedWide);
    EXPECT_EQ(GetLastError(), 0u);
    WCHAR smallWide[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, smallWide, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(smallWide), expectedWide.substr(0, 3));

    // By name: only a loaded library named by its absolute path.
    for (const char* name : {"", "libc.so.6", "/no/such/library.so"}) {
        SetLastError(0);
        // An empty name, a bare library name and an absent path each fail. The module is set to
        // null and the error is ERROR_MOD_NOT_FOUND.
        EXPECT_FALSE(GetModuleHandleExA(0, name, &module)) << name;
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    }
}

TEST_F(LibraryTest, LoadsByAbsolutePathOrFromTheLibraryFolderOnly)
{
    const std::string library = systemLibrary();
    const fs::path folder = fs::path(library).parent_path();
    const std::string name = fs::path(library).filename().string();

    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr); // no folder set: never the current directory
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A relative folder is refused.
    EXPECT_FALSE(SetDllDirectoryA("relative/folder"));

    HMODULE absolute = LoadLibraryA(library.c_str());
    ASSERT_NE(absolute, nullptr);
    EXPECT_NE(GetProcAddress(absolute, "getpid"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(absolute, "noSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small integer in place of a name, an ordinal, finds nothing.
    EXPECT_EQ(GetProcAddress(absolute, reinterpret_cast<LPCSTR>(1)), nullptr); // ordinal
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(absolute, path, MAX_PATH), 0u);
    EXPECT_EQ(fs::canonical(path).string(), library);
    EXPECT_TRUE(FreeLibrary(absolute));

    // The folder is accepted with a trailing backslash, and once it is set the bare name loads
    // from it.
    ASSERT_TRUE(SetDllDirectoryA((folder.string() + "\\").c_str()));
    HMODULE relative = LoadLibraryA(name.c_str());
    ASSERT_NE(relative, nullptr);
    EXPECT_TRUE(FreeLibrary(relative));
}

TEST_F(LibraryTest, FilesThatAreNoLibrary)
{
    const marlux::testing::TemporaryFolder folder("marlux-library");
    const fs::path text = folder.path() / "not-a-library.so";
    std::ofstream(text) << "not a library";
    SetLastError(0);
    // A file that exists but is not a library gives ERROR_BAD_EXE_FORMAT. The same path after
    // removal gives ERROR_MOD_NOT_FOUND, which separates bad content from absence.
    EXPECT_EQ(LoadLibraryA(text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    fs::remove(text);
    EXPECT_EQ(LoadLibraryA(text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // SetErrorMode returns the previous mode: 0 at first, then the mode just set.
    EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), 0u);
    EXPECT_EQ(SetErrorMode(0), SEM_FAILCRITICALERRORS);
}

} // namespace
