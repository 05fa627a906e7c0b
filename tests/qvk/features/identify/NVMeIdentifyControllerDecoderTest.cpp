// Identify Controller data rendered field by field, gated by the NVMe version flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IdentifyTestSupport.h"
#include "qvk/core/BrandNames.h"
#include "qvk/core/Properties.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace {

using marlux::testing::child;
using marlux::testing::childNames;
using marlux::testing::Field;
using marlux::testing::IdentifyImage;
using marlux::testing::isBare;
using marlux::testing::propertyOf;
using marlux::testing::valueOf;
using qvk::features::identify::nvme::decodeIdentifyController;
namespace properties = qvk::core::properties;
namespace constants = qvk::constants;

// Fields of the Identify Controller data the tests set.
namespace controller {
// Offset and width give the child names the decoder produces: bytes 4 through 4 + 20 - 1 = 23, so
// this field shows up as "Byte 4-23".
constexpr Field serialNumber{4, 20};
constexpr Field modelNumber{24, 40};
constexpr Field firmwareRevision{64, 8};
constexpr Field version{80, 4};
constexpr Field fruGuid{112, 16};
// The count here is one less than the number of power state descriptors shown. A zero gives one
// descriptor, and a four gives five.
constexpr Field numberOfPowerStates{263, 1};
constexpr Field totalCapacity{280, 16};
constexpr Field sanitizeCapabilities{328, 4};
constexpr Field optionalNvmCommands{520, 2};
constexpr Field writeProtectionCapabilities{531, 1};
constexpr Field subsystemQualifiedName{768, 256};
// Descriptor n takes bytes 2048 + 32n through 2048 + 32n + 31. For n = 4 that is "Byte 2176-2207",
// as the power state test expects.
constexpr Field powerState0{2048, 32};
// Lies in the area that is decoded only for a device marked as the maker's own. The next five
// fields lie there or in the other vendor areas.
constexpr Field stripeSize{3075, 1};
constexpr Field failureMode{3076, 20};
constexpr Field bootloaderRevision{3100, 8};
constexpr Field customerPartNumber{3116, 8};
constexpr Field customerModelNumber{3124, 16};
constexpr Field coreFirmwareRevision{3905, 8};
// Within a power state descriptor.
constexpr Field maximumPower{0, 2};
// Offsets from here on are relative to one power state descriptor. Add powerState0.offset before
// setting them, as the power state test does.
constexpr Field activePowerAttributes{22, 1};
} // namespace controller

using marlux::testing::v11;
using marlux::testing::v12;
using marlux::testing::v13;
using marlux::testing::v14;
// Every one of the four version bits set: 1 + 2 + 4 + 8.
constexpr unsigned all = marlux::testing::allVersions;

// A PropertyMap holding only the version flags. Each set bit becomes one true property, so
// versions(0) is an empty map.
qvk::core::PropertyMap versions(unsigned flags)
{
    return marlux::testing::versionProperties(flags);
}

// Every byte numbered, the texts readable and two power states.
IdentifyImage numberedController()
{
    // Numbering the whole image first makes each untouched byte at * 7 + 1 modulo 256 (byte 3 is
    // 22). The text fields then overwrite their own ranges.
    IdentifyImage image(4096);
    image.numbered({0, 4096});
    image.text(controller::serialNumber, "VXNV24110A0B1C2D");
    image.text(controller::modelNumber, "VORAX SSDQX K4170 1.6TB");
    image.text(controller::firmwareRevision, "K4170120");
    // Stored little-endian, bytes 80 to 83 hold 00 04 01 00. The decoder reports these as bits
    // 15:8 = 4 and bits 31:16 = 1.
    image.set(controller::version, 0x00010400);
    // One more than this count is shown, which gives the two descriptors named above.
    image.set(controller::numberOfPowerStates, 1);
    // The zero fill leaves the rest of the 256-byte field zero rather than blanks.
    image.text(controller::subsystemQualifiedName, "nqn.2024-01.example.vorax:nvm-subsystem-sn-VXNV24110A0B1C2D", '\0');
    image.set(controller::stripeSize, 2);
    // An empty text with zero fill clears all 20 numbered bytes of the field.
    image.text(controller::failureMode, "", '\0');
    image.text(controller::bootloaderRevision, "B1010020");
    image.text(controller::customerPartNumber, "PN7781A");
    image.text(controller::customerModelNumber, "OSK-1600-U2");
    image.text(controller::coreFirmwareRevision, "C0320115");
    return image;
}

