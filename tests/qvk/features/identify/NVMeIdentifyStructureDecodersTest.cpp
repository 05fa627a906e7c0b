// The list structures of NVMe Identify (namespace IDs, controllers, UUIDs), the namespace
// identification descriptors and the controller capability structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IdentifyTestSupport.h"
#include "qvk/core/Strings.h"
#include "qvk/features/identify/IdentifyDecoders.h"
#include "qvk/features/identify/NVMe_UUIDList.h"
#include "tests/support/LogCapture.h"

namespace {

using marlux::testing::child;
using marlux::testing::childNames;
using marlux::testing::Field;
using marlux::testing::IdentifyImage;
using marlux::testing::isBare;
using marlux::testing::propertyOf;
using marlux::testing::valueOf;
using qvk::core::xml::XmlObject;
namespace identify = qvk::features::identify;
namespace nvme = qvk::features::identify::nvme;

// Namespace ID n of a namespace ID list.
Field namespaceId(std::uint32_t n)
{
    // Each ID is 4 bytes at offset 4n, so n = 1023 lands at bytes 4092-4095, the last slot of a
    // 4096-byte list.
    return {4 * n, 4};
}
// Bytes 0-1 of a controller list, then identifier k from 1 on.
Field controllerWord(std::uint32_t k)
{
    // Word k sits at offset 2k. Word 0 is the entry count, and k = 2047 reaches bytes 4094-4095.
    return {2 * k, 2};
}
// Byte offset of UUID list entry n.
std::uint32_t uuidEntry(std::uint32_t n)
{
    // A 32-byte header comes first, so entry n starts at 32 + 32n. Entry 126 starts at 4064 and
    // ends at byte 4095, which makes 127 the most entries that fit.
    return 32 + 32 * n;
}

// The values are collected in property order and duplicates are kept, so a test can check both the
// order and the number of repeated names such as "Controller ID".
std::vector<std::string> propertyValues(const XmlObject& object, const std::string& name)
{
    std::vector<std::string> values;
    for (const auto& property : object.properties) {
        if (property->getAttribute("name") == name) {
            values.push_back(property->getAttribute("value"));
        }
    }
    return values;
}

TEST(NvmeListDecoders, NamespaceIdsRunToTheFirstZeroOrTheEndOfTheList)
{
    IdentifyImage list(4096);
    // The third ID (n = 2) is left zero, so the list ends after 1 and 2; the 5 in slot 3 is never
    // reached.
    list.set(namespaceId(0), 1).set(namespaceId(1), 2).set(namespaceId(3), 5);
    EXPECT_EQ(identify::parseNamespaceIdList(list.payload()), (std::vector<std::uint32_t>{1, 2}));
    const auto root = nvme::decodeNamespaceIdList(list.payload());
    EXPECT_EQ(propertyValues(*root, "Namespace ID"), (std::vector<std::string>{"1", "2"}));
    // The namespace ID list root has no attributes, and its properties have empty descriptions,
    // unlike the named Identify roots.
    EXPECT_TRUE(root->getAttributes().empty());
    EXPECT_EQ(root->properties.front()->getAttribute("description"), "");

    IdentifyImage full(4096);
    // All 1024 slots hold nonzero IDs, so no zero ends the list early and the walk stops at the
    // end of the data.
    for (std::uint32_t n = 0; n < 1024; ++n) {
        full.set(namespaceId(n), 0xFFFFFFFF - n);
    }
    const std::vector<std::uint32_t> ids = identify::parseNamespaceIdList(full.payload());
    ASSERT_EQ(ids.size(), 1024u);
    EXPECT_EQ(ids.back(), 0xFFFFFFFF - 1023);
    EXPECT_EQ(nvme::decodeNamespaceIdList(full.payload())->properties.size(), 1024u);

    // A 4095-byte list gives an empty parse result and a bare decoded root.
    EXPECT_TRUE(identify::parseNamespaceIdList(list.payload(4095)).empty());
    EXPECT_TRUE(isBare(*nvme::decodeNamespaceIdList(list.payload(4095))));
}

TEST(NvmeListDecoders, ControllerListShowsTheFirstIdentifierThenRunsToAZero)
{
    struct Case {
        std::vector<std::uint16_t> words; // bytes 0-1, then the identifiers
        std::vector<std::string> shown;
    };
    // Traced cases: a count of 0 shows no IDs even though 3 and 4 follow. In {1,0,7}, the first
    // identifier is shown even though it is zero, then 7, and the walk stops at the zero word 3.
    // In {1,5,6,0,8}, the walk stops at the zero, so 8 is never shown. A count of 1 does not limit
    // the output to one ID.
    const std::vector<Case> cases = {
        {{0, 3, 4}, {}},
        {{1, 0, 7}, {"0", "7"}},
        {{1, 5, 6, 0, 8}, {"5", "6"}},
        {{2, 5}, {"5"}},
    };
    for (const Case& c : cases) {
        IdentifyImage image(4096);
        for (std::uint32_t k = 0; k < c.words.size(); ++k) {
            image.set(controllerWord(k), c.words[k]);
        }
        const auto root = nvme::decodeControllerList(image.payload());
        EXPECT_EQ(propertyValues(*root, "Number of Controller Entries"),
                  std::vector<std::string>{std::to_string(c.words[0])});
        EXPECT_EQ(propertyValues(*root, "Controller ID"), c.shown);
    }
    IdentifyImage full(4096);
    // Identifiers 1 to 2047 fill words 1 to 2047 (bytes 2-4095) without a zero, so all 2047 are
    // shown.
    full.set(controllerWord(0), 2047);
    for (std::uint32_t k = 1; k <= 2047; ++k) {
        full.set(controllerWord(k), static_cast<std::uint16_t>(k));
    }
    EXPECT_EQ(propertyValues(*nvme::decodeControllerList(full.payload()), "Controller ID").size(), 2047u);
    EXPECT_TRUE(isBare(*nvme::decodeControllerList(full.payload(4095))));
}

TEST(NvmeListDecoders, UuidListEndsAtTheFirstEntryWithNeitherAssociationNorUuid)
{
    IdentifyImage image(4096);
    image.set({uuidEntry(0), 1}, 0x01);
    // Entry 1 has byte 0 = 0xFC, whose low bits are clear, so its association is 0. It also has a
    // nonzero UUID, so it does not end the list. Entry 2 is all zero and ends it, so entry 3 is
    // never reached.
    image.set({uuidEntry(1) + 16, 8}, 0x0123456789ABCDEF).set({uuidEntry(1), 1}, 0xFC);
    image.set({uuidEntry(3), 1}, 0x02);
    marlux::testing::LogCapture log;
    const auto root = nvme::UUIDList::toXmlObject(image.payload());
    EXPECT_EQ(root->getAttribute("name"), "Universally Unique Identifier (UUID) List");
    EXPECT_EQ(root->getAttribute("key"), "Universally Unique Identifier (UUID) List");
    // The entry objects are numbered from 1 while the offsets are counted from entry 0.
    EXPECT_EQ(childNames(*root), (std::vector<std::string>{"Byte 0-31", "UUID List Entry 1", "UUID List Entry 2"}));
    EXPECT_EQ(valueOf(*root, "Byte 0-31"), "0x0");
    EXPECT_EQ(propertyOf(*root, "UUID List Entry 1", "Byte 0"), "1");
    EXPECT_EQ(propertyOf(*root, "UUID List Entry 1", "Byte 16-31"), std::string(32, '0'));
    // Association 0 with a UUID is shown; reserved bits of byte 0 are not the association.
    EXPECT_EQ(propertyOf(*root, "UUID List Entry 2", "Byte 0"), "0");
    EXPECT_EQ(propertyOf(*root, "UUID List Entry 2", "Byte 1-15"), "0x0");
    // The UUID prints in byte order. set stored 0x0123456789ABCDEF low byte first, so EF leads and
    // the 8 untouched bytes follow as 16 zeros.
    EXPECT_EQ(propertyOf(*root, "UUID List Entry 2", "Byte 16-31"), "EFCDAB8967452301" + std::string(16, '0'));
    EXPECT_EQ(log.withMessage("Total number of uuid fields : 2").size(), 1u);

    IdentifyImage headerOnly(4096);
    // Byte 31 comes out as the last two digits of the 64-digit header value. With entry 0 all
    // zero, the header is the only object.
    headerOnly.set({31, 1}, 0x80);
    const auto header = nvme::UUIDList::toXmlObject(headerOnly.payload());
    EXPECT_EQ(valueOf(*header, "Byte 0-31"), "0x" + std::string(62, '0') + "80");
    EXPECT_EQ(header->objects.size(), 1u);

    IdentifyImage everyEntry(4096);
    // Every entry that fits gets association 3, which gives the header plus 127 entries; a 128th
    // entry would start at byte 4096.
    for (std::uint32_t n = 0; n < 127; ++n) {
        everyEntry.set({uuidEntry(n), 1}, 3);
    }
    EXPECT_EQ(nvme::UUIDList::toXmlObject(everyEntry.payload())->objects.size(), 128u);
    EXPECT_TRUE(isBare(*nvme::UUIDList::toXmlObject(everyEntry.payload(4095))));
}

// A namespace identification descriptor: type, length and identifier.
void addDescriptor(IdentifyImage& image, std::uint32_t& offset, std::uint8_t type,
                   const std::vector<std::uint8_t>& identifier)
{
    // The type goes at the offset, the length at offset + 1 and the identifier at offset + 4,
    // leaving bytes 2-3 untouched. The offset then advances past the descriptor, so an 8-byte
    // EUI64 at 0 puts the next descriptor at 12.
    image.set({offset, 1}, type).set({offset + 1, 1}, identifier.size());
    image.bytes(offset + 4, identifier);
    offset += 4 + static_cast<std::uint32_t>(identifier.size());
}

// The byte values wrap through the cast, so counting(0xC0, 16) runs up to 0xCF and a start near
// 255 would restart at 0.
std::vector<std::uint8_t> counting(std::uint8_t first, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(first + index);
    }
    return bytes;
}

