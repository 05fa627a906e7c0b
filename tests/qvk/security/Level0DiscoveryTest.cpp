// Level 0 discovery: the method-type rules, the descriptor walk and its bounds, and the
// communication properties that size every ComPacket.
#include <cstdint>
#include <vector>

#include "qvk/security/Level0Discovery.h"
#include "qvk/security/Properties.h"
#include "qvk/security/Token.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace qvk::security;
using Bytes = std::vector<uint8_t>;

// A descriptor as these tests write it: a feature code and its body, to which level0 adds the
// 4-byte header.
struct Descriptor {
    uint16_t code;
    Bytes data; // after the 4-byte header
};

// A Level 0 response: the 48-byte header, the descriptors, zero padding to size.
Bytes level0(const std::vector<Descriptor>& descriptors, uint32_t size = 512)
{
    // The header starts as 48 zero bytes; only its first four, the length field, are filled in
    // below, once the descriptors are in place.
    Bytes bytes(48, 0);
    for (const Descriptor& descriptor : descriptors) {
        bytes.push_back(static_cast<uint8_t>(descriptor.code >> 8));
        bytes.push_back(static_cast<uint8_t>(descriptor.code));
        // Every descriptor built here has 0x10 as its third header byte; the fourth is the body
        // length, which the walk uses to step to the next descriptor.
        bytes.push_back(0x10);
        bytes.push_back(static_cast<uint8_t>(descriptor.data.size()));
        bytes.insert(bytes.end(), descriptor.data.begin(), descriptor.data.end());
    }
    // The length field counts the bytes after itself and is written before the padding, so padding
    // is not part of the data: one 16-byte SSC gives 48 + 16 - 4 = 60.
    wire::storeBe32(bytes.data(), static_cast<uint32_t>(bytes.size() - 4));
    // Zero padding up to size, so the walk has to stop at the header's length and not at the
    // buffer's end.
    bytes.resize(size, 0);
    return bytes;
}

// An SSC descriptor whose base ComID tells which one was chosen.
Descriptor ssc(uint16_t code, uint16_t baseComId)
{
    // The base ComID fills the first two body bytes, big-endian; the body is 12 bytes, so each SSC
    // takes 16 bytes in all.
    return {code,
            {static_cast<uint8_t>(baseComId >> 8), static_cast<uint8_t>(baseComId), 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}};
}

uint16_t chosenComId(const Level0Discovery& discovery)
{
    // The stored first SSC keeps its 4-byte header, so the base ComID sits at offsets 4 and 5; 0
    // stands for no SSC stored.
    return discovery.firstSSCDescriptor.size() >= 6 ? wire::loadBe16(discovery.firstSSCDescriptor.data() + 4) : 0;
}

TEST(Level0DiscoveryTest, MethodTypesAndTheFirstSscFollowTheDescriptorOrder)
{
    // Each row gives the descriptors in order, the method types expected in order, and the base
    // ComID of the SSC expected to be chosen; the first two rows give one type 2 and the 0x0203
    // descriptor whichever of the pair comes first.
    const struct {
        std::vector<Descriptor> descriptors;
        std::vector<int32_t> types;
        uint16_t chosen;
    } cases[] = {
        {{ssc(0x0200, 1), ssc(0x0203, 2)}, {2}, 2},
        {{ssc(0x0203, 2), ssc(0x0200, 1)}, {2}, 2},
        {{ssc(0x0100, 4), ssc(0x0203, 2)}, {4, 2}, 4},
        {{ssc(0x0200, 1), ssc(0x0302, 3)}, {1, 2}, 1},
        {{ssc(0x0303, 3), ssc(0x0100, 4)}, {2, 4}, 3},
        // Only the first type 1 is raised to 2.
        {{ssc(0x0200, 1), ssc(0x0200, 5), ssc(0x0203, 2)}, {2, 1}, 2},
        // The maker's descriptor calls for its methods but is no SSC.
        {{{0xCAFE, {1, 2, 3, 4}}, ssc(0x0203, 2)}, {3, 2}, 2},
        // Other features are stored but call for nothing.
        {{{0x0001, Bytes(12, 0)}, {0x0002, Bytes(12, 0)}, ssc(0x0203, 2)}, {2}, 2},
    };
    for (const auto& entry : cases) {
        const Bytes bytes = level0(entry.descriptors);
        // The object and the call both get 512 here, so only the header's length bounds the walk.
        Level0Discovery discovery(512);
        EXPECT_TRUE(discovery.Initialize(bytes.data(), 512));
        EXPECT_EQ(discovery.GetMethodTypes(), entry.types);
        EXPECT_EQ(chosenComId(discovery), entry.chosen);
    }
}

TEST(Level0DiscoveryTest, WithoutAnSscInitializeFailsButKeepsWhatItFound)
{
    marlux::testing::LogCapture log;
    const Bytes onlyVendor = level0({{0xCAFE, {1, 2, 3, 4}}});
    Level0Discovery discovery(512);
    // Initialize reports failure, yet the vendor descriptor's type 3 and the descriptor itself are
    // kept, and the missing SSC is logged exactly once.
    EXPECT_FALSE(discovery.Initialize(onlyVendor.data(), 512));
    EXPECT_EQ(discovery.GetMethodTypes(), std::vector<int32_t>{3});
    EXPECT_EQ(discovery.descriptors.count(0xCAFE), 1u);
    EXPECT_EQ(log.withMessage("No SSC Found in Level 0 Discovery").size(), 1u);

    const Bytes none = level0({});
    Level0Discovery empty(512);
    EXPECT_FALSE(empty.Initialize(none.data(), 512));
    EXPECT_TRUE(empty.descriptors.empty());
    // With nothing stored, the Block SID lookup yields null rather than an empty payload.
    EXPECT_EQ(empty.GetBlockSIDFeature(), nullptr);
}