// Each profile decodes the same data and appends its tree, under its title, to one golden file.
// The final matches() compares the whole file, or rewrites it when MARLUX_WRITE_GOLDEN is set.
TEST(NvmeControllerDecoder, RendersEachVersionProfileAsTheGoldenFileHoldsIt)
{
    struct Profile {
        std::string title;
        unsigned flags;
        bool maker;
        std::string product;
        std::string oem;
    };
    const std::vector<Profile> profiles = {
        {"no version", 0, false, "", ""},
        {"1.1", v11, false, "", ""},
        {"1.1 to 1.2", v11 | v12, false, "", ""},
        {"1.1 to 1.3", v11 | v12 | v13, false, "", ""},
        {"all versions, a maker's bridged drive", all, true, constants::PRODUCT_VARNOKEL_DP, ""},
        {"only 1.4, a customer's variant", v14, false, "pellistra m2", constants::CUSTOMER_OSKELO},
    };
    // Built once: across the profiles only the device properties change.
    const qvk::core::Payload data = numberedController().payload();
    marlux::testing::GoldenXml golden("nvme_identify_controller.xml");
    for (const Profile& profile : profiles) {
        qvk::core::PropertyMap device = versions(profile.flags);
        // The maker flag is set even when false. Product and OEM are set only when the profile
        // names them, so most profiles leave them unset.
        device.setBool(properties::VoraxNVMe(), profile.maker);
        if (!profile.product.empty()) {
            device.setString(properties::Product(), profile.product);
        }
        if (!profile.oem.empty()) {
            device.setString(properties::OEM(), profile.oem);
        }
        // add() also checks that the indented form, with its line breaks and indentation removed,
        // equals what the XML writer writes.
        golden.add(profile.title, *decodeIdentifyController(data, device));
    }
    EXPECT_TRUE(golden.matches());
}

// One byte short of 4096 already gives a root with no attributes or children, as does an empty
// payload.
TEST(NvmeControllerDecoder, ShortDataGivesABareRoot)
{
    EXPECT_TRUE(isBare(*decodeIdentifyController(IdentifyImage(4096).payload(4095), versions(all))));
    EXPECT_TRUE(isBare(*decodeIdentifyController(qvk::core::Payload(), versions(all))));
}

// All-zero data with no version flag: the reported power state count is 0, so exactly one
// descriptor closes the list.
TEST(NvmeControllerDecoder, ZeroDataWithoutVersionsShowsTheFirstFieldsAndTheOldestReservedRanges)
{
    const auto root = decodeIdentifyController(IdentifyImage(4096).payload(), versions(0));
    EXPECT_EQ(root->getAttribute("name"), "Identify Controller");
    EXPECT_EQ(root->getAttribute("key"), "Identify Controller");
    // The whole child list in order. The ranges run without gaps from byte 0 to byte 2079, and the
    // parts that newer versions define stay inside the large reserved ranges.
    const std::vector<std::string> expected = {
        "Byte 0-1",     "Byte 2-3",     "Byte 4-23",     "Byte 24-63",     "Byte 64-71",   "Byte 72",  "Byte 73-75",
        "Byte 76",      "Byte 77",      "Byte 78-255",   "Byte 256-257",   "Byte 258",     "Byte 259", "Byte 260",
        "Byte 261",     "Byte 262",     "Byte 263",      "Byte 264",       "Byte 265-511", "Byte 512", "Byte 513",
        "Byte 514-515", "Byte 516-519", "Byte 520-521",  "Byte 522-523",   "Byte 524",     "Byte 525", "Byte 526-527",
        "Byte 528-529", "Byte 530",     "Byte 531-2047", "Byte 2048-2079",
    };
    EXPECT_EQ(childNames(*root), expected);
    EXPECT_EQ(valueOf(*root, "Byte 0-1"), "0x0000");
    // Zero text bytes show as an empty string, while number fields show hex digits.
    EXPECT_EQ(valueOf(*root, "Byte 4-23"), "");
    EXPECT_EQ(valueOf(*root, "Byte 72"), "0x00");
    EXPECT_EQ(valueOf(*root, "Byte 73-75"), "0x000000");
    EXPECT_EQ(valueOf(*root, "Byte 77"), "0x0");
    EXPECT_EQ(child(*root, "Byte 514-515")->getAttribute("description"), "Reserved");
    EXPECT_EQ(child(*root, "Byte 256-257")->properties.size(), 3u);
    EXPECT_EQ(child(*root, "Byte 2048-2079")->properties.size(), 7u);
}

