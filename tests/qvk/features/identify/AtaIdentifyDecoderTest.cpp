// IDENTIFY DEVICE data rendered word by word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IdentifyTestSupport.h"
#include "qvk/core/Properties.h"
#include "qvk/core/TransportConstants.h"
#include "qvk/features/identify/Identify.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace {

using marlux::testing::IdentifyImage;
using marlux::testing::isBare;
using marlux::testing::propertyOf;
using marlux::testing::valueOf;
using qvk::features::identify::ata::decodeIdentifyDevice;
namespace properties = qvk::core::properties;

// Word numbers of the IDENTIFY DEVICE fields the tests set.
namespace word {
// Word indices within the 256-word IDENTIFY DEVICE block; a field spanning several words is named
// by its first. Byte offsets into the image are twice these numbers.
constexpr std::uint32_t generalConfiguration = 0;
constexpr std::uint32_t specificConfiguration = 2;
constexpr std::uint32_t serialNumber = 10;     // 10 words
constexpr std::uint32_t firmwareRevision = 23; // 4 words
constexpr std::uint32_t modelNumber = 27;      // 20 words
constexpr std::uint32_t multipleSectors = 47;
constexpr std::uint32_t trustedComputing = 48;
constexpr std::uint32_t capabilities = 49;
constexpr std::uint32_t capabilities2 = 50;
constexpr std::uint32_t fieldValidity = 53;
constexpr std::uint32_t multipleSectorSetting = 59;
constexpr std::uint32_t userSectors = 60; // 2 words
constexpr std::uint32_t multiwordDma = 63;
constexpr std::uint32_t pioModes = 64;
constexpr std::uint32_t additionalSupported = 69;
constexpr std::uint32_t queueDepth = 75;
constexpr std::uint32_t sataCapabilities = 76;
constexpr std::uint32_t sataAdditionalCapabilities = 77;
constexpr std::uint32_t sataFeaturesSupported = 78;
constexpr std::uint32_t sataFeaturesEnabled = 79;
constexpr std::uint32_t majorVersion = 80;
constexpr std::uint32_t minorVersion = 81;
constexpr std::uint32_t commandSetsSupported = 82; // 82 to 84
constexpr std::uint32_t commandSetsEnabled = 85;   // 85 to 87
constexpr std::uint32_t ultraDma = 88;
constexpr std::uint32_t securityEraseTime = 89;
constexpr std::uint32_t enhancedSecurityEraseTime = 90;
constexpr std::uint32_t masterPasswordRevision = 92;
constexpr std::uint32_t maximumLba48 = 100; // 4 words
constexpr std::uint32_t sectorSizes = 106;
constexpr std::uint32_t worldWideName = 108; // 4 words
constexpr std::uint32_t commandSetsSupported2 = 119;
constexpr std::uint32_t commandSetsEnabled2 = 120;
constexpr std::uint32_t securityStatus = 128;
constexpr std::uint32_t vendorSpecific = 129; // 31 words
constexpr std::uint32_t formFactor = 168;
constexpr std::uint32_t dataSetManagement = 169;
constexpr std::uint32_t sctCommandTransport = 206;
constexpr std::uint32_t rotationRate = 217;
constexpr std::uint32_t transportMajorVersion = 222;
constexpr std::uint32_t integrity = 255;
} // namespace word

// ATA strings hold two characters a word, the first in the high byte.
void setAtaText(IdentifyImage& image, std::uint32_t firstWord, std::uint32_t words, const std::string& text)
{
    for (std::uint32_t index = 0; index < words; ++index) {
        // Positions past the end of the text become spaces, so short strings are padded to the
        // field width and longer ones are cut at 2 × words characters.
        const char high = 2 * index < text.size() ? text[2 * index] : ' ';
        const char low = 2 * index + 1 < text.size() ? text[2 * index + 1] : ' ';
        // For example, "G2010150" over 4 words gives 0x4732 first ('G' high, '2' low). Each char
        // goes through uint8_t so bytes above 0x7F cannot sign-extend into the high byte.
        image.word(firstWord + index,
                   static_cast<std::uint16_t>(static_cast<std::uint8_t>(high) << 8 | static_cast<std::uint8_t>(low)));
    }
}

