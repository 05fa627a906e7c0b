#pragma once

#include <memory>

#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::ata::msft {

// "ata::msft": ATA commands to a SATA disk through the inbox ATA pass-through
// (IOCTL_ATA_PASS_THROUGH_DIRECT), one request per command, on a device-path connection.
//
// It keeps one piece of state between commands: after a command the drive reported as
// failed, the next PIO or non-data command is preceded by CHECK POWER MODE, which clears
// an abort the drive and its port may still hold.
class CommandPath : public core::Prototype<CommandPath, common::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "ATA" only. A non-data command (unless it ignores driver
    // limitations) goes out as a one-block PIO read, and the transaction records it so.
    // The transaction holds the data buffer and the returned registers also when the
    // drive reports an error; a failed request leaves its output empty and gives no result.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& inputPayload,
                                         core::PropertyMap& deviceProperties) override;

    bool stickyAbortPending() const { return stickyAbort; }

private:
    bool stickyAbort = false;
};

} // namespace qvk::command_paths::ata::msft
