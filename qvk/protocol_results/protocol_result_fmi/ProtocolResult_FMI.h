#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolResult.h"
#include "qvk/core/Status.h"
#include "wire/fmi/Mailbox.h"

namespace qvk::protocol_results::fmi {

// The mailbox status register of an NVDIMM module (8 bytes, little-endian); only
// the lowest 16 bits are interpreted.
constexpr size_t kStatusRegisterBytes = sizeof(wire::fmi::StatusRegister);

// The register's fields, one line each, and the mailbox status message when the
// status code is not 0. Reads the first bytes of `size`; missing bytes read as 0.
std::string formatStatusRegister(const uint8_t* data, size_t size);

// The status of the register's FirmwareMailboxStatusCode (byte 1): 0 is success,
// 1 to 22 category 27 with the code, anything else category 27, code -1. A register
// of fewer than 2 bytes reads as status code 0.
core::Status getMailboxStatusMessage(const uint8_t* data, size_t size);

// The decoded result of an FMI command: the mailbox status register as returned.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result (its register bytes shared), the name
    // included.
    virtual void copyFrom(const ProtocolResult& other);

    // The status register; the fmi::msft path stores exactly 8 bytes.
    core::Payload payload;
};

} // namespace qvk::protocol_results::fmi
