#pragma once

#include <memory>

#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"

namespace qvk::command_paths::nvme::windows_debug {

// "nvme::windows_debug": the pqv path on the debug build of the maker's driver, which it
// tests by asking the driver to identify itself as that build.
class CommandPath : public pqv::CommandPath {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    std::unique_ptr<core::CommandPath> clone() const override;
    // False without a driver call when "DriverManufacturer" names another maker.
    bool test(core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::nvme::windows_debug
