#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "qvk/commands/RecordXml.h"
#include "qvk/core/Strings.h"

namespace qvk::protocol_results::scsi {

namespace {

uint8_t byteAt(const uint8_t* data, uint32_t size, uint32_t index) {
    return (data != nullptr && index < size) ? data[index] : 0;
}

uint64_t bigEndianAt(const uint8_t* data, uint32_t size, uint32_t first, uint32_t count) {
    uint64_t value = 0;
    for (uint32_t index = first; index < first + count; ++index) {
        value = (value << 8) | byteAt(data, size, index);
    }
    return value;
}

// Labels are 37 characters wide so that every value starts in one column.
using core::strings::appendHexField;

} // namespace

ProtocolResult::ProtocolResult() : core::ProtocolResult("SCSI") {}

ProtocolResult::~ProtocolResult() = default;

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const {
    auto copy = std::make_unique<ProtocolResult>();
    copy->copyFrom(*this);
    return copy;
}

void ProtocolResult::copyFrom(const ProtocolResult& other) {
    sense = other.sense;
    core::ProtocolResult::copyFrom(other);
}

std::string ProtocolResult::toString() const {
    std::string text = "Sense Data\n";
    text += senseDataToString(SenseData(sense));
    text += "\n";
    return text;
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const {
    auto object = commands::record_xml::resultObject(*this);
    object->properties.push_back(commands::record_xml::payload("sense", sense));
    return object;
}

SenseData::SenseData(const core::Payload& senseBytes) : sense(senseBytes) {
    const uint8_t* data = sense.data();
    const uint32_t size = sense.size();
    responseCode = byteAt(data, size, 0) & 0x7F;
    if (isDescriptorFormat(responseCode)) {
        senseKey = byteAt(data, size, 1) & 0x0F;
        additionalSenseCode = byteAt(data, size, 2);
        additionalSenseCodeQualifier = byteAt(data, size, 3);
    } else {
        senseKey = byteAt(data, size, 2) & 0x0F;
        additionalSenseCode = byteAt(data, size, 12);
        additionalSenseCodeQualifier = byteAt(data, size, 13);
    }
    additionalSenseLength = byteAt(data, size, 7);
}

bool SenseData::isDescriptorFormat(uint8_t byte0) {
    const uint8_t code = byte0 & 0x7F;
    return code == 0x72 || code == 0x73;
}

std::string SenseData::fixedFormatToString(const uint8_t* data, uint32_t size) {
    auto at = [&](uint32_t index) { return byteAt(data, size, index); };
    std::string text = "Fixed Format Sense Data:\n";
    appendHexField(text, "  Response Code:                   0x", at(0) & 0x7F, 2);
    appendHexField(text, "  Valid:                           0x", at(0) >> 7, 1);
    appendHexField(text, "  Obsolete:                        0x", at(1), 2);
    appendHexField(text, "  Sense Key:                       0x", at(2) & 0x0F, 1);
    appendHexField(text, "  Reserved (Byte 2, Bit 4):        0x", (at(2) >> 4) & 1, 1);
    appendHexField(text, "  Incorrect Length Indicator:      0x", (at(2) >> 5) & 1, 1);
    appendHexField(text, "  End-of-Medium Bit:               0x", (at(2) >> 6) & 1, 1);
    appendHexField(text, "  Filemark:                        0x", at(2) >> 7, 1);
    appendHexField(text, "  Information                      0x", bigEndianAt(data, size, 3, 4), 8);
    appendHexField(text, "  Additional Sense Length:         0x", at(7), 2);
    appendHexField(text, "  Command Specific Information     0x", bigEndianAt(data, size, 8, 4), 8);
    appendHexField(text, "  Additional Sense Code:           0x", at(12), 2);
    appendHexField(text, "  Additional Sense Code Qualifier: 0x", at(13), 2);
    appendHexField(text, "  Field Replaceable Unit Code:     0x", at(14), 2);
    appendHexField(text, "  Sense Key Specific 1 (Byte 15):  0x", at(15), 2);
    appendHexField(text, "  Sense Key Specific 2 (Byte 16):  0x", at(16), 2);
    appendHexField(text, "  Sense Key Specific 3 (Byte 17):  0x", at(17), 2);
    return text;
}

std::string SenseData::descriptorFormatToString(const uint8_t* data, uint32_t size) {
    auto at = [&](uint32_t index) { return byteAt(data, size, index); };
    std::string text = "Descriptor Format Sense Data:\n";
    appendHexField(text, "  Response Code:                   0x", at(0) & 0x7F, 2);
    appendHexField(text, "  Reserved (Byte 0, 7th Bit):      0x", at(0) >> 7, 1);
    appendHexField(text, "  Sense Key:                       0x", at(1) & 0x0F, 1);
    appendHexField(text, "  Reserved (Byte 2, 2nd Nibble):   0x", at(1) >> 4, 1);
    appendHexField(text, "  Additional Sense Code:           0x", at(2), 2);
    appendHexField(text, "  Additional Sense Code Qualifier: 0x", at(3), 2);
    appendHexField(text, "  Reserved (Byte 4):               0x", at(4), 2);
    appendHexField(text, "  Reserved (Byte 5):               0x", at(5), 2);
    appendHexField(text, "  Reserved (Byte 6):               0x", at(6), 2);
    appendHexField(text, "  Additional Sense Length:         0x", at(7), 2);
    return text;
}

std::string senseDataToString(const SenseData& senseData) {
    const uint8_t* data = senseData.sense.data();
    const uint32_t size = senseData.sense.size();
    std::string text;
    if (data != nullptr && size >= 8) {
        text += SenseData::isDescriptorFormat(data[0])
                    ? SenseData::descriptorFormatToString(data, size)
                    : SenseData::fixedFormatToString(data, size);
    }
    text += "\nRaw:\n";
    // All bytes on one line: the line length is the byte count.
    const uint32_t count = data != nullptr ? size : 0;
    const auto lineLength = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
    text += core::strings::hexDump(data, count, lineLength);
    text += "\n";
    return text;
}

} // namespace qvk::protocol_results::scsi
