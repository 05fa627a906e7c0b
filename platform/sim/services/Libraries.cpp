/*
 * Keeps the run-time state of the machine's declared libraries and serves LoadLibraryA,
 * FreeLibrary, GetProcAddress and module file names on them. LoadedLibraries counts loads, frees
 * and references per path key and hands out module handles. Machine builds a declared library's
 * path from its folder and matches a caller's file name to it by that key. Exports reach their
 * model through the free callLibrary, which finds the installed Machine and runs the call only
 * while the library is loaded, counting a stale call otherwise.
 */
#include "platform/sim/services/Libraries.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unistd.h>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/Device.h"

namespace platform::sim {

// Turns backslashes into slashes and lowers only ASCII capitals, so "C:\Windows\MI.DLL" and
// "c:/windows/mi.dll" both give "c:/windows/mi.dll"; other bytes pass unchanged.
std::string LoadedLibraries::key(std::string_view path)
{
    std::string result(path);
    for (auto& c : result) {
        if (c == '\\') {
            c = '/';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

HMODULE LoadedLibraries::load(const std::string& path, HANDLE nextHandle)
{
    const std::string libraryKey = key(path);
    // The counts rise on every call, even when the library is already mapped; a second load of a
    // loaded library returns the handle made the first time.
    LibraryUse& use = uses_[libraryKey];
    ++use.loads;
    ++use.references;
    for (const auto& [handle, module] : modules_) {
        if (module.key == libraryKey) {
            return reinterpret_cast<HMODULE>(handle);
        }
    }
    // A new handle each time the library is loaded again, so a handle kept past its
    // FreeLibrary never names the library loaded later.
    const ULONG_PTR handle = reinterpret_cast<ULONG_PTR>(nextHandle) | 1;
    // The module keeps the path as given, which fileName reports, and the key that load and free
    // match on.
    modules_[handle] = Module{libraryKey, path};
    return reinterpret_cast<HMODULE>(handle);
}

DWORD LoadedLibraries::free(HMODULE module)
{
    // A handle never issued, or one whose module was erased at its last free, is invalid and
    // changes no count.
    const auto found = modules_.find(reinterpret_cast<ULONG_PTR>(module));
    if (found == modules_.end()) {
        return ERROR_INVALID_HANDLE;
    }
    LibraryUse& use = uses_[found->second.key];
    ++use.frees;
    // After two loads and one free, references is 1 and the handle still works; the second free
    // erases the module, so a later load makes a new handle.
    if (--use.references == 0) {
        modules_.erase(found);
    }
    return ERROR_SUCCESS;
}

std::optional<std::string> LoadedLibraries::loadedKey(HMODULE module) const
{
    const auto found = modules_.find(reinterpret_cast<ULONG_PTR>(module));
    if (found == modules_.end()) {
        return std::nullopt;
    }
    return found->second.key;
}

std::optional<std::string> LoadedLibraries::fileName(HMODULE module) const
{
    const auto found = modules_.find(reinterpret_cast<ULONG_PTR>(module));
    if (found == modules_.end()) {
        return std::nullopt;
    }
    return found->second.path;
}

bool LoadedLibraries::isLoaded(const std::string& libraryKey) const
{
    const auto found = uses_.find(libraryKey);
    // A key never loaded, or freed as often as loaded, is not loaded; callLibrary refuses export
    // calls in that case.
    return found != uses_.end() && found->second.references > 0;
}

LibraryUse LoadedLibraries::use(const std::string& libraryKey) const
{
    const auto found = uses_.find(libraryKey);
    // A key never used yields all counts zero.
    return found == uses_.end() ? LibraryUse{} : found->second;
}

namespace {

// The folder of the running program, with its trailing separator.
std::string programFolder()
{
    // readlink writes no terminating zero and truncates silently, so a length that fills the
    // 4096-byte buffer counts as failure and gives an empty folder.
    std::string path(4096, '\0');
    const auto length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    // Keeps everything up to and including the last slash; with no slash, rfind's npos plus one
    // wraps to 0 and the folder is empty.
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace

void Machine::addLibrary(DeclaredLibrary library)
{
    std::lock_guard lock(mutex_);
    content_.libraries.push_back(std::move(library));
}

const DeclaredLibrary* Machine::declaredLibrary(std::string_view type) const
{
    for (const auto& declared : content_.libraries) {
        // The first declaration of the type is returned, as a pointer into content_.libraries.
        if (declared.library->type() == type) {
            return &declared;
        }
    }
    return nullptr;
}

std::shared_ptr<Library> Machine::library(std::string_view type) const
{
    std::lock_guard lock(mutex_);
    const DeclaredLibrary* declared = declaredLibrary(type);
    return declared ? declared->library : nullptr;
}

std::string Machine::libraryPath(const DeclaredLibrary& library) const
{
    // Program libraries follow the running program's folder, so their path depends on where the
    // simulator runs; system ones use the machine's system directory.
    if (library.folder == LibraryFolder::Program) {
        return programFolder() + library.name;
    }
    const std::string& folder = content_.system.directory();
    if (folder.empty()) {
        return library.name;
    }
    const char last = folder.back();
    // One backslash joins folder and name unless the folder already ends in a separator:
    // "C:\Windows\System32" and "mi.dll" give "C:\Windows\System32\mi.dll".
    return folder + (last == '\\' || last == '/' ? "" : "\\") + library.name;
}

bool Machine::isLibraryFile(std::string_view path) const
{
    // Folds case only, byte by byte; unlike key it keeps separators as they are.
    const auto lower = [](std::string_view text) {
        std::string folded(text);
        std::transform(folded.begin(), folded.end(), folded.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return folded;
    };
    return std::any_of(content_.libraries.begin(), content_.libraries.end(),
                       [&](const DeclaredLibrary& declared) { return lower(libraryPath(declared)) == lower(path); });
}

std::string Machine::libraryPath(std::string_view type) const
{
    std::lock_guard lock(mutex_);
    const DeclaredLibrary* declared = declaredLibrary(type);
    return declared ? libraryPath(*declared) : std::string();
}

LibraryUse Machine::libraryUse(std::string_view type) const
{
    std::lock_guard lock(mutex_);
    const DeclaredLibrary* declared = declaredLibrary(type);
    // Counts are looked up by the key of the current path, so a reloaded machine file with the
    // same declaration sees the counts gathered before.
    return declared ? libraries_.use(LoadedLibraries::key(libraryPath(*declared))) : LibraryUse{};
}

std::optional<HMODULE> Machine::loadLibrary(LPCSTR fileName)
{
    std::optional<Fault> fault;
    unsigned long long releases = 0;
    {
        // The fault and the release count are read under the lock, which is released before any
        // delay is waited out.
        std::lock_guard lock(mutex_);
        fault = faults_.take(Request::Kind::Library, fileName, std::nullopt);
        releases = releases_;
    }
    if (fault) {
        // A delayed fault's outcome is the error waitOut returns; ERROR_SUCCESS from either path
        // lets the load go on.
        const DWORD error = fault->delay != 0 ? waitOut(fault->delay, {}, fault->error, releases) : fault->error;
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            // A value holding a null handle is a failed load; the empty optional at the end means
            // no declared library matched.
            return HMODULE{nullptr};
        }
    }
    Call call(*this);
    if (!call.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return HMODULE{nullptr};
    }
    // The caller's name must match a declared library's full path by key; a bare file name matches
    // only when that path is the bare name, as with an empty system directory.
    const std::string wanted = LoadedLibraries::key(fileName);
    for (const auto& declared : content_.libraries) {
        const std::string path = libraryPath(declared);
        if (LoadedLibraries::key(path) == wanted) {
            // next() is drawn on every matching load, even when load returns the existing handle.
            return libraries_.load(path, handleNumbers_.next());
        }
    }
    // No match gives no value and sets no last error.
    return std::nullopt;
}

BOOL Machine::freeLibrary(HMODULE module)
{
    std::lock_guard lock(mutex_);
    const DWORD error = libraries_.free(module);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

FARPROC Machine::getProcAddress(HMODULE module, LPCSTR procName)
{
    Call call(*this);
    const auto loaded = libraries_.loadedKey(module);
    // A failed machine call and an unloaded module both report ERROR_MOD_NOT_FOUND.
    if (!call.ok() || !loaded) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Names below 64K are ordinals, which the machine's libraries do not export.
    if (procName == nullptr || reinterpret_cast<ULONG_PTR>(procName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    for (const auto& declared : content_.libraries) {
        if (LoadedLibraries::key(libraryPath(declared)) != *loaded) {
            continue;
        }
        const auto& missing = declared.missingExports;
        // A name in the declaration's missingExports ends the search, so the lookup fails with
        // ERROR_PROC_NOT_FOUND even when the model exports that name.
        if (std::find(missing.begin(), missing.end(), procName) != missing.end()) {
            break;
        }
        for (const auto& entry : declared.library->exports()) {
            // Names compare exactly, case included.
            if (entry.name == procName) {
                return entry.address;
            }
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

std::optional<std::string> Machine::moduleFileName(HMODULE module)
{
    std::lock_guard lock(mutex_);
    // The path reported is the declared path load received, not the name passed to LoadLibraryA.
    auto path = libraries_.fileName(module);
    if (!path) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return path;
}

bool Machine::callLibrary(std::string_view type,
                          const std::function<void(Library& library, DeviceEffects& effects)>& call)
{
    DeviceEffects effects;
    unsigned long long releases = 0;
    {
        Call machineCall(*this);
        const DeclaredLibrary* declared = machineCall.ok() ? declaredLibrary(type) : nullptr;
        if (declared == nullptr) {
            return false;
        }
        const std::string key = LoadedLibraries::key(libraryPath(*declared));
        // An export called after the library's last free runs nothing and counts a stale call
        // against its key.
        if (!libraries_.isLoaded(key)) {
            libraries_.staleCall(key);
            return false;
        }
        call(*declared->library, effects);
        // dirty_ stays set once any call has changed state.
        dirty_ = dirty_ || effects.stateChanged();
        releases = releases_;
    }
    // The duration is waited out after the Call's scope has ended, with the release count read
    // inside it.
    if (effects.duration() != 0) {
        waitOut(effects.duration(), {}, ERROR_SUCCESS, releases);
    }
    return true;
}

bool callLibrary(std::string_view type, const std::function<void(Library& library, DeviceEffects& effects)>& call)
{
    // Only a Machine installed as the current host serves library calls; any other host, or none,
    // gives false.
    const auto machine = std::dynamic_pointer_cast<Machine>(win32::currentHost());
    return machine && machine->callLibrary(type, call);
}

} // namespace platform::sim
