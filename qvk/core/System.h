// Operating-system facts and process services outside storage I/O.
#pragma once

#include <cstdint>
#include <string>

namespace qvk::core {

// What the features need to know of the operating system. Held by shared pointer; a
// replacement object can answer differently (getVersion also drives the comparison).
class System {
public:
    virtual ~System();

    // "WindowsPE" when the pre-installation-environment key exists, otherwise "Windows".
    virtual std::string getOSName() const;
    // The product version of the system's kernel32.dll as four dotted numbers, or "" when
    // it cannot be read. Computed once per process.
    virtual std::string getVersion() const;
    // Whether the system is the named operating system distribution; never on Windows.
    virtual bool matchesOsName(const std::string& name) const;

    // True when the kernel version is at least 10.0.10240.16405.
    bool isVersionSameOrNewer() const;

    // Forgets the cached kernel version, so the next getVersion reads it again.
    static void clearVersionCache();
};

// The system's text for an error number on one line (line ends removed), "" when it has none.
std::string getSystemErrorMessage(uint32_t errorNumber);

// Makes the folder of the program file the search folder for shared libraries and
// returns it, ending with "/". Returns "" when the program's path cannot be read; the
// search folder is then left as it was (unset at start), so a library named without a
// folder is not found, never taken from the current directory.
std::string setDllDirectoryToModuleFolder();

} // namespace qvk::core