// Each case starts from a zero image, sets its fields, decodes with only its flags, and reads
// either the object's value or one named property.
TEST(NvmeControllerDecoder, FieldValuesTakeTheirFormsAndGates)
{
    struct Case {
        std::vector<std::pair<Field, std::uint64_t>> fields;
        unsigned flags;
        std::string object;
        std::string property; // empty: the object's value
        std::string value;
    };
    using namespace controller;
    // The cases show the gates. The 80-83 field appears only with v12 set, and v11|v13|v14 hides
    // it. Sanitize bits 30-31, Bit 7 of bytes 520-521 and Bit 9 of bytes 256-257 need v14, while
    // Bit 0 shows with no flags. Sixteen-byte fields print most significant byte first: byte 112 =
    // 1 ends the 32 digits, and byte 127 = 0x80 leads them. The last case writes 'B' to byte 4,
    // 'A' to byte 5, a zero to byte 6 and two blanks after it, and only "BA" is shown.
    const std::vector<Case> cases = {
        {{{version, 0x00010400}}, v12, "Byte 80-83", "", "0x10400"},
        {{{version, 0x00010400}}, v12, "Byte 80-83", "Bit 7:0", "0"},
        {{{version, 0x00010400}}, v12, "Byte 80-83", "Bit 15:8", "4"},
        {{{version, 0x00010400}}, v12, "Byte 80-83", "Bit 31:16", "1"},
        {{{version, 0x00010400}}, v11 | v13 | v14, "Byte 80-83", "", "<absent>"},
        {{{{112, 1}, 1}}, v13, "Byte 112-127", "", "0x" + std::string(31, '0') + "1"},
        {{{{127, 1}, 0x80}}, v13, "Byte 112-127", "", "0x80" + std::string(30, '0')},
        {{{{280, 8}, 0x200}}, v12, "Byte 280-295", "", "0x" + std::string(29, '0') + "200"},
        {{{sanitizeCapabilities, 0xC0000000}}, v13 | v14, "Byte 328-331", "", "0xC0000000"},
        {{{sanitizeCapabilities, 0xC0000000}}, v13 | v14, "Byte 328-331", "Bit 30-31", "3"},
        {{{sanitizeCapabilities, 0xC0000000}}, v13, "Byte 328-331", "Bit 30-31", "<absent>"},
        {{{optionalNvmCommands, 0x00FF}}, v12 | v13 | v14, "Byte 520-521", "", "0xFF"},
        {{{optionalNvmCommands, 0x00FF}}, v12 | v13 | v14, "Byte 520-521", "Bit 7", "0x1"},
        {{{optionalNvmCommands, 0x00FF}}, v12 | v13, "Byte 520-521", "Bit 7", "<absent>"},
        {{{optionalNvmCommands, 0x00FF}}, 0, "Byte 520-521", "Bit 0", "0x1"},
        {{{writeProtectionCapabilities, 0x02}}, v12 | v14, "Byte 531", "Bit 2", "0"},
        {{{writeProtectionCapabilities, 0x02}}, v12 | v14, "Byte 531", "Bit 1", "1"},
        {{{writeProtectionCapabilities, 0x02}}, v12 | v14, "Byte 531", "Bit 0", "0"},
        {{{{254, 1}, 0xFF}}, v12, "Byte 254", "Bit 0-6", "0x7F"},
        {{{{256, 2}, 0x0200}}, v13, "Byte 256-257", "Bit 9", "<absent>"},
        {{{{256, 2}, 0x0200}}, v13 | v14, "Byte 256-257", "Bit 9", "1"},
        {{{{4, 8}, 0x2020004142}}, 0, "Byte 4-23", "", "BA"},
    };
    for (const Case& c : cases) {
        IdentifyImage image(4096);
        for (const auto& [field, value] : c.fields) {
            image.set(field, value);
        }
        const auto root = decodeIdentifyController(image.payload(), versions(c.flags));
        const std::string shown =
            c.property.empty() ? valueOf(*root, c.object) : propertyOf(*root, c.object, c.property);
        EXPECT_EQ(shown, c.value) << c.object << " " << c.property << " flags " << c.flags;
    }
}

