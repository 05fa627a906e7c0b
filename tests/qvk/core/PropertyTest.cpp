/*
 * Tests for Property, a key, display name and type string together with a buffer of raw bytes that
 * the type string tells the code how to read. setValueFromString parses text according to the
 * type; when it refuses the text it returns code 40 and empties the bytes. toString renders the
 * bytes according to the type, and the typed setters write little-endian bytes without changing
 * the type. Copies share a buffer until a setter gives one of them a new buffer, values of 512
 * bytes or more are stored page-aligned, and payload lists hand out blocks that point into the
 * value's own bytes. Equality and ordering compare keys without regard to case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "qvk/core/Property.h"

namespace qvk::core {
namespace {

using Bytes = std::vector<uint8_t>;

// An absent data pointer reads as an empty vector; otherwise the result holds getSize bytes
// starting at getData.
Bytes bytesOf(const Property& property)
{
    const uint8_t* data = property.getData();
    return data == nullptr ? Bytes() : Bytes(data, data + property.getSize());
}

// Builds a property with key "Key" of the given type, then copies in the bytes whether or not they
// suit that type.
Property withBytes(const std::string& type, const Bytes& bytes)
{
    return Property(Property("Key", "Display", type), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// One parse case: the type and text, the expected status code, the resulting bytes and their
// toString.
struct FromText {
    const char* type;
    const char* text;
    int32_t code;
    Bytes bytes;
    const char* textForm;
};

TEST(Property, SetValueFromString)
{
    // Text made only of digits is read as decimal, text with hex letters as hexadecimal, and "0x"
    // marks hex explicitly: "FF" gives 255 and "1e3" gives 0x1E3 = 483, stored as E3 01. Unsigned
    // types refuse values wider than the type, a sign and a trailing blank, but sint16 keeps only
    // the low 16 bits: 70000 = 0x11170 becomes 0x1170 = 4464. uint128 takes decimal or "0x" hex
    // but refuses bare hex such as "FF".
    const FromText cases[] = {
        {"uint8", "255", 0, {0xFF}, "255"},
        {"uint8", "256", 40, {}, "0"},
        {"uint8", "FF", 0, {0xFF}, "255"},
        {"uint8", "-1", 40, {}, "0"},
        {"uint16", "65535", 0, {0xFF, 0xFF}, "65535"},
        {"uint16", "65536", 40, {}, "0"},
        {"uint32", "0x10", 0, {0x10, 0, 0, 0}, "16"},
        {"uint32", "4294967296", 40, {}, "0"},
        {"ulong", "4294967295", 0, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"uint32", "1e3", 0, {0xE3, 0x01, 0, 0}, "483"},
        {"uint32", "12 ", 40, {}, "0"},
        // The whole unsigned 64-bit range reads exactly; beyond it is refused.
        {"uint64", "18446744073709551615", 0, Bytes(8, 0xFF), "18446744073709551615"},
        {"uint64", "18446744073709551616", 40, {}, "0"},
        {"uint64", "0x10000000000000000", 40, {}, "0"},
        {"sint16", "70000", 0, {0x70, 0x11}, "4464"},
        {"sint16", "-5", 40, {}, "-1"},
        {"sint16", "FFFF", 0, {0xFF, 0xFF}, "-1"},
        {"sint32", "0xFFFFFFFE", 0, {0xFE, 0xFF, 0xFF, 0xFF}, "-2"},
        {"sint64", "10", 0, {10, 0, 0, 0, 0, 0, 0, 0}, "10"},
        {"boolean", "FALSE", 0, {0}, "False"},
        {"boolean", "0", 0, {0}, "False"},
        {"boolean", "1", 0, {1}, "True"},
        {"boolean", "tRuE", 0, {1}, "True"},
        {"boolean", "yes", 40, {}, "False"},
        {"string", "abc", 0, {'a', 'b', 'c', 0}, "abc"},
        {"string", "", 0, {0}, ""},
        {"bytepointer", "00", 40, {}, ""},
        {"list_uint64", "00", 40, {}, ""},
        {"vectorOfStrings", "a~b", 40, {}, ""},
        {"vectorOfPayloads", "1", 40, {}, ""},
        {"hexValue", "0x1", 40, {}, ""},
        {"sint8", "1", 40, {}, "-1"},
        {"unknown", "1", 40, {}, ""},
        {"uint128", "0x0102", 0, {0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "258"},
        {"uint128", "340282366920938463463374607431768211455", 0, Bytes(16, 0xFF),
         "340282366920938463463374607431768211455"},
        // Text the 128-bit reader cannot take is refused, not thrown.
        {"uint128", "FF", 40, {}, "0"},
        {"uint128", "340282366920938463463374607431768211456", 40, {}, "0"},
        {"uint128", "abc", 40, {}, "0"},
    };
    // After a refusal the value is empty, and toString of an empty value falls back by type: "0"
    // for unsigned types, "-1" for signed ones, "False" for boolean and "" for the rest. The
    // bytepointer, list, hexValue, sint8 and unknown types accept no text at all.
    for (const FromText& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " from '" + c.text + "'");
        // Start from a value, so that a refusal visibly empties it.
        Property property = withBytes(c.type, {7});
        const Status status = property.setValueFromString(c.text);
        EXPECT_EQ(status.code(), c.code);
        EXPECT_EQ(status.category(), 0);
        if (c.code == 40) {
            EXPECT_EQ(status.message(), "Invalid value type provided for the attribute.");
        }
        // Strings store their terminating zero, so "abc" takes four bytes and "" takes one.
        EXPECT_EQ(bytesOf(property), c.bytes);
        EXPECT_EQ(property.toString(), c.textForm);
    }
}

TEST(Property, DoubleFromText)
{
    // The standard reading: blanks and one sign first, decimal or "0x" hexadecimal
    // digits, anything after the number ignored.
    const struct {
        const char* text;
        double value;
    } good[] = {
        {"  2.5xyz", 2.5}, {"-2.5e1", -25.0}, {"+7", 7.0},  {"0x10", 16.0},
        {"-0x1p3", -8.0},  {"0x.8", 0.5},     {"0xg", 0.0}, {"\t1e2 ", 100.0},
    };
    for (const auto& c : good) {
        Property property("Key", "Display", "double");
        EXPECT_EQ(property.setValueFromString(c.text).code(), 0) << c.text;
        double value = 0;
        // The value is the eight bytes of a double in machine form, read back here by copying them
        // into a local double.
        ASSERT_EQ(property.getSize(), sizeof(value)) << c.text;
        std::memcpy(&value, property.getData(), sizeof(value));
        EXPECT_EQ(value, c.value) << c.text;
        // toString has no text form for "double", so it renders "" whatever the value is.
        EXPECT_EQ(property.toString(), "");
    }
    // Refused texts: no digits, empty text, a value that overflows a double ("1e999"), and a
    // second sign or a blank after the sign. Each refusal empties the value that setDouble set
    // just before.
    for (const char* bad : {"x", "", "1e999", "+-5", "--5", "- 5"}) {
        Property property("Key", "Display", "double");
        property.setDouble(1.0);
        EXPECT_EQ(property.setValueFromString(bad).code(), 40) << bad;
        EXPECT_EQ(property.getSize(), 0u);
    }
}

struct TextForm {
    const char* type;
    Bytes bytes;
    const char* text;
};

TEST(Property, TextFormReadsOnlyTheBytesThatExist)
{
    // toString reads only the bytes that exist, up to the type's width. "uint8" with four bytes
    // reads them all as a wider unsigned value, 0x00010001 = 65537, and ten 0xFF bytes stop at the
    // first eight. sint16 with the single byte 0xFF gives 255 without sign extension, while three
    // bytes use the first two, 0xFFFE = -2. hexValue skips leading zero bytes and prints the rest
    // as uppercase pairs after "0x", or "0x0" when every byte is zero. A string with no
    // terminating zero loses its last byte.
    const TextForm cases[] = {
        {"uint8", {0x01, 0x00, 0x01, 0x00}, "65537"},
        {"uint8", Bytes(10, 0xFF), "18446744073709551615"},
        {"uint32", {}, "0"},
        {"sint32", {}, "-1"},
        {"sint16", {0xFF}, "255"},
        {"sint16", {0xFE, 0xFF, 0x12}, "-2"},
        {"sint64", Bytes(8, 0xFF), "-1"},
        {"sint8", {0x80}, "-128"},
        {"sint8", {}, "-1"},
        {"boolean", {2}, "False"},
        {"boolean", {1, 5}, "True"},
        {"boolean", {}, "False"},
        {"bytepointer", {0x00, 0xAB, 0x1F}, "00AB1F"},
        {"list_uint64", {}, ""},
        {"hexValue", {0x00, 0x00, 0x1A, 0x2B}, "0x1A2B"},
        {"hexValue", {0x00, 0x00}, "0x0"},
        {"hexValue", {0x01, 0x00}, "0x0100"},
        {"hexValue", {}, ""},
        {"uint128", {0x01}, "1"},
        {"uint128", Bytes(20, 0xFF), "340282366920938463463374607431768211455"},
        {"uint128", {}, "0"},
        {"string", {'a', 'b', 0}, "ab"},
        {"string", {'a', 'b'}, "a"},
        {"string", {}, ""},
        {"vectorOfStrings", {'a', '~', '~', 'b', 0}, "a~~b"},
        {"vectorOfStrings", {0}, ""},
        {"vectorOfPayloads", {1, 0, 0, 0, 7}, ""},
        {"double", Bytes(8, 0), ""},
        {"other", {1}, ""},
    };
    for (const TextForm& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(withBytes(c.type, c.bytes).toString(), c.text);
    }
}

TEST(Property, SettersWriteLittleEndianWithoutTouchingTheType)
{
    Property property("Key", "Display", "uint8");
    property.setUint16(0x0102);
    EXPECT_EQ(bytesOf(property), (Bytes{0x02, 0x01}));
    property.setUint32(0x01020304);
    EXPECT_EQ(bytesOf(property), (Bytes{0x04, 0x03, 0x02, 0x01}));
    property.setUint64(0x0102030405060708ULL);
    EXPECT_EQ(bytesOf(property), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    property.setUint8(0xAB);
    EXPECT_EQ(bytesOf(property), (Bytes{0xAB}));
    property.setBool(true);
    EXPECT_EQ(bytesOf(property), (Bytes{1}));
    // 1 << 120 puts a 1 in the top byte, index 15, and 0x0203 fills bytes 0 and 1 as 3 and 2.
    property.setUint128(boost::multiprecision::uint128_t(1) << 120 | 0x0203);
    EXPECT_EQ(bytesOf(property), (Bytes{3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    // Setters replace only the bytes, each at its own width; the type stays "uint8" after values
    // of 2, 4, 8, 1 and 16 bytes have been written.
    EXPECT_EQ(property.getType(), "uint8");
}

TEST(Property, ConstructionFromADefinition)
{
    Property definition("Key", "Display", "string");
    definition.setDescription("Celsius");

    // The definition's key, names, type and description are copied and then the value is written;
    // a C string keeps its terminating zero.
    const Property text(definition, "xyz");
    EXPECT_EQ(bytesOf(text), (Bytes{'x', 'y', 'z', 0}));
    EXPECT_EQ(text.getDescription(), "Celsius");
    EXPECT_EQ(bytesOf(Property(definition, std::string("q"))), (Bytes{'q', 0}));
    EXPECT_EQ(bytesOf(Property(definition, true)), (Bytes{1}));
    EXPECT_EQ(bytesOf(Property(definition, uint32_t{0x0A0B})), (Bytes{0x0B, 0x0A, 0, 0}));
    EXPECT_EQ(bytesOf(Property(definition, uint16_t{0x0A0B})), (Bytes{0x0B, 0x0A}));
    const uint8_t raw[] = {9, 8, 7};
    EXPECT_EQ(bytesOf(Property(definition, raw, 3)), (Bytes{9, 8, 7}));
    // A length of zero gives a null data pointer rather than an empty buffer.
    EXPECT_EQ(Property(definition, raw, 0).getData(), nullptr);

    // A default Property has an empty key, type "bytepointer" and no bytes.
    const Property empty;
    EXPECT_EQ(empty.getKey(), "");
    EXPECT_EQ(empty.getType(), "bytepointer");
    EXPECT_EQ(empty.getSize(), 0u);
}

TEST(Property, CopiesShareUntilASetterGivesANewBuffer)
{
    const Property definition = withBytes("uint32", {1, 2, 3, 4});
    Property copy = definition;
    // A copy points at the same buffer as its source.
    EXPECT_EQ(copy.getData(), definition.getData());
    // setUint32 gives copy a buffer of its own, so definition still holds 1,2,3,4.
    copy.setUint32(99);
    EXPECT_EQ(bytesOf(definition), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(copy.getUint32(), 99u);
    // A refused parse empties copy's value and again leaves the bytes of definition as they were.
    EXPECT_EQ(copy.setValueFromString("not a number").code(), 40);
    EXPECT_EQ(bytesOf(definition), (Bytes{1, 2, 3, 4}));
    // Names are shared the same way: a description given to a copy is its own.
    copy.setDescription("changed");
    EXPECT_EQ(definition.getDescription(), "");
    EXPECT_EQ(copy.getKey(), definition.getKey());
}

// Short values take ordinary heap storage, long ones the page-aligned storage of device
// buffers; whatever the size and the setter, a value reads back as it was set.
TEST(Property, ValuesOfEverySizeReadBackAsSet)
{
    // Page-aligned here means the data address is a multiple of 4096.
    const auto isPageAligned = [](const Property& property) {
        return reinterpret_cast<std::uintptr_t>(property.getData()) % 4096 == 0;
    };
    // The sizes fall on both sides of the 512-byte point from which storage must be page-aligned,
    // and they include 4096 and a size wider than 16 bits.
    for (const uint32_t size : {1u, 2u, 19u, 255u, 510u, 511u, 512u, 513u, 4096u, 70000u}) {
        Bytes bytes(size);
        for (uint32_t i = 0; i < size; ++i) {
            // i*7+1, cut to one byte, varies along the buffer, so a shifted or shortened copy
            // shows up as a mismatch.
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        }
        const Property raw = withBytes("bytepointer", bytes);
        EXPECT_EQ(bytesOf(raw), bytes) << size;
        if (size >= 512) {
            EXPECT_TRUE(isPageAligned(raw)) << size;
        }

        // A text of size - 1 characters takes size bytes with its terminating zero.
        const std::string text(size - 1, 'x');
        Property string("Key", "Display", "string");
        string.setString(text);
        EXPECT_EQ(string.getString(), text) << size;
        EXPECT_EQ(string.getSize(), size);
        EXPECT_EQ(string.getData()[size - 1], 0) << size;
        if (size >= 512) {
            EXPECT_TRUE(isPageAligned(string)) << size;
        }

        // A list of one block of these bytes gives them back.
        Bytes list{static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), 0};
        list.insert(list.end(), bytes.begin(), bytes.end());
        const std::vector<Payload> blocks = withBytes("vectorOfPayloads", list).getPayloadList();
        ASSERT_EQ(blocks.size(), 1u) << size;
        EXPECT_EQ(Bytes(blocks[0].data(), blocks[0].data() + blocks[0].size()), bytes) << size;
    }
    // Each setter replaces the previous value completely, shrinking it as well as growing it;
    // after that, "12" parsed as "uint64" fills the type's full eight bytes.
    Property numbers("Key", "Display", "uint64");
    numbers.setUint8(0xA1);
    EXPECT_EQ(bytesOf(numbers), (Bytes{0xA1}));
    numbers.setUint16(0xA1B2);
    EXPECT_EQ(bytesOf(numbers), (Bytes{0xB2, 0xA1}));
    numbers.setUint32(0xA1B2C3D4);
    EXPECT_EQ(bytesOf(numbers), (Bytes{0xD4, 0xC3, 0xB2, 0xA1}));
    numbers.setUint64(0x0102030405060708ULL);
    EXPECT_EQ(bytesOf(numbers), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    numbers.setUint128(boost::multiprecision::uint128_t(1) << 120);
    EXPECT_EQ(bytesOf(numbers), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    numbers.setBool(true);
    EXPECT_EQ(bytesOf(numbers), (Bytes{1}));
    EXPECT_EQ(numbers.setValueFromString("12").code(), 0);
    EXPECT_EQ(bytesOf(numbers), (Bytes{12, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Property, Readers)
{
    // getUint64 reads only the first eight of nine bytes; two bytes read as uint32 give 0x0201,
    // and no bytes give 0.
    EXPECT_EQ(withBytes("uint64", {1, 2, 3, 4, 5, 6, 7, 8, 9}).getUint64(), 0x0807060504030201ULL);
    EXPECT_EQ(withBytes("uint32", {1, 2}).getUint32(), 0x0201u);
    EXPECT_EQ(withBytes("uint32", {}).getUint32(), 0u);
    EXPECT_EQ(withBytes("string", {0}).getString(), "");
    // Each '~' ends a piece, so a trailing '~' adds an empty last piece; a lone terminating zero,
    // or no bytes at all, gives no pieces.
    EXPECT_EQ(withBytes("vectorOfStrings", {'a', '~', '~', 'b', '~', 0}).getStringVector(),
              (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_TRUE(withBytes("vectorOfStrings", {0}).getStringVector().empty());
    EXPECT_TRUE(withBytes("vectorOfStrings", {}).getStringVector().empty());
}

TEST(Property, PayloadList)
{
    // Blocks are read one after another, each a four-byte little-endian length followed by that
    // many bytes. A length that runs past the end stops the reading, so {5,0,0,0,0xAA} gives no
    // blocks, and a length of zero gives an empty block.
    const struct {
        Bytes value;
        std::vector<Bytes> blocks;
    } cases[] = {
        {{}, {}},
        {{2, 0, 0, 0, 0xAA, 0xBB, 0, 0, 0, 0}, {{0xAA, 0xBB}, {}}},
        {{5, 0, 0, 0, 0xAA}, {}},
        {{1, 0, 0, 0, 0xAA, 7}, {{0xAA}, {}}},
        {{1, 0, 0, 0, 0xAA, 1, 0, 0, 0, 0xBB}, {{0xAA}, {0xBB}}},
        // A length that would wrap a 32-bit position is refused, not followed.
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, {}},
        {{0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<Payload> list = withBytes("vectorOfPayloads", c.value).getPayloadList();
        ASSERT_EQ(list.size(), c.blocks.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            // An empty block is compared as an empty vector without its data pointer being read.
            const Bytes got = list[i].size() == 0 ? Bytes() : Bytes(list[i].data(), list[i].data() + list[i].size());
            EXPECT_EQ(got, c.blocks[i]);
        }
    }
}

TEST(Property, PayloadListSharesTheValuesBytes)
{
    std::vector<Payload> list;
    {
        const Property property = withBytes("vectorOfPayloads", {2, 0, 0, 0, 0xAA, 0xBB, 1, 0, 0, 0, 0xCC});
        list = property.getPayloadList();
        ASSERT_EQ(list.size(), 2u);
        // Blocks point into the property's own buffer: the first at offset 4, after its header,
        // and the second at 10 = 4 + 2 + 4.
        EXPECT_EQ(list[0].data(), property.getData() + 4);
        EXPECT_EQ(list[1].data(), property.getData() + 10);
    }
    // The blocks keep the bytes after the property is gone.
    EXPECT_EQ(Bytes(list[0].data(), list[0].data() + list[0].size()), (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(Bytes(list[1].data(), list[1].data() + list[1].size()), (Bytes{0xCC}));
}

TEST(Property, EqualityAndOrder)
{
    const Property upper("SERIALNUMBER", "a", "string");
    const Property lower("serialnumber", "b", "string");
    // Equality compares keys without regard to case, together with the type, and ignores the
    // display names "a" and "b".
    EXPECT_TRUE(upper == lower);
    EXPECT_FALSE(Property("Key", "", "uint16") == Property("Key", "", "uint8"));
    EXPECT_FALSE(Property("Key", "", "string") == Property("Key2", "", "string"));
    EXPECT_FALSE(upper < lower);
    EXPECT_FALSE(lower < upper);
    // Upper-cased, '_' (0x5F) sorts after the letters.
    EXPECT_TRUE(Property("abc", "", "") < Property("ABD", "", ""));
    // A key sorts before any longer key that starts with it.
    EXPECT_TRUE(Property("ab", "", "") < Property("abc", "", ""));
    EXPECT_TRUE(Property("Z", "", "") < Property("_", "", ""));
}

} // namespace
} // namespace qvk::core
