/*
 * Implements module loading on the dynamic linker. LoadLibraryA asks the installed host first;
 * otherwise it dlopens a regular file named by an absolute path or found under the folder set by
 * SetDllDirectoryA, and never searches the current directory. Module handles are dlopen handles,
 * except odd values, which belong to the host and send FreeLibrary, GetProcAddress and the module
 * file name back to it. A null module stands for the main program. libraryMutex guards the DLL
 * folder and the error mode.
 */
#include "platform/win32/Library.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/CodePage.h"
#include "platform/win32/Errors.h"
#include "platform/win32/HostPaths.h"
#include "platform/win32/Host.h"
#include "platform/win32/HostCalls.h"

namespace {

using platform::win32::hostPath;

std::mutex libraryMutex;
std::string dllDirectory; // empty: relative names find nothing
UINT errorMode = 0;

std::string executablePath()
{
    // readlink writes no terminating zero, and a result that fills the whole room may have been
    // cut short, so it is rejected.
    std::string path(4096, '\0');
    const auto length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

HMODULE toModule(void* handle)
{
    return static_cast<HMODULE>(handle);
}
void* toHandle(HMODULE module)
{
    return static_cast<void*>(module);
}

HMODULE mainProgram()
{
    // dlopen of null gives the main program's handle, and a lookup through it searches the
    // program's global symbols.
    return toModule(::dlopen(nullptr, RTLD_LAZY));
}

// The file of a loaded module; the program file for the main program.
std::string moduleFile(HMODULE module)
{
    if (module == nullptr) {
        return executablePath();
    }
    struct link_map* map = nullptr;
    // The link map entry holds the file name the dynamic linker loaded the module from.
    if (::dlinfo(toHandle(module), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return {};
    }
    // The main program's link map entry has an empty name, so its path comes from /proc/self/exe.
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        return executablePath();
    }
    return map->l_name;
}

// The file of a module as GetModuleFileNameA names it; nothing (and the last error set)
// when there is none.
std::optional<std::string> moduleFileName(HMODULE module)
{
    std::string path;
    // An odd handle never goes to the real loader; with no host installed it fails with
    // ERROR_MOD_NOT_FOUND.
    if (platform::win32::isHostModule(module)) {
        const auto served = platform::win32::serve([&](auto& host) { return host.moduleFileName(module); },
                                                   std::optional<std::string>(), ERROR_MOD_NOT_FOUND);
        if (!served) {
            return std::nullopt;
        }
        path = *served;
    } else {
        path = moduleFile(module);
    }
    // An empty path from either source means the module's file is unknown.
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return std::nullopt;
    }
    return path;
}

// Copies a module's name into size characters: truncated with ERROR_INSUFFICIENT_BUFFER
// when it does not fit with its terminating zero.
template <typename Text, typename Unit>
DWORD handOutName(const Text& name, Unit* fileName, DWORD size)
{
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // With size 5 and the name "abcdef", four characters and a zero are written and 5 is returned;
    // with the name "abc", three characters and a zero are written and 3 is returned.
    if (name.size() >= size) {
        std::memcpy(fileName, name.data(), (size - 1) * sizeof(Unit));
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, name.data(), name.size() * sizeof(Unit));
    fileName[name.size()] = 0;
    return static_cast<DWORD>(name.size());
}

// The handle of a module already loaded from path; without UNCHANGED_REFCOUNT the caller
// holds one more reference to it.
BOOL loadedModule(const char* path, DWORD flags, HMODULE* module)
{
    // RTLD_NOLOAD only finds a module that is already loaded, and a successful call adds a
    // reference to it.
    void* handle = ::dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0) {
        ::dlclose(handle);
    }
    *module = toModule(handle);
    return TRUE;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR fileName)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // An exception from the host is caught here by hand, because this call returns an optional
    // that serve does not fit.
    if (const auto host = platform::win32::currentHost()) {
        std::optional<HMODULE> served;
        try {
            served = host->loadLibrary(fileName);
        } catch (...) {
            SetLastError(ERROR_GEN_FAILURE); // nothing thrown crosses a Win32 function
            return nullptr;
        }
        // No value means the host leaves this name to the file system, so the code below runs.
        if (served) {
            return *served;
        }
    }
    std::string path = hostPath(fileName);
    // The name is not empty here, so front() is valid; a relative name is joined to the DLL folder
    // under the lock.
    if (path.front() != '/') {
        std::lock_guard lock(libraryMutex);
        if (dllDirectory.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND); // never the current directory
            return nullptr;
        }
        // With the folder /opt/lib and the name x\y.so, the path becomes /opt/lib/x/y.so.
        path = dllDirectory + (dllDirectory.back() == '/' ? "" : "/") + path;
    }
    struct stat info = {};
    // Only a regular file is handed to dlopen, so a folder or a missing file reports
    // ERROR_MOD_NOT_FOUND.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than at its first call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    return toModule(handle);
}

