#pragma once

#include <memory>

#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_identifiers::fmi {

// Reads an NVDIMM module's identity through its firmware mailbox (FMI Identify) and the
// staged firmware with the outcome of the last update (the firmware image information log).
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // The Identify status (code 35 when the device has no "FMI" path); the log page
    // never changes it.
    core::Status identify(core::Device& device) override;

    // "StagedFirmware" and "LastFirmwareUpdateStatus" from the log page, when it answers.
    void getFirmwareAttrs(core::Device& device);
};

} // namespace qvk::protocol_identifiers::fmi
