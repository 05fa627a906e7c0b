#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/Types.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Prototype.h"

namespace qvk::commands::fmi {
class Command;
}

namespace qvk::command_paths::fmi::msft {

// "fmi::msft": NVDIMM firmware-interface commands through the storage-class-memory
// pass-through (IOCTL_SCM_PD_PASSTHROUGH) on a module's device path. Each command is one
// device-specific-method call carrying the mailbox command register and up to 512 data
// bytes; the reply carries the method's status, the mailbox status register and data.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Builds the request and judges the reply.
    class CommandPathHelper {
    public:
        virtual ~CommandPathHelper() = default;

        // The 556-byte pass-through buffer: SCM_PD_PASSTHROUGH_INPUT with the method call
        // in its data area.
        virtual core::Payload createPassthroughInput(const commands::fmi::Command& command,
                                                     const core::Payload& payload);
        // The reply's checks in their order; the first that fails sets the status. A reply
        // that passes the first four gets the FMI result (the status register).
        virtual void checkForCommandErrors(core::CommandTransaction& transaction, std::uint32_t bytesReturned,
                                           const core::Payload& buffer);
    };

    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Commands of the set "FMI" of at most 512 data bytes.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // An FMI Identify through sendCommand; true when it succeeds.
    bool test(core::PropertyMap& deviceProperties) override;
    // The one DeviceIoControl: the buffer is the request and the reply.
    virtual bool sendIoctl(const std::shared_ptr<core::Connection>& target, core::Payload& buffer,
                           std::uint32_t& bytesReturned);

private:
    // Every path its own, copies included.
    CommandPathHelper helper;
};

} // namespace qvk::command_paths::fmi::msft
