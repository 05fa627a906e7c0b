#pragma once

#include <cstdint>
#include <memory>

#include "qvk/command_paths/win/nvme/command_path_nvme_pqv/AsyncEngine_NVME_PQV.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::command_paths::nvme::vsx {

// The engine of the RAID-driver path: the pqv engine under a class of its own.
class AsyncEngine : public pqv::AsyncEngine {
public:
    using pqv::AsyncEngine::AsyncEngine;
    std::unique_ptr<core::AsyncEngine> clone() const override;
};

// "nvme::vsx": NVMe commands to a drive behind the maker's RAID driver, addressed by the
// drive's path, target and logical unit on the RAID controller's SCSI port: "VoraxNvm"
// pass-through requests, and "VoraxFw " firmware requests for the image download and its
// activation. Asynchronous Event Requests go to the path's own engine.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Time-out 60 s.
    explicit CommandPath(std::shared_ptr<core::Connection> connection);
    // Cancels the engine's requests in the driver before the engine stops.
    ~CommandPath() override;

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Whether Identify Controller succeeds through this path.
    bool test(core::PropertyMap& deviceProperties) override;

    std::uint32_t getDataLength(const commands::nvme::Command& command, core::PropertyMap& deviceProperties) const;

private:
    void sendVsxNVMePassthrough(const commands::nvme::Command& command, core::Payload& payload,
                                core::PropertyMap& deviceProperties, core::CommandTransaction& transaction,
                                core::Status& status);
    void sendVsxNVMeFirmwarePassthrough(const commands::nvme::Command& command, core::Payload& payload,
                                        core::PropertyMap& deviceProperties, core::CommandTransaction& transaction,
                                        core::Status& status);
    void sendDeviceIoControl(core::Payload& request, core::CommandTransaction& transaction, core::Status& status);
    // A zero-filled request with its header and the drive's address; code 36 when the data
    // length leaves no room for it.
    bool makeRequest(std::uint32_t fixedPart, std::uint32_t length, const char (&signature)[8],
                     std::uint32_t controlCode, core::PropertyMap& deviceProperties, core::Payload& request,
                     core::Status& status, bool logAddress);
};

} // namespace qvk::command_paths::nvme::vsx