// The decoder takes the serial, firmware and model texts from this map; with an empty map the
// serial field renders empty, as the zero-data test shows.
qvk::core::PropertyMap identifiedAs(const std::string& serial, const std::string& firmware, const std::string& model)
{
    qvk::core::PropertyMap device;
    device.setString(properties::SerialNumber(), serial);
    device.setString(properties::Firmware(), firmware);
    device.setString(properties::ModelNumber(), model);
    return device;
}

// A SATA solid-state drive of 480 GB with security, NCQ, TRIM and SCT.
IdentifyImage craftedDrive()
{
    // 512 bytes = 256 words, one full IDENTIFY DEVICE block.
    IdentifyImage image(512);
    image.word(word::generalConfiguration, 0x0040).word(word::specificConfiguration, 0xC837);
    // Words 7 and 8 hold 0x5678 then 0x1234, the pair the word-order test expects as "56781234".
    image.word(7, 0x5678).word(8, 0x1234);
    setAtaText(image, word::serialNumber, 10, "VX24110A0B1C2D3E4F5G");
    setAtaText(image, word::firmwareRevision, 4, "G2010150");
    setAtaText(image, word::modelNumber, 20, "VORAX SSDQX V6110 480GB");
    image.word(word::multipleSectors, 0x8010).word(word::trustedComputing, 0x4001);
    image.word(word::capabilities, 0x2F00).word(word::capabilities2, 0x4000).word(word::fieldValidity, 0x0007);
    image.word(word::multipleSectorSetting, 0xD110);
    // set takes a byte offset and a length: the 32-bit user sector count 937703088 (0x37E436B0)
    // goes at byte 120, and the same value as 64 bits goes at byte 200 below.
    image.set({2 * word::userSectors, 4}, 937703088);
    image.word(word::multiwordDma, 0x0407).word(word::pioModes, 0x0003);
    for (std::uint32_t cycleTime = 65; cycleTime <= 68; ++cycleTime) {
        image.word(cycleTime, 0x0078);
    }
    image.word(word::additionalSupported, 0x4D08).word(70, 0x1234).word(word::queueDepth, 0x001F);
    image.word(word::sataCapabilities, 0x850E).word(word::sataAdditionalCapabilities, 0x0086);
    image.word(word::sataFeaturesSupported, 0x014C).word(word::sataFeaturesEnabled, 0x0044);
    image.word(word::majorVersion, 0x07F0).word(word::minorVersion, 0x0110);
    image.word(word::commandSetsSupported, 0x746B).word(word::commandSetsSupported + 1, 0x7D61);
    image.word(word::commandSetsSupported + 2, 0x6163);
    image.word(word::commandSetsEnabled, 0x7469).word(word::commandSetsEnabled + 1, 0xBC41);
    image.word(word::commandSetsEnabled + 2, 0x6163);
    image.word(word::ultraDma, 0x407F).word(word::securityEraseTime, 0x0002);
    image.word(word::enhancedSecurityEraseTime, 0x8004).word(word::masterPasswordRevision, 0xFFFE);
    image.set({2 * word::maximumLba48, 8}, 937703088);
    image.word(word::sectorSizes, 0x6003);
    image.set({2 * word::worldWideName, 8}, 0x5000CCA123456789);
    image.word(word::commandSetsSupported2, 0x415C).word(word::commandSetsEnabled2, 0x401C);
    image.word(word::securityStatus, 0x0021);
    // The 31 vendor-specific words, 62 bytes from byte 258, get numbered content instead of zeros.
    image.numbered({2 * word::vendorSpecific, 62});
    image.word(word::formFactor, 0x0003).word(word::dataSetManagement, 0x0001);
    image.word(word::sctCommandTransport, 0x003D).word(word::rotationRate, 0x0001);
    image.word(word::transportMajorVersion, 0x107F);
    // Word 255: signature A5h and the checksum that makes all 512 bytes sum to zero.
    const qvk::core::Payload bytes = image.payload();
    // The sum starts with the A5h signature that will sit in byte 510 and adds bytes 0 to 509
    // modulo 256. The checksum byte is its negation, so all 512 bytes sum to zero. The % 0x100
    // turns a sum of 0 into checksum 0 rather than 0x100.
    std::uint8_t sum = 0xA5;
    for (std::uint32_t index = 0; index < 510; ++index) {
        sum = static_cast<std::uint8_t>(sum + bytes.at(index));
    }
    // The checksum goes in the word's high byte and the A5h signature in its low byte.
    image.word(word::integrity, static_cast<std::uint16_t>((0x100 - sum) % 0x100 << 8 | 0xA5));
    return image;
}

