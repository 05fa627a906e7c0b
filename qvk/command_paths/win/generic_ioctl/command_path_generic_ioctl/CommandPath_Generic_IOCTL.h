#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::core {
class Device;
}

namespace qvk::command_paths::generic_ioctl {

// Which of a device's handles a raw request goes to.
enum class HandleType : std::int32_t {
    ScsiHandle = 1,     // the adapter or RAID port that carries the device's traffic
    PhysicalHandle = 2, // the disk's own device-interface path
};

// "ioctl::generic": raw device I/O control requests (the "GenericIOCTL" set) handed to
// the driver exactly as the command describes them, on the connection of the handle
// type the command asks for.
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Registers a connection of a device under a handle type, creating the device's one
    // generic path on the first registration, and maps "GenericIOCTL" to it.
    static void registerConnection(core::Device& device, HandleType handleType,
                                   std::shared_ptr<core::Connection> connection);

    explicit CommandPath(std::shared_ptr<core::Connection> connection);

    // Chooses the connection, checks the command's sizes against its buffers, sends the
    // request and writes the driver's byte count back into the command. The result is
    // what the command's getResult makes of the transaction.
    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Always passes: the requests are the driver's to judge.
    bool test(core::PropertyMap& deviceProperties) override;

    std::shared_ptr<core::Connection> connectionFor(HandleType handleType) const;

private:
    std::map<HandleType, std::shared_ptr<core::Connection>> connectionsByHandle;
};

} // namespace qvk::command_paths::generic_ioctl