TEST(NvmeStructureDecoders, RenderAsTheGoldenFileHoldsThem)
{
    marlux::testing::GoldenXml golden("nvme_identify_structures.xml");

    IdentifyImage descriptors(4096);
    std::uint32_t offset = 0;
    // The three descriptors land at offsets 0, 12 and 32, and the zero length at offset 52 ends
    // the walk.
    addDescriptor(descriptors, offset, 1, counting(0x11, 8));
    addDescriptor(descriptors, offset, 2, counting(0x21, 16));
    addDescriptor(descriptors, offset, 3, counting(0xA1, 16));
    golden.add("namespace identification descriptors: EUI64, NGUID, UUID",
               *nvme::decodeNamespaceIdentificationDescriptors(descriptors.payload()));

    IdentifyImage primary(4096);
    primary.numbered({0, 80});
    golden.add("primary controller capabilities", *nvme::decodePrimaryControllerCapabilities(primary.payload()));

    IdentifyImage secondary(4096);
    // The numbered image gets byte 0 overwritten with 2, which makes two secondary controller
    // entries.
    secondary.numbered({0, 96}).set({0, 1}, 2);
    golden.add("secondary controller list of two", *nvme::decodeSecondaryControllerList(secondary.payload()));

    IdentifyImage uuids(4096);
    // The UUID entry 0 gets association 1 and a counting UUID so that it is not taken as the end
    // of the list.
    uuids.numbered({0, 32}).set({uuidEntry(0), 1}, 1).bytes(uuidEntry(0) + 16, counting(0xC0, 16));
    golden.add("UUID list of one", *nvme::UUIDList::toXmlObject(uuids.payload()));
    EXPECT_TRUE(golden.matches());
}

