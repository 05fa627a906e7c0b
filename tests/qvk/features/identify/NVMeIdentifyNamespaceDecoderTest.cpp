// Identify Namespace data rendered field by field with its LBA format table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IdentifyTestSupport.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Strings.h"
#include "qvk/features/identify/IdentifyDecoders.h"

namespace {

using marlux::testing::child;
using marlux::testing::childNames;
using marlux::testing::Field;
using marlux::testing::IdentifyImage;
using marlux::testing::isBare;
using marlux::testing::propertyOf;
using marlux::testing::valueOf;
using qvk::features::identify::nvme::decodeIdentifyNamespace;
namespace properties = qvk::core::properties;

namespace ns {
// Each Field pairs a byte offset with a width in bytes, as the object names show: offset 128 with
// width 4 renders as "Byte 128-131".
constexpr Field size{0, 8};
constexpr Field numberOfLbaFormats{25, 1};
constexpr Field protectionTypeSettings{29, 1};
constexpr Field multipathCapabilities{30, 1};
constexpr Field lbaFormat0{128, 4};
} // namespace ns

using marlux::testing::v12;
using marlux::testing::v13;
using marlux::testing::v14;

// The flags are v12, v13 and v14 combined with OR, and 0 selects the no-version profile; the test
// support turns them into the property map that decides which version-gated fields the decoder
// renders.
qvk::core::PropertyMap versions(unsigned flags)
{
    return marlux::testing::versionProperties(flags);
}

TEST(NvmeNamespaceDecoder, RendersEachVersionProfileAsTheGoldenFileHoldsIt)
{
    IdentifyImage image(4096);
    // The count and size are set after numbered, so they overwrite those bytes of the numbered
    // image. Every profile below then decodes the same data and differs only in its version flags.
    image.numbered({0, 4096}).set(ns::numberOfLbaFormats, 3).set(ns::size, 3750748848);
    const qvk::core::Payload data = image.payload();
    marlux::testing::GoldenXml golden("nvme_identify_namespace.xml");
    // The five trees are all collected first and compared against the golden file in one matches
    // call at the end, so each profile must keep its name for the golden file to line up.
    golden.add("no version", *decodeIdentifyNamespace(data, versions(0)));
    golden.add("1.1 to 1.2", *decodeIdentifyNamespace(data, versions(v12)));
    golden.add("1.1 to 1.3", *decodeIdentifyNamespace(data, versions(v12 | v13)));
    golden.add("all versions", *decodeIdentifyNamespace(data, versions(v12 | v13 | v14)));
    golden.add("only 1.4", *decodeIdentifyNamespace(data, versions(v14)));
    EXPECT_TRUE(golden.matches());
}

TEST(NvmeNamespaceDecoder, ShortDataGivesABareRootAndZeroDataTheUngatedFields)
{
    // The payload is 4095 bytes, one short of the 4096 the structure needs, and this yields a bare
    // root even with every version enabled.
    EXPECT_TRUE(isBare(*decodeIdentifyNamespace(IdentifyImage(4096).payload(4095), versions(v12 | v13 | v14))));

    const auto root = decodeIdentifyNamespace(IdentifyImage(4096).payload(), versions(0));
    EXPECT_EQ(root->getAttribute("name"), "Identify Namespace");
    EXPECT_EQ(root->getAttribute("key"), "Identify Namespace");
    // The 25 objects include the 16 LBA format descriptors checked below, which leaves 9 fields
    // for the no-version profile.
    ASSERT_EQ(root->objects.size(), 25u);
    EXPECT_EQ(child(*root, "Byte 24")->properties.size(), 1u);
    // With zero data, byte 25 (the format count) is 0. That still makes format 0 supported, which
    // is why it carries four properties while formats 1 to 15 are marked N/A.
    EXPECT_EQ(propertyOf(*root, "Byte 24", "Bit 0"), "0");
    EXPECT_EQ(child(*root, "Byte 128-131")->properties.size(), 4u);
    EXPECT_EQ(child(*root, "Byte 128-131")->getAttribute("description"), "LBA Format 0 Support");
    for (unsigned format = 1; format < 16; ++format) {
        // Format n occupies bytes 128 + 4n to 131 + 4n; for example, format 1 is "Byte 132-135"
        // and format 15 is "Byte 188-191".
        const std::string name = "Byte " + std::to_string(128 + 4 * format) + "-" + std::to_string(131 + 4 * format);
        const auto* descriptor = child(*root, name);
        ASSERT_NE(descriptor, nullptr) << name;
        EXPECT_EQ(descriptor->getAttribute("description"), "LBA Format " + std::to_string(format) + " Support (N/A)");
        EXPECT_TRUE(descriptor->properties.empty());
    }
    // The 8-byte size renders as a decimal number, so zero data shows "0" rather than a hex
    // string.
    EXPECT_EQ(valueOf(*root, "Byte 0-7"), "0");
}

TEST(NvmeNamespaceDecoder, WithoutNewerVersionsOneReservedObjectStandsForTheirFields)
{
    const auto root = decodeIdentifyNamespace(IdentifyImage(4096).payload(), versions(v12));
    std::vector<std::string> fields = childNames(*root);
    // The 16 LBA format descriptors come last and are dropped here, which leaves the 24 fields
    // before byte 128 for the exact order check.
    fields.resize(fields.size() - 16);
    const std::vector<std::string> expected = {
        "Byte 0-7",   "Byte 8-15",  "Byte 16-23", "Byte 24",     "Byte 25",      "Byte 26",
        "Byte 27",    "Byte 28",    "Byte 29",    "Byte 30",     "Byte 31",      "Byte 32",
        "Byte 33",    "Byte 34-35", "Byte 36-37", "Byte 38-39",  "Byte 40-41",   "Byte 42-43",
        "Byte 44-45", "Byte 46-47", "Byte 48-63", "Byte 64-103", "Byte 104-119", "Byte 120-127",
    };
    EXPECT_EQ(fields, expected);
    // A reserved range renders with an empty value and no properties.
    for (const char* reserved : {"Byte 33", "Byte 46-47", "Byte 64-103"}) {
        EXPECT_EQ(child(*root, reserved)->getAttribute("description"), "Reserved");
        EXPECT_EQ(valueOf(*root, reserved), "");
        EXPECT_TRUE(child(*root, reserved)->properties.empty());
    }
}

TEST(NvmeNamespaceDecoder, FieldsShowTheirTextsAndTheLbaFormatsFollowTheirCount)
{
    struct Case {
        std::vector<std::pair<Field, std::uint64_t>> fields;
        std::string object;
        std::string property;
        std::string value;
    };
    // Worked bit splits: 0x0B is 0000 1011, which gives bits 7:4 = 0, bit 3 = 1 and bits 2:0 = 3.
    // 0xF6 gives F, 0 and 6, where 6 has no meaning and shows as Reserved. 0x02090000 gives bits
    // 31:26 = 0, bits 25:24 = 2 and bits 23:16 = 9. In the last case the 8 bytes at 56 print
    // before those at 48, so bytes 48-63 read as one 128-bit number.
    const std::vector<Case> cases = {
        {{{ns::protectionTypeSettings, 0x0B}}, "Byte 29", "Bit 7:4", "0x0"},
        {{{ns::protectionTypeSettings, 0x0B}},
         "Byte 29",
         "Bit 3",
         "1 (Transferred as the first eight bytes of metadata.)"},
        {{{ns::protectionTypeSettings, 0x0B}}, "Byte 29", "Bit 2:0", "3 (Protection Information is enabled, Type 3)"},
        {{{ns::protectionTypeSettings, 0xF6}}, "Byte 29", "Bit 7:4", "0xF"},
        {{{ns::protectionTypeSettings, 0xF6}},
         "Byte 29",
         "Bit 3",
         "0 (Transferred as the last eight bytes of metadata.)"},
        {{{ns::protectionTypeSettings, 0xF6}}, "Byte 29", "Bit 2:0", "6 (Reserved)"},
        {{{ns::protectionTypeSettings, 0x00}}, "Byte 29", "Bit 2:0", "0 (Protection Information is not enabled)"},
        {{{ns::multipathCapabilities, 0x01}}, "Byte 30", "", "01"},
        {{{ns::lbaFormat0, 0x02090000}}, "Byte 128-131", "", "0x02090000"},
        {{{ns::lbaFormat0, 0x02090000}}, "Byte 128-131", "Bit 31:26", "0x00"},
        {{{ns::lbaFormat0, 0x02090000}}, "Byte 128-131", "Bit 25:24", "0x2 (Good performance)"},
        {{{ns::lbaFormat0, 0x02090000}}, "Byte 128-131", "Bit 23:16", "0x09"},
        {{{ns::lbaFormat0, 0x02090000}}, "Byte 128-131", "Bit 15:0", "0x0000"},
        {{{ns::lbaFormat0, 0xFF000008}}, "Byte 128-131", "Bit 31:26", "0x3F"},
        {{{ns::lbaFormat0, 0xFF000008}}, "Byte 128-131", "Bit 25:24", "0x3 (Degraded performance)"},
        {{{ns::lbaFormat0, 0xFF000008}}, "Byte 128-131", "Bit 15:0", "0x0008"},
        {{{ns::size, 0xFFFFFFFFFFFFFFFF}}, "Byte 0-7", "", "18446744073709551615"},
        {{{{48, 8}, 0x200}, {{56, 8}, 1}},
         "Byte 48-63",
         "",
         "0x0000000000000001"
         "0000000000000200"},
    };
    for (const Case& c : cases) {
        IdentifyImage image(4096);
        for (const auto& [field, value] : c.fields) {
            image.set(field, value);
        }
        // versions(v12) is used here so that the field layout matches the one checked in the
        // previous test.
        const auto root = decodeIdentifyNamespace(image.payload(), versions(v12));
        const std::string shown =
            c.property.empty() ? valueOf(*root, c.object) : propertyOf(*root, c.object, c.property);
        EXPECT_EQ(shown, c.value) << c.object << " " << c.property;
    }

    // The count in byte 25 is zero-based and capped at 16 formats. So 0 gives 1 supported format,
    // 3 gives 4, 15 gives 16, and 200 still gives 16 because only 16 descriptors exist.
    for (const auto& [count, supported] :
         std::vector<std::pair<std::uint8_t, unsigned>>{{0, 1}, {3, 4}, {15, 16}, {200, 16}}) {
        const auto root =
            decodeIdentifyNamespace(IdentifyImage(4096).set(ns::numberOfLbaFormats, count).payload(), versions(0));
        unsigned shown = 0;
        for (const auto& object : root->objects) {
            const std::string description = object->getAttribute("description");
            // A format counts as shown only if its description starts with "LBA Format" and has no
            // "(N/A)" marker.
            shown += description.find("LBA Format") == 0 && description.find("(N/A)") == std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(shown, supported) << int(count);
        // Byte 25 keeps its raw count in two-digit hex even when the count exceeds the table.
        EXPECT_EQ(valueOf(*root, "Byte 25"), "0x" + qvk::core::strings::toHex(count, 2));
    }
}

} // namespace
