#pragma once

// A fresh folder of its own under the system's temporary folder for one test, removed
// with everything in it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace marlux::testing {

class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "marlux");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of a file in the folder.
    std::string file(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace marlux::testing