TEST(NvmeStructureDecoders, DescriptorWalkStopsAtAZeroLengthOrAtTheEndOfTheData)
{
    IdentifyImage one(4096);
    std::uint32_t offset = 0;
    addDescriptor(one, offset, 1, counting(1, 8));
    auto root = nvme::decodeNamespaceIdentificationDescriptors(one.payload());
    EXPECT_EQ(root->getAttribute("name"), "Namespace Identification Descriptors");
    // A single descriptor is followed by zero bytes at offset 12, whose length of 0 stops the
    // walk. Descriptor names count from 0.
    ASSERT_EQ(childNames(*root), std::vector<std::string>{"Namespace Identification Descriptor 0"});
    const auto& group = *child(*root, "Namespace Identification Descriptor 0");
    EXPECT_EQ(valueOf(group, "Byte 0"), "1");
    EXPECT_EQ(propertyValues(*child(group, "Byte 0"), "Bit 1"), std::vector<std::string>{"00"});
    // The length renders as two-digit hex, so 8 shows as "08" and 16 below as "10". The identifier
    // prints in byte order.
    EXPECT_EQ(valueOf(group, "Byte 1"), "08");
    EXPECT_EQ(valueOf(group, "Byte 4-11"), "0102030405060708");

    // The flags are bits of the type byte: a UUID (type 3) sets "Bit 1".
    IdentifyImage uuid(4096);
    offset = 0;
    addDescriptor(uuid, offset, 3, counting(1, 16));
    root = nvme::decodeNamespaceIdentificationDescriptors(uuid.payload());
    const auto& uuidGroup = *child(*root, "Namespace Identification Descriptor 0");
    EXPECT_EQ(propertyOf(uuidGroup, "Byte 0", "Bit 1"), "01");
    EXPECT_EQ(propertyOf(uuidGroup, "Byte 0", "Bit 2"), "00");
    EXPECT_EQ(propertyOf(uuidGroup, "Byte 0", "Bit 3"), "00");
    EXPECT_EQ(valueOf(uuidGroup, "Byte 1"), "10");
    // A 16-byte identifier spans bytes 4 to 4 + 16 - 1 = 19.
    EXPECT_NE(child(uuidGroup, "Byte 4-19"), nullptr);

    // Short data keeps the title; a first descriptor of length 0 ends the list at once.
    root = nvme::decodeNamespaceIdentificationDescriptors(IdentifyImage(4096).payload(4095));
    EXPECT_EQ(root->getAttribute("key"), "Namespace Identification Descriptors");
    EXPECT_TRUE(root->objects.empty());
    EXPECT_TRUE(nvme::decodeNamespaceIdentificationDescriptors(IdentifyImage(4096).payload())->objects.empty());

    // Descriptors of 255 bytes fill the data; the last one would end past byte 4095.
    IdentifyImage filled(4096);
    offset = 0;
    // Each descriptor takes 4 + 255 = 259 bytes. Headers are written at 0, 259, ..., 3885, which
    // is 16 of them. The sixteenth, at 3885, would end at byte 4143, so only descriptors 0 to 14
    // are decoded.
    while (offset + 4 <= 4096) {
        filled.set({offset, 1}, 2).set({offset + 1, 1}, 255);
        offset += 259;
    }
    root = nvme::decodeNamespaceIdentificationDescriptors(filled.payload());
    EXPECT_EQ(root->objects.size(), 15u);
    EXPECT_EQ(root->objects.back()->getAttribute("name"), "Namespace Identification Descriptor 14");
}

