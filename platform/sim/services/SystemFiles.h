// The system folder of the simulated machine and the files in it with their version
// resources (GetSystemDirectoryA, GetFileVersionInfoA).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/core/Json.h"
#include "platform/win32/Types.h"

namespace platform::sim {

// A version as four 16-bit numbers, most significant first (10.0.19041.1).
struct FileVersion {
    ULONGLONG fileVersion = 0;
    ULONGLONG productVersion = 0;
};
bool parseVersion(std::string_view text, ULONGLONG& version);
std::string formatVersion(ULONGLONG version);

struct SystemFile {
    std::string path;
    std::optional<FileVersion> version; // none: the file has no version resource
};

class SystemFiles {
public:
    void setDirectory(std::string directory) { directory_ = std::move(directory); }
    // Without one of its own the Windows folder is the system folder's parent.
    void setWindowsDirectory(std::string directory) { windowsDirectory_ = std::move(directory); }
    const std::string& directory() const { return directory_; }
    void add(SystemFile file) { files_.push_back(std::move(file)); }

    // The "system" object of a machine file (platform/sim/README.md).
    void load(const JsonReader& system);
    void save(JsonWriter& system) const;

    // The contract of GetSystemDirectoryA, last error included.
    UINT directory(LPSTR buffer, UINT size) const;
    // The contract of GetWindowsDirectoryA.
    UINT windowsDirectory(LPSTR buffer, UINT size) const;
    // The version resource of a file, as GetFileVersionInfoA returns it; ERROR_SUCCESS or
    // the error of the failed look-up.
    DWORD versionResource(LPCSTR fileName, std::vector<BYTE>& resource) const;

private:
    std::string directory_;
    std::string windowsDirectory_; // empty: the system folder's parent
    std::vector<SystemFile> files_;
};

} // namespace platform::sim
