#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/Types.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::command_paths::nvme::msft_8_1 {

// "nvme::msft_8_1": the two firmware commands of NVMe (Firmware Image Download, and
// Firmware Commit as an activation of its slot) as the miniport firmware requests of
// storage drivers ("FIRMWARE" through IOCTL_SCSI_MINIPORT). No other command.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Time-out 60 s.
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Whether a GET_INFO request succeeds and returns at least its 68 bytes.
    bool test(core::PropertyMap& deviceProperties) override;

    std::uint32_t getDataLength(const commands::nvme::Command& command, core::PropertyMap& deviceProperties) const;
    // Completes the request's header for the function and sends it; the byte count the
    // IOCTL reported (0 when it failed). A miniport that fails the request in its
    // ReturnCode fails the transaction.
    DWORD sendDeviceIoControl(std::uint32_t function, core::CommandTransaction& transaction, core::Payload& request);
};

} // namespace qvk::command_paths::nvme::msft_8_1
