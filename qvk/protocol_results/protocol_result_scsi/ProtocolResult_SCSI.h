#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvk/core/Payload.h"
#include "qvk/core/ProtocolResult.h"

namespace qvk::protocol_results::scsi {

// The sense data a SCSI command returned. A path builds the result, assigns the
// captured sense bytes to `sense` and stores a clone in its transaction; copies share
// the sense bytes, which nothing changes afterwards.
class ProtocolResult : public core::ProtocolResult {
public:
    ProtocolResult();

    std::unique_ptr<core::ProtocolResult> clone() const override;
    std::string toString() const override;
    std::unique_ptr<core::xml::XmlObject> toXmlObject() const override;
    using core::ProtocolResult::copyFrom;
    // Takes every field of the other result (its sense bytes shared), the name
    // included.
    virtual void copyFrom(const ProtocolResult& other);

    core::Payload sense;
};

// The summary of fixed-format (response codes 70h/71h and every code other than
// 72h/73h) or descriptor-format (72h/73h) sense data. Bytes that a short buffer
// lacks read as zero: nothing is read past the data.
struct SenseData {
    explicit SenseData(const core::Payload& sense);

    core::Payload sense;
    uint8_t responseCode = 0;                 // byte 0 without bit 7
    uint8_t senseKey = 0;                     // byte 1 (descriptor) or 2 (fixed), low nibble
    uint8_t additionalSenseCode = 0;          // byte 2 (descriptor) or 12 (fixed)
    uint8_t additionalSenseCodeQualifier = 0; // byte 3 (descriptor) or 13 (fixed)
    uint8_t additionalSenseLength = 0;        // byte 7

    // True when byte 0 without bit 7 is 72h or 73h.
    static bool isDescriptorFormat(uint8_t byte0);
    // Field dumps of the two formats over size bytes at data; missing bytes read as 0.
    static std::string fixedFormatToString(const uint8_t* data, uint32_t size);
    static std::string descriptorFormatToString(const uint8_t* data, uint32_t size);
};

// The field dump (when there are at least 8 sense bytes), then "Raw:" and all sense
// bytes on one hex-dump line.
std::string senseDataToString(const SenseData& senseData);

} // namespace qvk::protocol_results::scsi
