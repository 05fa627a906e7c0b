/*
 * Turns the sense bytes a SCSI command returned into a result that can be cloned, copied, printed
 * and written as XML. SenseData checks byte 0 to choose between the descriptor and fixed layouts
 * and reads the key fields through wire::readPrefix. senseDataToString prints the per-format field
 * dump only when at least eight bytes exist, then always appends a raw hex dump. toString wraps
 * that dump in a heading.
 */
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "qvk/core/RecordXml.h"
#include "qvk/core/Strings.h"
#include "wire/Layout.h"
#include "wire/scsi/Sense.h"

namespace qvk::protocol_results::scsi {

namespace {

// Labels are 37 characters wide so that every value starts in one column.
using core::strings::appendHexField;

} // namespace

// Names the result "SCSI" for the base class. sense is left as Payload's default construction
// makes it.
ProtocolResult::ProtocolResult() : core::ProtocolResult("SCSI") {}

std::unique_ptr<core::ProtocolResult> ProtocolResult::clone() const
{
    // Copy-constructs, so the clone carries every field of this result, the name included.
    return std::unique_ptr<core::ProtocolResult>(new ProtocolResult(*this));
}

// Plain assignment, so the base part (name included) and sense come across together.
void ProtocolResult::copyFrom(const ProtocolResult& other)
{
    *this = other;
}

std::string ProtocolResult::toString() const
{
    std::string text = "Sense Data\n";
    // Builds a SenseData only to reach its format check and dumps; the summary fields it parses
    // are not used here.
    text += senseDataToString(SenseData(sense));
    text += "\n";
    return text;
}

std::unique_ptr<core::xml::XmlObject> ProtocolResult::toXmlObject() const
{
    auto object = core::record_xml::resultObject(*this);
    // The sense bytes become one payload property, after the properties resultObject already set.
    object->properties.push_back(core::record_xml::payload("sense", sense));
    return object;
}

// Byte 0 decides the layout: 72h or 73h (bit 7 ignored) selects descriptor format, anything else
// fixed format. An empty or null payload takes the fixed branch, where readPrefix gets size 0.
SenseData::SenseData(const core::Payload& senseBytes) : sense(senseBytes)
{
    const uint8_t* data = sense.data();
    const uint32_t size = sense.size();
    // data[0] is read only after the null and size checks, so an empty buffer is never indexed.
    if (data != nullptr && size > 0 && isDescriptorFormat(data[0])) {
        const auto fields = wire::readPrefix<wire::scsi::DescriptorSense>(data, size);
        responseCode = fields.responseCode();
        senseKey = fields.senseKey();
        additionalSenseCode = fields.additionalSenseCode;
        additionalSenseCodeQualifier = fields.additionalSenseCodeQualifier;
        // Example: descriptor bytes 72 05 24 00 00 00 00 00 give response code 72h, sense key 5,
        // ASC 24h, ASCQ 0 and additional length 0.
        additionalSenseLength = fields.additionalLength;
    } else {
        // The fixed layout keeps ASC and ASCQ at bytes 12 and 13. An 8-byte fixed buffer therefore
        // yields a sense key but zero ASC and ASCQ.
        const auto fields = wire::readPrefix<wire::scsi::FixedSense>(data, size);
        responseCode = fields.responseCode();
        senseKey = fields.senseKey();
        additionalSenseCode = fields.additionalSenseCode;
        additionalSenseCodeQualifier = fields.additionalSenseCodeQualifier;
        additionalSenseLength = fields.additionalLength;
    }
}

bool SenseData::isDescriptorFormat(uint8_t byte0)
{
    return wire::scsi::isDescriptorFormat(byte0);
}

std::string SenseData::fixedFormatToString(const uint8_t* data, uint32_t size)
{
    const auto fields = wire::readPrefix<wire::scsi::FixedSense>(data, size);
    std::string text = "Fixed Format Sense Data:\n";
    // Each line is the label followed by hex of the given digit count. Information and
    // command-specific information take 8 digits (4 bytes); single bits and nibbles take 1.
    appendHexField(text, "  Response Code:                   0x", fields.responseCode(), 2);
    appendHexField(text, "  Valid:                           0x", fields.valid(), 1);
    appendHexField(text, "  Obsolete:                        0x", fields.obsolete, 2);
    appendHexField(text, "  Sense Key:                       0x", fields.senseKey(), 1);
    appendHexField(text, "  Reserved (Byte 2, Bit 4):        0x", fields.reservedBit(), 1);
    appendHexField(text, "  Incorrect Length Indicator:      0x", fields.incorrectLength(), 1);
    appendHexField(text, "  End-of-Medium Bit:               0x", fields.endOfMedium(), 1);
    appendHexField(text, "  Filemark:                        0x", fields.filemark(), 1);
    appendHexField(text, "  Information                      0x", fields.information, 8);
    appendHexField(text, "  Additional Sense Length:         0x", fields.additionalLength, 2);
    appendHexField(text, "  Command Specific Information     0x", fields.commandSpecificInformation, 8);
    appendHexField(text, "  Additional Sense Code:           0x", fields.additionalSenseCode, 2);
    appendHexField(text, "  Additional Sense Code Qualifier: 0x", fields.additionalSenseCodeQualifier, 2);
    appendHexField(text, "  Field Replaceable Unit Code:     0x", fields.fieldReplaceableUnitCode, 2);
    appendHexField(text, "  Sense Key Specific 1 (Byte 15):  0x", fields.senseKeySpecific[0], 2);
    appendHexField(text, "  Sense Key Specific 2 (Byte 16):  0x", fields.senseKeySpecific[1], 2);
    appendHexField(text, "  Sense Key Specific 3 (Byte 17):  0x", fields.senseKeySpecific[2], 2);
    return text;
}

std::string SenseData::descriptorFormatToString(const uint8_t* data, uint32_t size)
{
    const auto fields = wire::readPrefix<wire::scsi::DescriptorSense>(data, size);
    std::string text = "Descriptor Format Sense Data:\n";
    appendHexField(text, "  Response Code:                   0x", fields.responseCode(), 2);
    // These entries show the bits the summary masks off: the top bit of byte0 and the high nibble
    // of byte1.
    appendHexField(text, "  Reserved (Byte 0, 7th Bit):      0x", fields.byte0 >> 7, 1);
    appendHexField(text, "  Sense Key:                       0x", fields.senseKey(), 1);
    appendHexField(text, "  Reserved (Byte 2, 2nd Nibble):   0x", fields.byte1 >> 4, 1);
    appendHexField(text, "  Additional Sense Code:           0x", fields.additionalSenseCode, 2);
    appendHexField(text, "  Additional Sense Code Qualifier: 0x", fields.additionalSenseCodeQualifier, 2);
    appendHexField(text, "  Reserved (Byte 4):               0x", fields.reserved[0], 2);
    appendHexField(text, "  Reserved (Byte 5):               0x", fields.reserved[1], 2);
    appendHexField(text, "  Reserved (Byte 6):               0x", fields.reserved[2], 2);
    appendHexField(text, "  Additional Sense Length:         0x", fields.additionalLength, 2);
    return text;
}

std::string senseDataToString(const SenseData& senseData)
{
    const uint8_t* data = senseData.sense.data();
    const uint32_t size = senseData.sense.size();
    std::string text;
    // Fewer than 8 bytes skips the field dump. Example: a 7-byte buffer prints only "\nRaw:\n" and
    // its seven bytes.
    if (data != nullptr && size >= 8) {
        text += SenseData::isDescriptorFormat(data[0]) ? SenseData::descriptorFormatToString(data, size)
                                                       : SenseData::fixedFormatToString(data, size);
    }
    text += "\nRaw:\n";
    // All bytes on one line: the line length is the byte count.
    const uint32_t count = data != nullptr ? size : 0;
    // The line length is an int32, so the clamp keeps a count above INT32_MAX from turning
    // negative. A null data pointer passes a count of 0.
    const auto lineLength = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
    text += core::strings::hexDump(data, count, lineLength);
    text += "\n";
    return text;
}

} // namespace qvk::protocol_results::scsi
