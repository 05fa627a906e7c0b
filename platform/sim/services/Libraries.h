// Libraries the simulated machine provides in place of the platform's and vendors' DLLs
// (mi.dll, the LSI adapter library): LoadLibraryA of a path the machine declares gives a
// module whose GetProcAddress returns real C functions of the library's model.
//
// Adding a library: one file in libraries/ with a class derived from Library (type(),
// exports(), save() and a static load()), and one line in Catalog.cpp. Its exports are
// plain C functions; each reaches the installed machine's library of its type through
// libraryCall, so one machine declares at most one library of a type.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/Types.h"

namespace platform::sim {

class DeviceEffects;
class Machine;

struct LibraryExport {
    std::string name;
    FARPROC address = nullptr;
};

// A C function of a library as GetProcAddress returns it (through the generic function
// pointer type, as every export is).
template <typename Function>
FARPROC exportAddress(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

class Library {
public:
    virtual ~Library() = default;
    // The type name under which the library is registered and written to machine files.
    virtual std::string type() const = 0;
    // Every function the library exports, by name.
    virtual std::vector<LibraryExport> exports() const = 0;
    // Writes the library's own keys after the common ones.
    virtual void save(JsonWriter& out) const = 0;
};

// Where a declared library lies: the system folder or the folder of the running program.
enum class LibraryFolder { System, Program };

// A library as a machine file declares it.
struct DeclaredLibrary {
    LibraryFolder folder = LibraryFolder::System;
    std::string name;                        // the file name
    std::vector<std::string> missingExports; // exports this copy of the library lacks
    std::shared_ptr<Library> library;
};

// How the program used a library: LoadLibraryA and FreeLibrary calls that reached it, the
// references it holds now, and calls of its exports made while it was not loaded (through
// a function pointer kept past FreeLibrary, which on Windows would crash).
struct LibraryUse {
    unsigned loads = 0;
    unsigned frees = 0;
    unsigned references = 0;
    unsigned staleCalls = 0;
};

// The run-time state of the declared libraries: handles, references, use counts. Kept by
// the library's path, so it survives a reload of the machine file.
class LoadedLibraries {
public:
    // The key of a path: separators and ASCII case do not matter, as on Windows.
    static std::string key(std::string_view path);

    // LoadLibraryA of a declared library's path (the one given, to report as its file).
    HMODULE load(const std::string& path, HANDLE nextHandle);
    // ERROR_SUCCESS or the error FreeLibrary reports.
    DWORD free(HMODULE module);
    // The key of a loaded module's path; none when the module is not loaded.
    std::optional<std::string> loadedKey(HMODULE module) const;
    std::optional<std::string> fileName(HMODULE module) const;
    bool isLoaded(const std::string& key) const;
    void staleCall(const std::string& key) { uses_[key].staleCalls++; }
    LibraryUse use(const std::string& key) const;

private:
    struct Module {
        std::string key;
        std::string path;
    };
    std::map<ULONG_PTR, Module> modules_;
    std::map<std::string, LibraryUse> uses_;
};

// Runs a call of an export of the installed machine's library of Model's type, under the
// machine's lock, as one call of the machine. Returns unavailable when no machine is
// installed or the library is not loaded.
bool callLibrary(std::string_view type, const std::function<void(Library& library, DeviceEffects& effects)>& call);

template <typename Model, typename Result, typename Call>
Result libraryCall(Result unavailable, Call&& call)
{
    Result result = unavailable;
    bool served = false;
    callLibrary(Model::typeName, [&](Library& library, DeviceEffects& effects) {
        if (auto* model = dynamic_cast<Model*>(&library)) {
            result = call(*model, effects);
            served = true;
        }
    });
    return served ? result : unavailable;
}

} // namespace platform::sim
