#pragma once

#include "qvk/core/Payload.h"

namespace qvk::protocol_identifiers::ata {

// Reads the IDENTIFY DEVICE data of an ATA drive into the device's properties.
class ProtocolIdentifier {
public:
    // Checks word 255 of IDENTIFY DEVICE data (signature in byte 510, checksum in
    // byte 511), as the ATA paths do to tell whether they really reach an ATA drive:
    // - fewer than 512 bytes: false;
    // - signature A5h: all 512 bytes must add up to 0 modulo 256;
    // - signature 0 (no checksum): true when any byte is not zero;
    // - any other signature: true, the checksum byte is not looked at.
    static bool validateIdentifyChecksum(const core::Payload& identifyData);
};

} // namespace qvk::protocol_identifiers::ata
