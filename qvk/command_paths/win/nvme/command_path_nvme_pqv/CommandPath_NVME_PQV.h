#pragma once

#include <memory>

#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Prototype.h"

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::command_paths::nvme::pqv {

// "nvme::pqv": NVMe commands to a controller under the maker's NVMe driver, each as one
// "NvmeMini" request (IOCTL_SCSI_MINIPORT on the controller's SCSI port) that carries the
// submission entry, the completion entry, the transfer and the data. Asynchronous Event
// Requests go to the path's own engine, made on the first one; the driver-private Reset
// is a bus reset.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Time-out 60 s.
    explicit CommandPath(std::shared_ptr<core::Connection> connection);
    // Cancels the engine's requests in the driver before the engine stops.
    ~CommandPath() override;

    // "NVME" and "WDNVME" commands, and the "nvme::pqv::driver" Reset. After a driver call
    // the command holds the submission entry as the driver returned it.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Whether Identify Controller succeeds through this path.
    bool test(core::PropertyMap& deviceProperties) override;
    // The finished request, just before the driver call; a variant may rewrite it.
    virtual void modifyTransferPassthru(core::Payload& request, core::PropertyMap& deviceProperties);

    // Controller reset through IOCTL_STORAGE_RESET_BUS (PathId 0).
    core::Status reset();

protected:
    CommandPath(std::shared_ptr<core::Connection> connection, const char* name);

private:
    // The driver road of sendCommand, which logs at site.
    core::CommandTransaction sendThroughDriver(const core::LogSite& site, commands::nvme::Command& command,
                                               core::Payload& payload, core::PropertyMap& deviceProperties);

    // The request of the last driver call, wiped, for the next one of the same size.
    SpareRequest spareRequest;
};

} // namespace qvk::command_paths::nvme::pqv
