#pragma once

#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::mmio {

// "mmio::pqv": register requests ("MMIO" commands) to a controller under the maker's NVMe
// driver, each an "NvmeMini" request naming one driver function, with one argument and a
// data area.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Whether the register read of identify data succeeds.
    bool test(core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::mmio
