// The power governor, latency tracking and namespace management on what a drive returns:
// the first byte picks the drive's flags, the next 16 bytes are the completion entry (an
// NVMe completion, or the ATA registers of the SCT key page), the rest the data. Every
// operation reads it; the XML it makes is written out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qvk/core/BrandNames.h"
#include "qvk/core/Device.h"
#include "qvk/core/Payload.h"
#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/XmlElement.h"
#include "qvk/features/latency_tracking/LatencyTracking.h"
#include "qvk/features/namespace_management/NamespaceManagement.h"
#include "qvk/features/power_governor/PowerGovernor.h"
#include "qvk/protocol_results/protocol_result_ata/ProtocolResult_ATA.h"
#include "qvk/protocol_results/protocol_result_nvme/ProtocolResult_NVME.h"
#include "tests/support/ScriptedCommandPath.h"

namespace {

namespace properties = qvk::core::properties;
using qvk::features::latency_tracking::LatencyTracking;
using qvk::features::namespace_management::NamespaceManagement;
using qvk::features::power_governor::PowerGovernor;

// Serialises into a string that is thrown away, so only the writer's work is tested; a parse may
// leave no object, so null is skipped.
void write(const qvk::core::xml::XmlObject* object)
{
    if (object != nullptr) {
        std::string text;
        object->write(text);
    }
}

// The device carries every product flag so each feature takes its path; flags bit 0x02 sets OCP
// support, bit 0x04 picks the product and bit 0x08 makes every command report a problem.
std::shared_ptr<qvk::core::Device> drive(const char* commandSet, std::uint8_t flags, const qvk::core::Payload& returned,
                                         std::shared_ptr<qvk::core::ProtocolResult> result)
{
    auto device = std::make_shared<qvk::core::Device>();
    device->setBool(properties::Vorax(), true);
    device->setBool(properties::VoraxNVMe(), true);
    device->setBool(properties::VoraxGen3SATA(), true);
    device->setBool(properties::NamespaceManagementSupported(), true);
    device->setBool(properties::OCPSupported(), (flags & 0x02) != 0);
    device->setString(properties::Product(),
                      (flags & 0x04) != 0 ? qvk::constants::PRODUCT_ULVARESK_X8 : qvk::constants::PRODUCT_SARNOVIK);
    // Every command sent on this command set gets the same status, data and protocol result,
    // whatever it was.
    marlux::testing::serveThroughScript(
        *device, {commandSet}, [=](const qvk::core::Command&, const qvk::core::Payload&) {
            return marlux::testing::ScriptedCommandPath::Answer{(flags & 0x08) != 0
                                                                    ? qvk::core::status::nvmeCommandReportedProblem()
                                                                    : qvk::core::status::completedSuccessfully(),
                                                                returned, result};
        });
    return device;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // At least the flags byte and the 16 bytes of the completion are needed; shorter inputs are
    // skipped.
    if (size < 17) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    // Everything after byte 16 is the data each command returns, possibly none.
    const qvk::core::Payload returned(data + 17, static_cast<std::uint32_t>(size - 17));

    auto completion = std::make_shared<qvk::protocol_results::nvme::ProtocolResult>();
    // A short completion too: a transport may hand back fewer bytes than an entry.
    completion->payload = qvk::core::Payload(data + 1, (flags & 0x80) != 0 ? 4 : 16);
    const auto nvme = drive("NVME", flags, returned, completion);

    auto registers = std::make_shared<qvk::protocol_results::ata::ProtocolResult>();
    // The ATA registers share the completion's 16 bytes: the current task file is copied from byte
    // 1 and the previous one from byte 9.
    std::memcpy(&registers->currentTaskFile, data + 1, sizeof(registers->currentTaskFile));
    std::memcpy(&registers->previousTaskFile, data + 9, sizeof(registers->previousTaskFile));
    const auto ata = drive("ATA", flags, returned, registers);

    for (const auto& device : {nvme, ata}) {
        PowerGovernor governor(device);
        governor.setObject();
        std::uint32_t mode = 0;
        std::uint16_t power = 0;
        governor.getMode(mode).ignore(); // each operation reads the answer on its own
        // The mode is parsed even when getMode failed and left it at 0.
        governor.parseMode(mode);
        governor.getBurstPower(power).ignore();
        // The low two bits of flags pick a mode from 0 to 3.
        governor.setMode(flags & 0x3).ignore();

        LatencyTracking latency(device);
        bool enabled = false;
        latency.isEnabled(enabled).ignore();
        std::unique_ptr<qvk::core::xml::XmlObject> object;
        // The flags byte is also the parse argument, so its bits reach the latency parser.
        latency.parseReadLatency(object, flags).ignore();
        write(object.get());
        qvk::core::Payload binary;
        latency.getWriteLatencyBinary(binary).ignore();
    }

    qvk::core::PropertyMap parameters;
    // Size 8 and namespace id 1 are passed in as they stand; only the NVMe drive gets namespace
    // management.
    parameters.setUint64(properties::Size(), 8);
    parameters.setUint32(properties::NamespaceId_2(), 1);
    NamespaceManagement namespaces(nvme, parameters);
    // Create, read the created id, then attach, in the order the feature is used; each call reads
    // whatever the script answers.
    namespaces.createNamespace().ignore();
    namespaces.getCreatedNamespaceId();
    namespaces.attachNamespace().ignore();
    return 0;
}
