#pragma once

#include <memory>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolIdentifier.h"
#include "qvk/core/Prototype.h"

namespace qvk::protocol_identifiers::ata {

// Reads the IDENTIFY DEVICE data of an ATA drive (through "ATA", or "SMART" when the
// device has only that set) into the device's properties: identity, size, security,
// SMART, power-management, cache, sanitize and trim capabilities, the SATA generations,
// the negotiated link speed and the drive's own error text.
class ProtocolIdentifier : public core::Prototype<ProtocolIdentifier, core::ProtocolIdentifier> {
public:
    ProtocolIdentifier() = default;

    // "Not run." without "ATA" and "SMART"; otherwise the IDENTIFY DEVICE status. Data
    // shorter than 512 bytes write nothing.
    core::Status identify(core::Device& device) override;

    // Checks word 255 of IDENTIFY DEVICE data (signature in byte 510, checksum in
    // byte 511), as the ATA paths do to tell whether they really reach an ATA drive:
    // - fewer than 512 bytes: false;
    // - signature A5h: all 512 bytes must add up to 0 modulo 256;
    // - signature 0 (no checksum): true when any byte is not zero;
    // - any other signature: true, the checksum byte is not looked at.
    static bool validateIdentifyChecksum(const core::Payload& identifyData);
};

} // namespace qvk::protocol_identifiers::ata