// The flag set decides how the reserved ranges split. Each case lists names that must be present
// and names that must be absent.
TEST(NvmeControllerDecoder, ReservedRangesFollowTheNewestVersionThatHolds)
{
    struct Case {
        unsigned flags;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // As the cases show, 1.4 hides "Byte 80-83", "Byte 531" and "Byte 78-79", and it splits "Byte
    // 100-111" into "Byte 100-101" and "Byte 111". Without flags only the three broad reserved
    // ranges remain.
    const std::vector<Case> cases = {
        {0, {"Byte 78-255", "Byte 265-511", "Byte 531-2047"}, {"Byte 78-79", "Byte 768-1023"}},
        {v11, {"Byte 78-79", "Byte 80-255", "Byte 265-511", "Byte 531-2047"}, {"Byte 240-252"}},
        {v12,
         {"Byte 80-83", "Byte 96-239", "Byte 240-252", "Byte 316-511", "Byte 531", "Byte 540-2047"},
         {"Byte 78-79", "Byte 768-1023", "Byte 96-99"}},
        {v12 | v13,
         {"Byte 96-99", "Byte 100-111", "Byte 128-239", "Byte 332-511", "Byte 540-767", "Byte 768-1023"},
         {"Byte 100-101", "Byte 111"}},
        {v13 | v14,
         {"Byte 100-101", "Byte 111", "Byte 134-239", "Byte 356-511", "Byte 544-767"},
         {"Byte 100-111", "Byte 531", "Byte 80-83"}},
        {v14,
         {"Byte 128-129", "Byte 134-239", "Byte 332-335", "Byte 356-511", "Byte 540-543", "Byte 544-767"},
         {"Byte 78-79", "Byte 80-83", "Byte 96-99", "Byte 100-101", "Byte 100-111", "Byte 531", "Byte 768-1023"}},
    };
    for (const Case& c : cases) {
        const auto root = decodeIdentifyController(IdentifyImage(4096).payload(), versions(c.flags));
        for (const std::string& name : c.present) {
            EXPECT_NE(child(*root, name), nullptr) << name << " flags " << c.flags;
        }
        for (const std::string& name : c.absent) {
            EXPECT_EQ(child(*root, name), nullptr) << name << " flags " << c.flags;
        }
    }
    // With 1.4, the read recovery levels are sixteen bits, lowest first.
    const auto root =
        decodeIdentifyController(IdentifyImage(4096).set({100, 2}, 0x8001).payload(), versions(v13 | v14));
    const auto* levels = child(*root, "Byte 100-101");
    ASSERT_NE(levels, nullptr);
    ASSERT_EQ(levels->properties.size(), 16u);
    for (std::size_t bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(levels->properties[bit]->getAttribute("name"), "Bit " + std::to_string(bit));
        EXPECT_EQ(levels->properties[bit]->getAttribute("value"), bit == 0 || bit == 15 ? "1" : "0");
    }
}

// Descriptors start at 2048 and each takes 32 bytes, so the 4096-byte data holds at most 64 of
// them (2048 + 64 × 32 = 4096). A reported 63 or 255 both end at "Byte 4064-4095".
TEST(NvmeControllerDecoder, PowerStateDescriptorsStopAtTheEndOfTheData)
{
    struct Case {
        std::uint8_t reported;
        std::size_t shown;
        std::string last;
    };
    const std::vector<Case> cases = {
        {0, 1, "Byte 2048-2079"},
        {4, 5, "Byte 2176-2207"},
        {63, 64, "Byte 4064-4095"},
        {255, 64, "Byte 4064-4095"},
    };
    for (const Case& c : cases) {
        const auto root = decodeIdentifyController(
            IdentifyImage(4096).set(controller::numberOfPowerStates, c.reported).payload(), versions(0));
        std::vector<std::string> descriptors;
        for (const auto& object : root->objects) {
            const std::string description = object->getAttribute("description");
            // rfind at position 0 is a starts-with test on the description.
            if (description.rfind("Power State ", 0) == 0) {
                descriptors.push_back(object->getAttribute("name"));
            }
        }
        ASSERT_EQ(descriptors.size(), c.shown) << int(c.reported);
        EXPECT_EQ(descriptors.back(), c.last);
        EXPECT_EQ(child(*root, c.last)->getAttribute("description"),
                  "Power State " + std::to_string(c.shown - 1) + " Descriptor");
    }

    IdentifyImage image(4096);
    // Maximum power 0x09C4 goes into descriptor bytes 0-1 and is shown as "0x9C4" under "Bit
    // 15:0".
    image.set({controller::powerState0.offset + controller::maximumPower.offset, 2}, 0x09C4);
    // Byte 22 covers bits 176 to 183. 0xC2 is 11000010 in binary, so bits 183:182 read 0x3 and
    // bits 178:176 read 0x2.
    image.set({controller::powerState0.offset + controller::activePowerAttributes.offset, 1}, 0xC2);
    const auto withScales = decodeIdentifyController(image.payload(), versions(v12));
    const auto* descriptor = child(*withScales, "Byte 2048-2079");
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->properties.size(), 14u);
    EXPECT_EQ(descriptor->getAttribute("value"), "");
    EXPECT_EQ(propertyOf(*withScales, "Byte 2048-2079", "Bit 15:0"), "0x9C4");
    EXPECT_EQ(propertyOf(*withScales, "Byte 2048-2079", "Bit 183:182"), "0x3");
    EXPECT_EQ(propertyOf(*withScales, "Byte 2048-2079", "Bit 178:176"), "0x2");
}