TEST(NvmeStructureDecoders, ControllerCapabilitiesAndSecondaryEntries)
{
    // Byte 4 = 3 sets both bit 0 and bit 1, and the byte's value renders as decimal "3".
    auto primary = nvme::decodePrimaryControllerCapabilities(IdentifyImage(4096).set({4, 1}, 0x03).payload());
    EXPECT_EQ(primary->getAttribute("name"), "Primary Controller Capabilities");
    EXPECT_EQ(valueOf(*primary, "Byte 4"), "3");
    EXPECT_EQ(propertyOf(*primary, "Byte 4", "Bit 1"), "1");
    EXPECT_EQ(propertyOf(*primary, "Byte 4", "Bit 0"), "1");
    EXPECT_EQ(valueOf(*primary, "Byte 0-1"), "0");
    EXPECT_EQ(primary->objects.size(), 18u);
    EXPECT_TRUE(isBare(*nvme::decodePrimaryControllerCapabilities(IdentifyImage(4096).payload(4095))));

    struct Case {
        std::uint8_t number;
        std::size_t entries;
    };
    // Byte 0 is the entry count and byte 36 is byte 4 of entry 0. Entries start at 32 + 32k, so at
    // most 127 fit: 255 is capped to 127, and the last entry is bytes 4064-4095. The 2 extra
    // objects precede the entries.
    for (const Case& c : std::vector<Case>{{0, 0}, {2, 2}, {127, 127}, {255, 127}}) {
        IdentifyImage image(4096);
        image.set({0, 1}, c.number).set({32 + 4, 1}, 1);
        const auto root = nvme::decodeSecondaryControllerList(image.payload());
        ASSERT_EQ(root->objects.size(), 2 + c.entries) << int(c.number);
        // Byte 0 is shown through toHex with width 0, so the expected text follows the count
        // itself.
        EXPECT_EQ(valueOf(*root, "Byte 0"), qvk::core::strings::toHex(c.number, 0));
        if (c.entries >= 2) {
            EXPECT_EQ(child(*root, "Byte 32-63")->getAttribute("description"), "SC Entry 0");
            EXPECT_EQ(child(*root, "Byte 64-95")->getAttribute("description"), "SC Entry 1");
            EXPECT_EQ(propertyOf(*child(*root, "Byte 32-63"), "Byte 4", "Bit 0"), "1");
            EXPECT_EQ(valueOf(*child(*root, "Byte 32-63"), "Byte 4"), "1");
        }
        if (c.entries == 127) {
            EXPECT_EQ(root->objects.back()->getAttribute("name"), "Byte 4064-4095");
        }
    }
    EXPECT_TRUE(isBare(*nvme::decodeSecondaryControllerList(IdentifyImage(4096).payload(4095))));
}

} // namespace