BOOL FreeLibrary(HMODULE module)
{
    if (platform::win32::isHostModule(module)) {
        return platform::win32::serve([&](auto& host) { return host.freeLibrary(module); }, FALSE,
                                      ERROR_INVALID_HANDLE);
    }
    // A null module is refused before dlclose; a failing dlclose also reports
    // ERROR_INVALID_HANDLE.
    if (module == nullptr || ::dlclose(toHandle(module)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    // Names below 64K are ordinals, which shared objects do not have.
    if (procName == nullptr || reinterpret_cast<ULONG_PTR>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (platform::win32::isHostModule(module)) {
        return platform::win32::serve([&](auto& host) { return host.getProcAddress(module, procName); },
                                      FARPROC{nullptr}, ERROR_MOD_NOT_FOUND);
    }
    // A null module searches the main program's global symbols.
    void* handle = module == nullptr ? toHandle(mainProgram()) : toHandle(module);
    void* symbol = ::dlsym(handle, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    const std::optional<std::string> path = moduleFileName(module);
    return path ? handOutName(*path, fileName, size) : 0;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    const std::optional<std::string> path = moduleFileName(module);
    if (!path) {
        return 0;
    }
    // Converted as the A functions' code page holds the host's names.
    const int length = MultiByteToWideChar(CP_ACP, 0, path->c_str(), -1, nullptr, 0);
    // The string gets at least one character, so data() and pop_back() stay valid.
    std::u16string wide(static_cast<std::size_t>(std::max(length, 1)), u'\0');
    if (length <= 0 || MultiByteToWideChar(CP_ACP, 0, path->c_str(), -1, wide.data(), length) != length) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    wide.pop_back(); // the terminating zero
    return handOutName(wide, fileName, size);
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module)
{
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = nullptr;
    // Without FROM_ADDRESS, moduleName is a path: null means the main program, and only absolute
    // paths are looked up.
    if ((flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
        if (moduleName == nullptr) {
            *module = mainProgram();
            return TRUE;
        }
        const std::string path = hostPath(moduleName);
        if (path.empty() || path.front() != '/') {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        return loadedModule(path.c_str(), flags, module);
    }
    Dl_info info = {};
    struct link_map* map = nullptr;
    // With FROM_ADDRESS, moduleName is an address inside a module, and dladdr1 finds the link map
    // entry of the module holding it.
    if (::dladdr1(moduleName, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (map->l_name == nullptr || map->l_name[0] == '\0') {
        *module = mainProgram();
        return TRUE;
    }
    return loadedModule(map->l_name, flags, module);
}

BOOL SetDllDirectoryA(LPCSTR pathName)
{
    std::string path = pathName == nullptr ? std::string() : hostPath(pathName);
    // A null or empty name clears the folder, after which relative names find no library.
    if (!path.empty() && path.front() != '/') {
        SetLastError(ERROR_INVALID_PARAMETER); // a relative folder would mean the current directory
        return FALSE;
    }
    std::lock_guard lock(libraryMutex);
    dllDirectory = std::move(path);
    return TRUE;
}

UINT SetErrorMode(UINT mode)
{
    std::lock_guard lock(libraryMutex);
    // The mode is swapped under the lock, so each caller gets back the value it replaced.
    const UINT previous = errorMode;
    errorMode = mode;
    return previous;
}