TEST(AtaIdentifyDecoder, RendersACraftedDriveAsTheGoldenFileHoldsIt)
{
    // The decoded tree is compared with a stored XML file, and any difference in the crafted
    // drive's rendering fails matches.
    marlux::testing::GoldenXml golden("ata_identify_device.xml");
    const auto device = identifiedAs("VX24110A0B1C2D3E4F5G", "G2010150", "VORAX SSDQX V6110 480GB");
    golden.add("crafted drive", *decodeIdentifyDevice(craftedDrive().payload(), device));
    EXPECT_TRUE(golden.matches());
}

TEST(AtaIdentifyDecoder, ShortDataGivesABareRootAndLongerDataIsReadToWord255)
{
    const qvk::core::PropertyMap device;
    // Both the empty payload and 511 bytes, one short of a full block, give a root with nothing
    // under it.
    EXPECT_TRUE(isBare(*decodeIdentifyDevice(qvk::core::Payload(), device)));
    EXPECT_TRUE(isBare(*decodeIdentifyDevice(IdentifyImage(512).payload(511), device)));

    // With 600 bytes of numbered data, the whole payload must render the same as its first 512
    // bytes, so anything past word 255 is ignored.
    IdentifyImage longer(600);
    longer.numbered({0, 600});
    const std::string first512 = marlux::testing::xmlText(*decodeIdentifyDevice(longer.payload(512), device));
    EXPECT_EQ(marlux::testing::xmlText(*decodeIdentifyDevice(longer.payload(), device)), first512);
}

TEST(AtaIdentifyDecoder, ZeroDataShowsEveryFieldAtItsWidth)
{
    const auto root = decodeIdentifyDevice(IdentifyImage(512).payload(), qvk::core::PropertyMap());
    EXPECT_EQ(root->getAttribute("name"), "ATA Identify Device");
    EXPECT_EQ(root->getAttribute("key"), "ATA Identify Device");
    // The root carries exactly the name and key attributes, both "ATA Identify Device".
    EXPECT_EQ(root->getAttributes().size(), 2u);
    // 98 word objects hold 308 bit-field properties between them; none nests further, so every
    // field sits one level below the root.
    ASSERT_EQ(root->objects.size(), 98u);
    std::size_t bitFields = 0;
    for (const auto& object : root->objects) {
        const auto& word = static_cast<const qvk::core::xml::XmlObject&>(*object);
        EXPECT_TRUE(word.objects.empty() && word.lists.empty());
        bitFields += word.properties.size();
    }
    EXPECT_EQ(bitFields, 308u);

    // A multi-word field shows four hex digits per word: words 54-58 are 5 words and 20 digits,
    // 129-159 are 31 and 124, 176-205 are 30 and 120, and 236-254 are 19 and 76. The serial field
    // is empty because the device map here is empty.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"Word 0", "0000"},
        {"Word 7-8", "00000000"},
        {"Word 54-58", std::string(20, '0')},
        {"Word 100-103", std::string(16, '0')},
        {"Word 117-118", std::string(8, '0')},
        {"Word 129-159", std::string(124, '0')},
        {"Word 176-205", std::string(120, '0')},
        {"Word 236-254", std::string(76, '0')},
        {"Word 10-19", ""},
    };
    for (const auto& [name, value] : words) {
        EXPECT_EQ(valueOf(*root, name), value) << name;
    }
    // Bit fields are shown in hex at their width: one bit as one digit, 7 bits (14:8) and 4 bits
    // (11:8) as two, 11 bits (15:5) as three, and 12 or 13 bits as four.
    const std::vector<std::vector<std::string>> bits = {
        {"Word 0", "Bit 15", "0"},       {"Word 0", "Bit 14:8", "00"},   {"Word 48", "Bit 13:1", "0000"},
        {"Word 50", "Bit 13:2", "0000"}, {"Word 206", "Bit 11:8", "00"}, {"Word 75", "Bit 15:5", "000"},
        {"Word 64", "Bit 15:2", "0000"},
    };
    for (const auto& bit : bits) {
        EXPECT_EQ(propertyOf(*root, bit[0], bit[1]), bit[2]) << bit[0] << " " << bit[1];
    }
}

