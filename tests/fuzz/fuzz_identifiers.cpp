// The protocol identifiers on whatever a device or driver answers: every command of the
// ATA, SCSI, NVMe and FMI identifiers gets the input as its data, and every query of the
// system and NVDIMM identifiers gets it as the driver's reply, of any length. No
// identifier reads past what came back, throws, or writes a text holding a NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/Machine.h"
#include "platform/sim/drivers/Driver.h"
#include "qvk/core/Device.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/protocol_identifiers/ata/ProtocolIdentifier_ATA.h"
#include "qvk/protocol_identifiers/fmi/ProtocolIdentifier_FMI.h"
#include "qvk/protocol_identifiers/nvme/NamespaceSupport.h"
#include "qvk/protocol_identifiers/nvme/ProtocolIdentifier_NVME.h"
#include "qvk/protocol_identifiers/scsi/ProtocolIdentifier_SCSI.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_NVDIMM.h"
#include "qvk/protocol_identifiers/win/ProtocolIdentifier_System.h"
#include "tests/fuzz/EchoDriver.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

namespace properties = qvk::core::properties;

constexpr char diskPath[] = "\\\\.\\PhysicalDrive0";

void checkTexts(const qvk::core::Device& device)
{
    for (const auto& [key, property] : device.properties) {
        if (property.getType() == "string") {
            FUZZ_CHECK(device.properties.getString(key).find('\0') == std::string::npos);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool logging = (marlux::fuzz::buildEveryLogRecord(), true);
    (void)logging;
    const qvk::core::Payload reply(data, static_cast<std::uint32_t>(size));
    auto path = std::make_shared<marlux::testing::ScriptedCommandPath>(
        "fuzz", [&reply](const qvk::core::Command&, const qvk::core::Payload&) {
            return marlux::testing::ScriptedCommandPath::Answer{qvk::core::Status(), reply, nullptr};
        });

    qvk::core::Device device;
    device.addCommandPath(path);
    for (const char* set : {qvk::constants::COMMAND_SET_ATA, qvk::constants::COMMAND_SET_SCSI,
                            qvk::constants::COMMAND_SET_NVME, qvk::constants::COMMAND_SET_FMI}) {
        device.setCommandSet(set, path->getName());
    }
    // The first byte, when there is one, decides the device's LUN for the namespace search.
    if (size > 0 && (data[0] & 1) != 0) {
        device.setInt32(properties::Lun(), data[0] >> 1);
    }
    qvk::protocol_identifiers::ata::ProtocolIdentifier().identify(device).ignore();
    qvk::protocol_identifiers::scsi::ProtocolIdentifier().identify(device).ignore();
    qvk::protocol_identifiers::fmi::ProtocolIdentifier().identify(device).ignore();
    qvk::protocol_identifiers::nvme::ProtocolIdentifier().identify(device).ignore();
    (void)qvk::protocol_identifiers::nvme::parseDeviceIdentificationPage(data, size);
    checkTexts(device);

    auto machine = platform::sim::Machine::fromJson("{}");
    platform::sim::MachineInstall install(machine);
    machine->addEndpoint(diskPath, std::make_shared<marlux::fuzz::EchoDriver>(std::vector<BYTE>(data, data + size)));
    qvk::core::Device disk;
    disk.setString(properties::DevicePath(), diskPath);
    qvk::protocol_identifiers::system::ProtocolIdentifier().identify(disk).ignore();
    qvk::protocol_identifiers::nvdimm::ProtocolIdentifier().identify(disk).ignore();
    checkTexts(disk);
    return 0;
}