TEST(Level0DiscoveryTest, DescriptorsAreFollowedByTheirLengthsAndALaterOneReplacesAnEarlier)
{
    // The first 0x0402 has a 3-byte body and the second a 5-byte body; the 0x0002 between them has
    // to be skipped by its own length for the second 0x0402 and the SSC to be found.
    const Bytes bytes = level0(
        {{0x0402, {0x01, 0x00, 0x00}}, {0x0002, {0x0B}}, {0x0402, {0x00, 0x07, 0x00, 0x00, 0x00}}, ssc(0x0203, 7)});
    Level0Discovery discovery(512);
    ASSERT_TRUE(discovery.Initialize(bytes.data(), 512));
    const qvk::core::Payload* blockSid = discovery.GetBlockSIDFeature();
    ASSERT_NE(blockSid, nullptr);
    // A stored payload keeps its 4-byte header: 4 + 5 = 9 bytes, and byte 5 is 0x07, the second
    // body byte of the later descriptor.
    EXPECT_EQ(blockSid->size(), 9u);
    EXPECT_EQ(blockSid->data()[5], 0x07);
    EXPECT_EQ(discovery.GetDescriptor(0x0002)->size(), 5u);
    EXPECT_EQ(chosenComId(discovery), 7);
}

TEST(Level0DiscoveryTest, TheWalkStopsAtTheEndOfTheData)
{
    marlux::testing::LogCapture log;
    // The header's length ends the data before an SSC that the buffer still holds.
    Bytes bytes = level0({ssc(0x0200, 1), ssc(0x0203, 2)});
    // 60 ends the data at byte 64, just after the first SSC (48 + 16); the second SSC at 64 is in
    // the buffer but outside the data, so only type 1 is found and Initialize still succeeds.
    wire::storeBe32(bytes.data(), 48 + 16 - 4);
    Level0Discovery discovery(512);
    EXPECT_TRUE(discovery.Initialize(bytes.data(), 512));
    EXPECT_EQ(discovery.GetMethodTypes(), std::vector<int32_t>{1});

    // A descriptor whose length reaches past the end is not stored.
    Bytes overlong = level0({ssc(0x0203, 2)});
    wire::storeBe32(overlong.data(), 0xFFFFFFFF);
    // The descriptor at offset 48 now claims 255 body bytes and would end at 48 + 4 + 255 = 307,
    // past the 300 bytes the object was built with, though the header's length and the 512 passed
    // to Initialize allow more.
    overlong[48 + 3] = 0xFF;
    Level0Discovery cut(300);
    EXPECT_FALSE(cut.Initialize(overlong.data(), 512));
    EXPECT_TRUE(cut.descriptors.empty());
    EXPECT_FALSE(log.withMessage("Level 0 descriptor 0x0203 at offset 48 runs past the end of the discovery data "
                                 "(300 bytes)")
                     .empty());

    // Data too short to hold a descriptor: nothing is read past them.
    for (const uint32_t size : {0u, 4u, 48u, 51u}) {
        // None of these sizes reaches 52 bytes, the header plus one descriptor header, so no
        // descriptor can be read and Initialize fails.
        Level0Discovery tiny(size);
        const Bytes source = level0({ssc(0x0203, 2)});
        EXPECT_FALSE(tiny.Initialize(source.data(), size));
    }
}

TEST(PropertiesTest, TheMaxComPacketSizeIsTheSmallerOfHostAndTperOnceInForce)
{
    marlux::testing::LogCapture log;
    Properties properties;
    // Before SetDefaults the getter falls back to 65536.
    EXPECT_EQ(properties.GetMaxComPacketSize(), 65536u);
    properties.SetDefaults();
    EXPECT_EQ(properties.GetMaxComPacketSize(), 2048u);
    EXPECT_EQ(properties.hostProperties.size(), 11u);
    // SetDefaults fills both maps, the host map with 11 entries, and leaves the fallback message
    // unlogged.
    EXPECT_EQ(properties.tperProperties.at("MaxIndTokenSize"), 1992u);
    EXPECT_TRUE(log.withMessage("Size was 0, setting to a default size.").empty());

    properties.hostProperties["MaxComPacketSize"] = 4096;
    // The smaller value wins: host 4096 against the TPer's 2048 gives 2048, and host 1024 gives
    // 1024.
    EXPECT_EQ(properties.GetMaxComPacketSize(), 2048u);
    properties.hostProperties["MaxComPacketSize"] = 1024;
    EXPECT_EQ(properties.GetMaxComPacketSize(), 1024u);
    properties.tperProperties.erase("MaxComPacketSize");
    // With the TPer's entry gone its size reads as 0, so the getter logs the fallback once and
    // returns 65536 instead of the host's 1024.
    EXPECT_EQ(properties.GetMaxComPacketSize(), 65536u);
    EXPECT_EQ(log.withMessage("Size was 0, setting to a default size.").size(), 1u);
}

} // namespace
