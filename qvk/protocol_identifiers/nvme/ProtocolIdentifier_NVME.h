#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qvk/core/CommandTransaction.h"
#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_identifiers::nvme {

// Reads Identify Controller through the device's "NVME" path (or only pings "MMIO"),
// settles which namespace the device stands for ("NamespaceId") and reads that
// namespace's capacity and format.
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // "Not run." without "NVME" and "MMIO"; otherwise success, whatever the commands
    // returned: a failed step leaves its properties unwritten.
    core::Status identify(core::Device& device) override;

    // Settles "NamespaceId" (FFFFFFFFh: none applies or none could be determined) and
    // returns that namespace's Identify Namespace data, or an empty payload.
    core::Payload setupNamespaceId(core::Device& device);
    // Identify Namespace of the device's "NamespaceId"; empty without one, for
    // FFFFFFFFh, or when the command fails.
    core::Payload getIdentifyNamespaceForThisDeviceViaNVMeCommands(core::Device& device);
};

// The Device Identification VPD page (83h): asked for 511 bytes, asked again for the
// whole page when it is longer. The second transaction when it was repeated.
core::CommandTransaction getInquiry83HCommandResult(core::Device& device);
// "NamespaceId", "NGUID" and "EUI64" from page 83h as far as it reports them; a device
// with a "SCSI" set whose page cannot be read gets "NamespaceId" FFFFFFFFh.
void addAttributesFromInquiry83H(core::Device& device);
// The active namespace ID list (CNS 02h) up to its first 0; the single entry FFFFFFFFh
// when the command fails.
std::vector<std::uint32_t> getAllAttachedNamespaceIds(core::Device& device);
// True, and "NamespaceId" set to nsid, when namespace nsid carries the device's "NGUID"
// and "EUI64" (an absent one matches anything; data of all zeros never match). data
// receives the Identify Namespace data whenever they were read and are not all zero.
bool doesDeviceMatchThisNamespaceId(core::Device& device, std::uint32_t nsid, core::Payload& data);

} // namespace qvk::protocol_identifiers::nvme
