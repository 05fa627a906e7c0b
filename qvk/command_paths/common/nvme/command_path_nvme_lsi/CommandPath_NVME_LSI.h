#pragma once

#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Logging.h"

namespace qvk::command_paths::nvme::lsi {

// "nvme::lsi": NVMe commands to a drive behind an LSI adapter, as NVMe encapsulated
// pass-through of the adapter library (type 6, command 4) on an LSI adapter connection,
// and the generic IOCTL "Reset" as a reset of the adapter's controller (type 1,
// command 26). The drive is addressed by "LSIControllerId" and "LSIDeviceId".
class CommandPath : public core::CommandPath {
public:
    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    std::unique_ptr<core::CommandPath> clone() const override;
    // A command flagged asynchronous is refused (code 38): the library would hold the call
    // until the drive posts an event.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& inputPayload,
                                         core::PropertyMap& deviceProperties) override;
    // IDENTIFY CONTROLLER completes through this path.
    bool test(core::PropertyMap& deviceProperties) override;

private:
    // The reset steps of sendCommand, which log at site.
    core::CommandTransaction resetController(const core::LogSite& site, core::PropertyMap& deviceProperties);
};

} // namespace qvk::command_paths::nvme::lsi
