#pragma once

#include <memory>

#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::smart::msft {

// "smart::msft": the SMART-set variants of the ATA commands (IDENTIFY DEVICE, SMART READ
// DATA, SMART READ THRESHOLDS) through the disk driver's SMART interface
// (SMART_SEND_DRIVE_COMMAND, SMART_RCV_DRIVE_DATA). The packets carry no time-out.
class CommandPath : public core::Cloned<CommandPath, ata::common::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "SMART". The output is the data the driver returned; a driver
    // error (DRIVERSTATUS) is category 5 with its code. No protocol result is made.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // The inherited test sends "ATA" commands, which this path refuses: this one sends the
    // SMART IDENTIFY DEVICE through the path and checks its data's checksum.
    bool test(core::PropertyMap& deviceProperties) override;
};

} // namespace qvk::command_paths::smart::msft
