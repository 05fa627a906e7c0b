/*
 * Tests for PropertyMap, a store of Property values under string keys. Lookup by key ignores
 * letter case, but add and operator[] keep each entry under its exact key, so two entries whose
 * keys differ only in case can exist side by side. Typed getters decode the stored bytes
 * little-endian and fall back to fixed defaults when a key is absent or its bytes run short.
 * Setters store a copy of a definition carrying the new value, and merge carries entries from one
 * map into another. The helpers raw and bytesAt let a test write any byte pattern and read a value
 * back as a byte vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "qvk/core/Properties.h"
#include "qvk/core/PropertyMap.h"

namespace qvk::core {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a "bytepointer" property whose key and display name are both key, then copies the bytes
// in, so any getter can be fed any byte pattern whatever type it decodes.
Property raw(const std::string& key, const Bytes& bytes)
{
    return Property(Property(key, key, "bytepointer"), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Gives an empty vector when there is no data pointer, whether the key is absent or its value has
// no bytes; otherwise it gives exactly getSize bytes from the map's buffer.
Bytes bytesAt(const PropertyMap& map, const std::string& key)
{
    const uint8_t* data = map.getBytes(key);
    return data == nullptr ? Bytes() : Bytes(data, data + map.getSize(key));
}

TEST(PropertyMap, LookupIgnoresCaseStoringDoesNot)
{
    PropertyMap map;
    map.setString(properties::SerialNumber(), "S1");
    EXPECT_TRUE(map.contains("serialnumber"));
    EXPECT_TRUE(map.contains("SERIALNUMBER"));
    EXPECT_TRUE(map.contains(properties::SerialNumber()));
    EXPECT_EQ(map.getString("sErIaLnUmBeR"), "S1");
    // Matching covers the whole key, so a prefix of a stored key is not found.
    EXPECT_FALSE(map.contains("SerialNumbe"));

    // add puts in a second entry whose key differs only in case, and the size becomes 2: add does
    // not replace an entry that matches without regard to case.
    map.add(Property(Property("serialnumber", "x", "string"), "S2"));
    EXPECT_EQ(map.size(), 2u);
    // With two case variants present, setString updates an existing entry rather than adding a
    // third.
    map.setString(properties::SerialNumber(), "S3");
    EXPECT_EQ(map.size(), 2u);

    // Each remove call takes out one matching entry: the first call brings the size from 2 to 1,
    // the second empties the map, and removing an absent key changes nothing.
    map.remove("SERIALNUMBER");
    EXPECT_EQ(map.size(), 1u);
    map.remove("SERIALNUMBER");
    EXPECT_TRUE(map.empty());
    map.remove("absent");
    EXPECT_TRUE(map.empty());
}

TEST(PropertyMap, IndexOperatorUsesTheExactKey)
{
    PropertyMap map;
    map.setUint32(properties::SectorSize(), 512);
    // operator[] matches only the exact key, so "sectorsize" does not reach the entry stored
    // through the definition; it inserts a new, empty entry and the size becomes 2.
    Property& inserted = map["sectorsize"];
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(inserted.getSize(), 0u);
    // The exact key "SectorSize" finds the existing entry, so the assignment replaces it in place
    // and the size stays 2.
    map["SectorSize"] = Property(properties::SectorSize(), uint32_t{4096});
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map["SectorSize"].getUint32(), 4096u);
    // The lowercase entry inserted earlier is left untouched by the assignment to its case
    // variant.
    EXPECT_EQ(map["sectorsize"].getSize(), 0u);

    // An entry made by the operator keeps its key when it travels on.
    map["Added"].setString("x");
    // other starts empty, so every entry it holds after the merge came from map.
    PropertyMap other;
    other.merge(map);
    EXPECT_EQ(other.getPropertyOrDefault(Property("Added", "", "string")).getKey(), "Added");
    EXPECT_EQ(other.getString("Added"), "x");
}

// One row of the getter table: the bytes, whether to add them at all, and what each typed getter
// must return for them.
struct Read {
    Bytes value;
    bool present;
    std::string text;
    bool flag;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    int32_t i32;
    uint64_t u64;
};

TEST(PropertyMap, TypedGettersReadTheBytesWithFixedDefaults)
{
    // Getters read little-endian from the bytes present, up to their own width: {1,2,3,4} gives
    // 0x0201 as uint16 and 0x04030201 as uint32, and nine bytes give a uint64 from the first
    // eight. Short values are not sign-extended, so {0x80} reads as 128 and {0xFF,0xFF} as 65535
    // for int32. With no bytes, getInt32 gives -1 and every other getter gives zero, false or "".
    // getString stops at the first zero byte or one byte before the end, and getBool is true only
    // when the first byte is 1.
    const Read cases[] = {
        {{}, false, "", false, 0, 0, 0, -1, 0},
        {{}, true, "", false, 0, 0, 0, -1, 0},
        {{0}, true, "", false, 0, 0, 0, 0, 0},
        {{1}, true, "", true, 1, 1, 1, 1, 1},
        {{2}, true, "", false, 2, 2, 2, 2, 2},
        {{0xFF}, true, "", false, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {{0x80}, true, "", false, 0x80, 128, 128, 128, 128},
        {{0xFF, 0xFF}, true, "\xFF", false, 0xFF, 0xFFFF, 0xFFFF, 65535, 0xFFFF},
        {{1, 2, 3, 4}, true, "\x01\x02\x03", true, 1, 0x0201, 0x04030201, 0x04030201, 0x04030201},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9},
         true,
         "\x01\x02\x03\x04\x05\x06\x07\x08",
         true,
         1,
         0x0201,
         0x04030201,
         0x04030201,
         0x0807060504030201ULL},
        {{'a', 'b', 0}, true, "ab", false, 'a', 0x6261, 0x6261, 0x6261, 0x6261},
    };
    for (const Read& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        PropertyMap map;
        if (c.present) {
            // The value is added under "Key" and every read uses "key", so each row also tests
            // lookup that ignores case.
            map.add(raw("Key", c.value));
        }
        EXPECT_EQ(map.getString("key"), c.text);
        EXPECT_EQ(map.getBool("key"), c.flag);
        EXPECT_EQ(map.getUint8("key"), c.u8);
        EXPECT_EQ(map.getUint16("key"), c.u16);
        EXPECT_EQ(map.getUint32("key"), c.u32);
        EXPECT_EQ(map.getInt32("key"), c.i32);
        EXPECT_EQ(map.getUint64("key"), c.u64);
        EXPECT_EQ(map.getSize("key"), c.present ? c.value.size() : 0u);
        // getBytes gives null exactly when there are no bytes, both for an absent key and for a
        // present key with an empty value.
        EXPECT_EQ(map.getBytes("key") == nullptr, c.value.empty());
    }
}

TEST(PropertyMap, SettersStoreACopyOfTheDefinition)
{
    PropertyMap map;
    const Property definition = properties::Temperature_2();
    // -1 is written as four 0xFF bytes into the map's copy of the definition, and that copy keeps
    // the definition's description and type.
    map.setInt32(definition, -1);
    EXPECT_EQ(bytesAt(map, "Temperature"), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(map.getInt32(definition), -1);
    const Property stored = map.getPropertyOrDefault(definition);
    EXPECT_EQ(stored.getDescription(), "Celsius");
    EXPECT_EQ(stored.getType(), "sint32");
    // toString formats the bytes by the stored type "sint32", so the four 0xFF bytes render as -1
    // and not as 4294967295.
    EXPECT_EQ(stored.toString(), "-1");
    // The setter wrote into the map's copy, so the caller's definition still holds no bytes.
    EXPECT_EQ(definition.getSize(), 0u);

    map.setBool(properties::Vorax(), true);
    // An empty string still stores its terminating zero, which is one byte, and reads back as "".
    map.setString(properties::ModelNumber(), "");
    map.setUint8(properties::FirmwareSlot(), 3);
    map.setUint16(properties::PortIdentifier(), 0x0102);
    map.setUint32(properties::SectorSize(), 0x01020304);
    // setUlong writes four bytes, so 7 becomes {7,0,0,0}.
    map.setUlong(properties::LSIControllerId(), 7);
    map.setUint64(properties::MaximumLBA(), 0x0102030405060708ULL);
    // Sixteen little-endian bytes: 0x0A0B becomes 0x0B, 0x0A and fourteen zeros; in decimal that
    // is 10*256+11 = 2571.
    map.setUint128(properties::NGUID(), boost::multiprecision::uint128_t(0x0A0B));
    EXPECT_EQ(bytesAt(map, "Vorax"), (Bytes{1}));
    EXPECT_EQ(bytesAt(map, "ModelNumber"), (Bytes{0}));
    EXPECT_EQ(map.getString(properties::ModelNumber()), "");
    EXPECT_EQ(bytesAt(map, "FirmwareSlot"), (Bytes{3}));
    EXPECT_EQ(bytesAt(map, "PortIdentifier"), (Bytes{2, 1}));
    EXPECT_EQ(bytesAt(map, "SectorSize"), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(bytesAt(map, "LSIControllerId"), (Bytes{7, 0, 0, 0}));
    EXPECT_EQ(bytesAt(map, "MaximumLBA"), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(bytesAt(map, "NGUID"), (Bytes{0x0B, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(map.getPropertyOrDefault(properties::NGUID()).toString(), "2571");
}

TEST(PropertyMap, PropertyOrDefault)
{
    PropertyMap map;
    Property definition = properties::Firmware();
    // The definition carries its own value, and that value is returned as long as the map lacks
    // the key.
    definition.setString("default");
    EXPECT_EQ(map.getPropertyOrDefault(definition).getString(), "default");
    map.setString(properties::Firmware(), "1.0");
    // Once the map holds the key, the stored entry is returned instead of the definition's value.
    EXPECT_EQ(map.getPropertyOrDefault(definition).getString(), "1.0");
}

TEST(PropertyMap, ListsAndMerge)
{
    PropertyMap map;
    // The stored text is split on '~' and empty pieces are kept, so "a~~b" gives "a", "", "b".
    map.setString(properties::AdditionalModuleDirs(), "a~~b");
    EXPECT_EQ(map.getStringVector("AdditionalModuleDirs"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(map.getStringVector("absent").empty());
    // Each block starts with a four-byte little-endian length, so 1,0,0,0 followed by 0xAA is one
    // block of one byte.
    map.add(raw("FirmwareBinaryPayloads", {1, 0, 0, 0, 0xAA}));
    ASSERT_EQ(map.getPayloadList(properties::FirmwareBinaryPayloads()).size(), 1u);
    EXPECT_TRUE(map.getPayloadList("absent").empty());

    PropertyMap other;
    other.setString(properties::Firmware(), "2");
    other.setBool(properties::Vorax(), false);
    map.setBool(properties::Vorax(), true);
    // merge overwrites an entry with the same key (the boolean becomes false) and adds keys that
    // are missing (Firmware), leaving four entries.
    map.merge(other);
    // Merging a map into itself keeps the size at four: nothing is duplicated or dropped.
    map.merge(map);
    EXPECT_EQ(map.size(), 4u);
    EXPECT_FALSE(map.getBool("Vorax"));
    EXPECT_EQ(map.getString("Firmware"), "2");

    // A copy shares nothing that a setter could change in the original.
    PropertyMap copy = map;
    copy.setString(properties::Firmware(), "3");
    EXPECT_EQ(map.getString("Firmware"), "2");
}

} // namespace
} // namespace qvk::core
