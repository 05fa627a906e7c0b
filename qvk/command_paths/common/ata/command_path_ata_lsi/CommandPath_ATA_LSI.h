#pragma once

#include <memory>

#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::ata::lsi {

// "ata::lsi": ATA commands to a SATA drive behind an LSI adapter, as SATA pass-through of
// the adapter library (type 6, command 2) on an LSI adapter connection. The drive is
// addressed by the device properties "LSIControllerId" and "LSIDeviceId".
class CommandPath : public core::Cloned<CommandPath, common::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "ATA" only; a non-data command (unless it ignores driver
    // limitations) goes out as a one-block DMA read. An error in the returned task file
    // takes precedence over the library's failure code.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& inputPayload,
                                         core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::ata::lsi
