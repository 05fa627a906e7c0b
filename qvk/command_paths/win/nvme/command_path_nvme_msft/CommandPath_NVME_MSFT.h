#pragma once

#include <cstdint>
#include <memory>

#include "platform/win32/Types.h"
#include "qvk/command_paths/common/CommandPathSupport.h"
#include "qvk/core/CommandPath.h"
#include "qvk/core/Prototype.h"

namespace qvk::connections::path {
class Connection;
}

namespace qvk::commands::nvme {
class Command;
}

namespace qvk::command_paths::nvme::msft {

// "nvme::msft": NVMe commands to a controller under the operating system's own NVMe
// driver, each mapped onto one storage IOCTL: protocol-specific property queries
// (Identify, Get Log Page, Get Features), the property set (Set Features), storage
// protocol commands (format, sanitize, namespace and vendor-specific commands), the
// hardware firmware download and activation, and the temperature threshold. Other
// commands are refused. Requests for one namespace go through a short-lived connection to
// the device's "DevicePath".
class CommandPath : public core::Prototype<CommandPath, core::CommandPath> {
public:
    // Time-out 60 s.
    explicit CommandPath(std::shared_ptr<core::Connection> connection);
    ~CommandPath() override;

    core::CommandTransaction sendCommand(core::Command& command, core::Payload& payload,
                                         core::PropertyMap& deviceProperties) override;
    // Whether Identify Controller succeeds through this path.
    bool test(core::PropertyMap& deviceProperties) override;

    // transferBlocks times "SectorSize" (512 when 0 or absent), or transferBytes; a length
    // above FFFFFFFFh keeps its low 32 bits.
    std::uint32_t getDataLength(const commands::nvme::Command& command, core::PropertyMap& deviceProperties) const;
    // One IOCTL with the request as input and output, on the device-specific connection
    // when one is held (dropped afterwards), else on the port; the byte count it reported.
    DWORD sendDeviceIoControl(DWORD code, core::CommandTransaction& transaction, core::Payload& request);
    void sendIoctlStorageQueryPropertyCommand(core::PropertyMap& deviceProperties,
                                              core::CommandTransaction& transaction);
    void sendIoctlStorageSetPropertyCommand(core::PropertyMap& deviceProperties, core::CommandTransaction& transaction);
    void sendIoctlStorageProtocolCommand(core::PropertyMap& deviceProperties, core::CommandTransaction& transaction);
    // Opens a connection to "DevicePath" for the next IOCTL; status is the open's outcome.
    void createDeviceSpecificConnection(core::Status& status, core::PropertyMap& deviceProperties);

private:
    void sendFirmwareDownload(core::PropertyMap& deviceProperties, core::CommandTransaction& transaction);
    void sendFirmwareActivate(core::CommandTransaction& transaction);
    void sendTemperatureThreshold(core::CommandTransaction& transaction);

    // Held for one IOCTL only; never copied.
    core::NotCopied<std::shared_ptr<connections::path::Connection>> deviceSpecificConnection;
    // The request of the last image chunk, wiped, for the next chunk of the same size.
    SpareRequest spareRequest;
};

} // namespace qvk::command_paths::nvme::msft
