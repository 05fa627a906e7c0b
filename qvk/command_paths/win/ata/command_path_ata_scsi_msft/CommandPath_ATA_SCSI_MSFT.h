#pragma once

#include <memory>

#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::scsi::msft {
class CommandPath;
}

namespace qvk::command_paths::ata::scsi_msft {

// "ata::scsi_msft": ATA commands to a drive reached only through SCSI pass-through. Each
// command becomes a SAT ATA PASS-THROUGH with CK_COND, goes out through an inner
// "scsi::msft" path on the same connection, and the drive's registers come back from the
// ATA Return descriptor of the descriptor-format sense data.
class CommandPath : public core::Cloned<CommandPath, common::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);
    // A path on the same connection with an inner path of its own.
    CommandPath(const CommandPath& other);
    ~CommandPath() override;

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;

private:
    std::unique_ptr<scsi::msft::CommandPath> inner;
};

} // namespace qvk::command_paths::ata::scsi_msft