TEST(AtaIdentifyDecoder, MultiWordValuesKeepTheirOwnWordOrder)
{
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> words;
        std::string object;
        std::string property; // empty: the object's value
        std::string value;
    };
    // Fields differ in order. Words 60-61 read as one 32-bit number with word 61 high
    // ("12345678"), and words 7-8 in stored order ("56781234"). Words 70-74 read as raw bytes
    // (0x1234 shows "3412"). Words 100-103 and 117-118 are numbers with the first word lowest, and
    // the world wide name in 108-111 runs from the last word to the first.
    const std::vector<Case> cases = {
        {{{0, 0x8000}}, "Word 0", "Bit 15", "1"},
        {{{0, 0x8000}}, "Word 0", "Bit 14:8", "00"},
        {{{0, 0x0038}}, "Word 0", "Bit 5:3", "7"},
        {{{0, 0x0038}}, "Word 0", "Bit 2", "0"},
        {{{60, 0x5678}, {61, 0x1234}}, "Word 60-61", "", "12345678"},
        {{{7, 0x5678}, {8, 0x1234}}, "Word 7-8", "", "56781234"},
        {{{70, 0x1234}}, "Word 70-74", "", "3412" + std::string(16, '0')},
        {{{100, 0x5678}, {101, 0x1234}}, "Word 100-103", "", "0000000012345678"},
        {{{117, 0x0200}}, "Word 117-118", "", "00000200"},
        {{{108, 0x5000}, {109, 0xCCA1}, {110, 0x2345}, {111, 0x6789}}, "Word 108-111", "", "67892345CCA15000"},
        {{{49, 0x0F00}}, "Word 49", "", "0F00"},
        {{{49, 0x0F00}}, "Word 49", "Bit 15:14", "0"},
        {{{49, 0x0F00}}, "Word 49", "Bit 11", "1"},
        {{{49, 0x0F00}}, "Word 49", "Bit 8", "1"},
        {{{49, 0x0F00}}, "Word 49", "Bit 7:0", "00"},
        {{{206, 0xA5FF}}, "Word 206", "Bit 11:8", "05"},
        {{{50, 0xFFFF}}, "Word 50", "Bit 13:2", "0FFF"},
        {{{75, 0xFFFF}}, "Word 75", "Bit 15:5", "7FF"},
    };
    for (const Case& c : cases) {
        // A fresh zeroed image per case keeps words set by earlier cases out of the comparison.
        IdentifyImage image(512);
        for (const auto& [number, value] : c.words) {
            image.word(number, value);
        }
        const auto root = decodeIdentifyDevice(image.payload(), qvk::core::PropertyMap());
        // With an empty property name the object's own value is compared. Worked bits: 5:3 of
        // 0x0038 give 7, 11:8 of 0xA5FF give 5 shown as "05", and 13:2 of 0xFFFF give 0xFFF shown
        // as "0FFF".
        const std::string shown =
            c.property.empty() ? valueOf(*root, c.object) : propertyOf(*root, c.object, c.property);
        EXPECT_EQ(shown, c.value) << c.object << " " << c.property;
    }
}

} // namespace
