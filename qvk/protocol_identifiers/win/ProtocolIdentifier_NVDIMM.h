#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_identifiers::nvdimm {

// What the storage-class-memory driver reports of an NVDIMM module on its "DevicePath"
// (device information, firmware information, management status), without a command to
// the module itself.
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // The status of opening the device path; failed queries only leave their properties.
    core::Status identify(core::Device& device) override;
};

// The texts of the platform's operational status and its reasons; "Unknown" otherwise.
std::string getHealthStatusText(std::uint32_t status);
std::string getHealthReasonText(std::uint32_t reason);

} // namespace qvk::protocol_identifiers::nvdimm
