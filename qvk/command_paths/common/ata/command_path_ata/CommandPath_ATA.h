#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/CommandPath.h"
#include "qvk/core/Logging.h"
#include "wire/ata/Fis.h"

namespace qvk::commands::ata {
class Command;
}
namespace qvk::protocol_results::ata {
class ProtocolResult;
}

namespace qvk::command_paths::ata::common {

// The base of every ATA command path: the common test, run through the derived path's
// own sendCommand, so each ATA transport tests itself.
class CommandPath : public core::CommandPath {
public:
    CommandPath(std::shared_ptr<core::Connection> connection, std::string name);

    // CHECK POWER MODE (to clear an abort a drive may still hold, its outcome ignored),
    // then IDENTIFY DEVICE: true when it completes and its data pass the checksum test.
    bool test(core::PropertyMap& deviceProperties) override;

protected:
    CommandPath(const CommandPath& other) = default;
    CommandPath& operator=(const CommandPath& other) = default;

    // Whether an IDENTIFY DEVICE completed with data that pass the checksum test; logs
    // what failed, then the test's verdict, at the site of the test that asks.
    static bool identifyPassed(const core::LogSite& site, const core::CommandTransaction& identify);
};

// Transports that cannot carry a non-data command are given it as a one-block read (by
// DMA where dma is set), unless the command ignores driver limitations.
void sendNonDataAsRead(commands::ata::Command& command, bool dma);

// The bytes of one block of the command's data phase: its own where it fixes them, else the
// device's sector size.
std::uint32_t transferBlockSize(const commands::ata::Command& command, const core::PropertyMap& deviceProperties);

// The register host-to-device FIS of a command, as the FIS-based transports (CSMI, the LSI
// library) send it: the high-order bytes only for an extended command.
wire::ata::RegisterHostToDeviceFis commandFis(const commands::ata::Command& command);

// The registers of a device-to-host FIS as an ATA result: the current task file, and for
// an extended command the high-order bytes beside the same Error, Device and Status.
protocol_results::ata::ProtocolResult fisResult(const wire::ata::RegisterDeviceToHostFis& fis, bool extended);

} // namespace qvk::command_paths::ata::common
