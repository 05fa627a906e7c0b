#pragma once

#include <cstdint>
#include <memory>

#include "qvk/command_paths/common/ata/command_path_ata/CommandPath_ATA.h"
#include "qvk/core/Prototype.h"

namespace qvk::command_paths::ata::csmi {

// "ata::csmi": ATA commands to a SATA member of a RAID volume behind a CSMI-capable RAID
// miniport, as CSMI STP pass-through (IOCTL_SCSI_MINIPORT, "CSMISAS", control code 25)
// on the connection to the SCSI port. The drive is addressed by the device properties
// "PortIdentifier" and "SASAddress".
class CommandPath : public core::Cloned<CommandPath, common::CommandPath> {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "ATA" only; a non-data command (unless it ignores driver
    // limitations) goes out as a one-block PIO read. The returned registers are judged
    // when the driver hands back a register device-to-host FIS; other drivers fill the
    // status FIS unreliably, which then is not checked.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& inputPayload,
                                         core::PropertyMap& deviceProperties) override;
};

namespace status {
core::Status invalidSasAddress();
// Category 2: the CSMI driver's return code.
core::Status csmiFailureReported(std::uint32_t returnCode);
} // namespace status

} // namespace qvk::command_paths::ata::csmi
