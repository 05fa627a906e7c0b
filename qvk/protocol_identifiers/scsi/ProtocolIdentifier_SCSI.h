#pragma once

#include <memory>

#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_identifiers::scsi {

// Reads INQUIRY (and, for an empty serial number, the Unit Serial Number page), READ
// CAPACITY (10) and, for large devices, READ CAPACITY (16) into the device's vendor,
// model number, firmware, serial number, maximum LBA and sector size.
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // "Not run." without a "SCSI" path; otherwise the standard INQUIRY's status.
    core::Status identify(core::Device& device) override;
};

} // namespace qvk::protocol_identifiers::scsi
