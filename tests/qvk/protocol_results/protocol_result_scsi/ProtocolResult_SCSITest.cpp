/*
 * Checks SCSI results, which hold captured sense bytes. SenseData reads response code, sense key,
 * additional sense code and qualifier, and additional length, taking the response code from the
 * low seven bits of byte 0. It uses descriptor layout for 72h and 73h and fixed layout for the
 * other codes shown, reading missing bytes as zero. senseDataToString prints a field dump for
 * eight or more bytes followed by a raw dump, and toString puts a Sense Data heading in front. XML
 * and clones carry the same bytes.
 */
#include "qvk/protocol_results/protocol_result_scsi/ProtocolResult_SCSI.h"
#include "tests/support/XmlText.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

namespace scsi = qvk::protocol_results::scsi;
using qvk::core::Payload;

namespace {

using marlux::testing::xmlOf;

// 32 captured bytes: the given ones followed by zeros.
Payload sense32(std::vector<uint8_t> bytes)
{
    // Zero padding fills the rest, so fields past the given bytes read as zero in both layouts.
    bytes.resize(32, 0);
    return Payload(bytes.data(), 32);
}

// Keeps the exact length, for tests of sense data shorter than eight bytes or shorter than the
// fixed layout.
Payload senseOf(const std::vector<uint8_t>& bytes)
{
    return Payload(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

scsi::ProtocolResult resultWith(const Payload& sense)
{
    scsi::ProtocolResult result;
    result.sense = sense;
    return result;
}

// Fixed layout with sense key 5 in byte 2, length 10 in byte 7 and ASC 24h in byte 12. The 32-byte
// raw dump stays on one line in groups of eight.
const std::string exampleText =
    "Sense Data\n"
    "Fixed Format Sense Data:\n"
    "  Response Code:                   0x70 (112)\n"
    "  Valid:                           0x0 (0)\n"
    "  Obsolete:                        0x00 (0)\n"
    "  Sense Key:                       0x5 (5)\n"
    "  Reserved (Byte 2, Bit 4):        0x0 (0)\n"
    "  Incorrect Length Indicator:      0x0 (0)\n"
    "  End-of-Medium Bit:               0x0 (0)\n"
    "  Filemark:                        0x0 (0)\n"
    "  Information                      0x00000000 (0)\n"
    "  Additional Sense Length:         0x0A (10)\n"
    "  Command Specific Information     0x00000000 (0)\n"
    "  Additional Sense Code:           0x24 (36)\n"
    "  Additional Sense Code Qualifier: 0x00 (0)\n"
    "  Field Replaceable Unit Code:     0x00 (0)\n"
    "  Sense Key Specific 1 (Byte 15):  0x00 (0)\n"
    "  Sense Key Specific 2 (Byte 16):  0x00 (0)\n"
    "  Sense Key Specific 3 (Byte 17):  0x00 (0)\n"
    "\n"
    "Raw:\n"
    "0000: 70 00 05 00 00 00 00 0A  00 00 00 00 24 00 00 00  00 00 00 00 00 00 00 00  00 00 "
    "00 00 00 00 00 00  p...........$...................\n"
    "\n";

} // namespace

TEST(ScsiProtocolResultTest, FixedFormatExample)
{
    const auto result =
        resultWith(sense32({0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00}));
    EXPECT_EQ(result.getName(), "SCSI");
    EXPECT_EQ(result.toString(), exampleText);
}

TEST(ScsiProtocolResultTest, DescriptorFormatDumpStopsAfterByteSeven)
{
    // An ATA Return descriptor (type 09h) follows the header; it shows in the raw line only.
    const auto result =
        resultWith(sense32({0xF2, 0xA1, 0x00, 0x1D, 0x04, 0x05, 0x06, 0x0E, 0x09, 0x0C, 0x00, 0x00, 0x00, 0x01}));
    // 0xF2 gives response code 72h, with bit 7 shown as reserved. Byte 1 (0xA1) splits into sense
    // key 1 and reserved nibble A. Bytes 2 and 3 are the ASC and qualifier, and byte 7 is the
    // length.
    EXPECT_EQ(result.toString(), "Sense Data\n"
                                 "Descriptor Format Sense Data:\n"
                                 "  Response Code:                   0x72 (114)\n"
                                 "  Reserved (Byte 0, 7th Bit):      0x1 (1)\n"
                                 "  Sense Key:                       0x1 (1)\n"
                                 "  Reserved (Byte 2, 2nd Nibble):   0xA (10)\n"
                                 "  Additional Sense Code:           0x00 (0)\n"
                                 "  Additional Sense Code Qualifier: 0x1D (29)\n"
                                 "  Reserved (Byte 4):               0x04 (4)\n"
                                 "  Reserved (Byte 5):               0x05 (5)\n"
                                 "  Reserved (Byte 6):               0x06 (6)\n"
                                 "  Additional Sense Length:         0x0E (14)\n"
                                 "\n"
                                 "Raw:\n"
                                 "0000: F2 A1 00 1D 04 05 06 0E  09 0C 00 00 00 01 00 00  00 00 00 00 00 00 00 "
                                 "00  00 00 00 00 00 00 00 00  ................................\n"
                                 "\n");
}

TEST(ScsiProtocolResultTest, FormatChoiceAndSummary)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* heading;
        uint8_t responseCode, senseKey, asc, ascq, length;
        const char* line; // one line the dump must hold
    };
    // 0xF0 still reads as fixed 70h, with Valid set. 0x71 is fixed, with Information read
    // big-endian from bytes 3 to 6: 00 00 12 34 = 4660. 0x7F is fixed too, and its byte 2 (0xE4)
    // gives sense key 4 with Filemark (bit 7) set. With no bytes at all the layout is fixed and
    // every field is zero.
    const Case cases[] = {
        {{0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x01},
         "Fixed",
         0x70,
         5,
         0x24,
         1,
         10,
         "  Valid:                           0x0 (0)\n"},
        {{0xF0, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0x01},
         "Fixed",
         0x70,
         5,
         0x24,
         1,
         10,
         "  Valid:                           0x1 (1)\n"},
        {{0x71, 0, 0x06, 0, 0, 0x12, 0x34, 0x0A, 0, 0, 0, 0, 0x29},
         "Fixed",
         0x71,
         6,
         0x29,
         0,
         10,
         "  Information                      0x00001234 (4660)\n"},
        {{0x72, 0x0B, 0x47, 0x03, 0, 0, 0, 0x20},
         "Descriptor",
         0x72,
         0x0B,
         0x47,
         3,
         0x20,
         "  Reserved (Byte 0, 7th Bit):      0x0 (0)\n"},
        {{0x73, 0x03, 0x11, 0x00}, "Descriptor", 0x73, 3, 0x11, 0, 0, "  Sense Key:                       0x3 (3)\n"},
        {{0x7F, 0x00, 0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0x55},
         "Fixed",
         0x7F,
         4,
         0x44,
         0x55,
         0,
         "  Filemark:                        0x1 (1)\n"},
        {{}, "Fixed", 0, 0, 0, 0, 0, "  Response Code:                   0x00 (0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Payload sense = sense32(c.bytes);
        // The summary refers to the same buffer, as the pointer check below shows.
        const scsi::SenseData summary(sense);
        EXPECT_EQ(summary.responseCode, c.responseCode);
        EXPECT_EQ(summary.senseKey, c.senseKey);
        EXPECT_EQ(summary.additionalSenseCode, c.asc);
        EXPECT_EQ(summary.additionalSenseCodeQualifier, c.ascq);
        EXPECT_EQ(summary.additionalSenseLength, c.length);
        EXPECT_EQ(summary.sense.data(), sense.data());
        const std::string text = scsi::senseDataToString(summary);
        // rfind with position 0 matches only at the start, so the heading must open the text.
        EXPECT_EQ(text.rfind(std::string(c.heading) + " Format Sense Data:\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
}

TEST(ScsiProtocolResultTest, ShortSenseDataReadsMissingBytesAsZero)
{
    // Fewer than 8 bytes: no field dump, just the raw line.
    EXPECT_EQ(scsi::senseDataToString(scsi::SenseData(senseOf({0x70, 0x00, 0x05}))), "\nRaw:\n0000: 70 00 05  p..\n");
    // With no bytes the raw section is empty: there is no offset line at all.
    EXPECT_EQ(scsi::senseDataToString(scsi::SenseData(Payload())), "\nRaw:\n\n");

    // Descriptor format cut after its sense key.
    const scsi::SenseData cut(senseOf({0x72, 0x05}));
    // In descriptor layout the sense key comes from byte 1. The ASC and the length lie past the
    // two bytes and read as zero.
    EXPECT_EQ(cut.senseKey, 5);
    EXPECT_EQ(cut.additionalSenseCode, 0);
    EXPECT_EQ(cut.additionalSenseLength, 0);

    // Ten bytes: the fixed dump shows bytes 10 to 17 as zero.
    const Payload ten = senseOf({0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0xAA, 0xBB});
    const scsi::SenseData summary(ten);
    EXPECT_EQ(summary.senseKey, 3);
    EXPECT_EQ(summary.additionalSenseCode, 0);
    const std::string text = scsi::senseDataToString(summary);
    // Bytes 8 to 11 are read big-endian, with the two missing ones as zero: AA BB 00 00 =
    // 0xAABB0000 = 2864381952.
    EXPECT_NE(text.find("  Command Specific Information     0xAABB0000 (2864381952)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Sense Key Specific 3 (Byte 17):  0x00 (0)\n"), std::string::npos);
    // The raw dump holds only the ten real bytes.
    EXPECT_NE(text.find("0000: 70 00 03 00 00 00 00 0A  AA BB  p.........\n"), std::string::npos) << text;
}

TEST(ScsiProtocolResultTest, XmlAndClone)
{
    const auto result = resultWith(sense32({0x70, 0x00, 0x05}));
    const std::string xml = xmlOf(result);
    // 32 bytes become 64 hex digits: the three given bytes, then 58 zeros.
    EXPECT_EQ(xml, "<Object category=\"protocolResult\" name=\"SCSI\">"
                   "<Property category=\"payload\" displayName=\"payload\" name=\"sense\" "
                   "size=\"32\" type=\"bytepointer\" value=\"700005" +
                       std::string(58, '0') + "\"/></Object>");
    EXPECT_TRUE(marlux::testing::readsBackUnchanged(xml));

    const auto clone = result.clone();
    const auto& cloned = *clone;
    ASSERT_EQ(typeid(cloned), typeid(scsi::ProtocolResult));
    // The clone points at the same sense bytes.
    EXPECT_EQ(static_cast<const scsi::ProtocolResult&>(*clone).sense.data(), result.sense.data());
    EXPECT_EQ(clone->toString(), result.toString());
    EXPECT_EQ(xmlOf(*clone), xml);
}
