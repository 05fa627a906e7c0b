#pragma once

#include <memory>

#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/CommandPath_NVME_PQV.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::nvme::windows_debug {

// "nvme::windows_debug": the pqv path on the debug build of the maker's driver, which it
// tests by asking the driver to identify itself as that build.
class CommandPath : public core::Cloned<CommandPath, pqv::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // False without a driver call when "DriverManufacturer" names another maker.
    bool test(core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::nvme::windows_debug