// Three vendor areas are probed by the first child each one adds. The customer area's name starts
// with a blank, and child() compares names exactly, so the blank must stay.
TEST(NvmeControllerDecoder, VendorAreasOpenForTheMakersDrivesAndTheirProducts)
{
    struct Case {
        bool maker;
        std::string product;
        std::string oem;
        bool makerArea;
        bool bridgeArea;
        bool customerArea;
    };
    // The bridge area opens only for the exact product constant; a different case or an added
    // suffix keeps it closed. The customer area needs the customer OEM constant exactly, so a
    // lowercase OEM or another customer keeps it closed.
    const std::vector<Case> cases = {
        {false, "", "", false, false, false},
        {true, "", "", true, false, false},
        {false, constants::PRODUCT_TESSIMAR_DP, "", false, true, false},
        {false, "tessimar dp", "", false, false, false},
        {false, "Tessimar DP2", "", false, false, false},
        {false, constants::PRODUCT_PELLISTRA_REFRESH, constants::CUSTOMER_OSKELO, false, false, true},
        {false, "the PELLISTRA line", constants::CUSTOMER_OSKELO, false, false, true},
        {false, constants::PRODUCT_PELLISTRA, "oskelo", false, false, false},
        {false, constants::PRODUCT_PELLISTRA, constants::CUSTOMER_TAVRIX, false, false, false},
    };
    for (const Case& c : cases) {
        qvk::core::PropertyMap device;
        device.setBool(properties::VoraxNVMe(), c.maker);
        // Unlike the golden test, product and OEM are set here even when empty.
        device.setString(properties::Product(), c.product);
        device.setString(properties::OEM(), c.oem);
        const auto root = decodeIdentifyController(IdentifyImage(4096).payload(), device);
        EXPECT_EQ(child(*root, "Byte 3075") != nullptr, c.makerArea) << c.product;
        EXPECT_EQ(child(*root, "Byte 3840") != nullptr, c.bridgeArea) << c.product;
        EXPECT_EQ(child(*root, " Byte 3114-3115") != nullptr, c.customerArea) << c.product << "/" << c.oem;
        // With no vendor area open, nothing follows the first power state descriptor.
        if (!c.makerArea && !c.bridgeArea && !c.customerArea) {
            EXPECT_EQ(root->objects.back()->getAttribute("name"), "Byte 2048-2079");
        }
    }

    struct Maker {
        std::uint8_t stripe;
        std::string failureMode;
        std::string stripeText;
        std::string failureText;
    };
    // Stripe values map to fixed texts, and an unlisted value reads "Unknown". An empty or
    // all-blank failure mode reads "Healthy", and blanks around other text are dropped.
    const std::vector<Maker> makers = {
        {3, "", "3 (32 KiB of user data)", "Healthy"},
        {9, "  ABC ", "9 (Unknown)", "ABC"},
        {0, "     ", "0 (Driver assisted striping not supported by FW)", "Healthy"},
        {5, "FAILED", "5 (128 KiB of user data)", "FAILED"},
    };
    for (const Maker& m : makers) {
        qvk::core::PropertyMap device;
        device.setBool(properties::VoraxNVMe(), true);
        IdentifyImage image(4096);
        // The zero fill keeps the bytes after the failure mode text at zero, so only the given
        // characters reach the decoder.
        image.set(controller::stripeSize, m.stripe).text(controller::failureMode, m.failureMode, '\0');
        const auto root = decodeIdentifyController(image.payload(), device);
        EXPECT_EQ(valueOf(*root, "Byte 3075"), m.stripeText);
        EXPECT_EQ(valueOf(*root, "Byte 3076-3095"), m.failureText);
    }
}

} // namespace
