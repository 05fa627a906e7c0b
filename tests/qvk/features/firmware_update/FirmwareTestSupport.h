#pragma once

// Folders of store modules for the firmware update's tests: each test copies the tiny
// modules it needs (built from TestModule.cpp) under names of its choosing, which set
// the listing order.

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "tests/support/TemporaryFolder.h"

namespace marlux::testing {

class ModuleFolder {
public:
    ModuleFolder() = default;
    // A folder depth folders below the temporary one, each named with nameLength letters:
    // a long path of names the file system takes. Each is writable by its owner alone,
    // whatever the umask, as the modules' checks ask of the folder that holds one.
    ModuleFolder(int depth, std::size_t nameLength)
    {
        for (int level = 0; level < depth; ++level) {
            where /= std::string(nameLength, static_cast<char>('a' + level % 26));
            std::filesystem::create_directory(where);
            std::filesystem::permissions(where, std::filesystem::perms(0755));
        }
    }
    // A copy of the test module name under fileName, readable and runnable by all,
    // writable by its owner alone.
    std::string add(const std::string& module, const std::string& fileName)
    {
        const std::filesystem::path target = where / fileName;
        std::filesystem::copy_file(std::string(FIRMWARE_TEST_MODULE_DIR) + "/" + module + ".so", target,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms(0755));
        return target.string();
    }
    std::string addText(const std::string& fileName, const std::string& text)
    {
        const std::filesystem::path target = where / fileName;
        std::ofstream(target) << text;
        std::filesystem::permissions(target, std::filesystem::perms(0644));
        return target.string();
    }
    std::string path() const { return where.string(); }

private:
    TemporaryFolder folder{"marlux-modules"};
    std::filesystem::path where = folder.path();
};

// Parameters that search the given folders for modules.
inline qvk::core::PropertyMap searchFolders(const std::vector<std::string>& folders)
{
    std::string joined;
    for (const std::string& folder : folders) {
        joined += (joined.empty() ? "" : "~") + folder;
    }
    qvk::core::PropertyMap parameters;
    parameters.setString(qvk::core::properties::AdditionalModuleDirs(), joined);
    return parameters;
}

// One of the maker's drives as identification leaves it, served by no command path.
inline std::shared_ptr<qvk::core::Device> makersDrive()
{
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(qvk::core::properties::Vorax(), true);
    device->setString(qvk::core::properties::Firmware(), "9309");
    return device;
}

// The bytes the test modules give an image of size bytes.
inline std::vector<std::uint8_t> moduleImageBytes(std::uint32_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + size);
    }
    return bytes;
}

// The calls the test modules logged while the object lived: "<module> <export> <capacity>".
class ModuleCallLog {
public:
    ModuleCallLog() { ::setenv("FWMODULE_CALL_LOG", file.c_str(), 1); }
    ~ModuleCallLog() { ::unsetenv("FWMODULE_CALL_LOG"); }
    ModuleCallLog(const ModuleCallLog&) = delete;
    ModuleCallLog& operator=(const ModuleCallLog&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    TemporaryFolder folder{"marlux-calls"};
    std::string file = folder.file("calls");
};

} // namespace marlux::testing
