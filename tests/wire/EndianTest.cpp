// Byte order of the field types and the raw readers of layouts.
#include <array>

#include "wire/Endian.h"
#include "wire/Layout.h"

namespace {

// Copies the field's raw storage after assignment, so the test sees the byte order in memory
// rather than what get() returns.
template <typename FieldType>
std::vector<std::uint8_t> bytesAfterSet(typename FieldType::value_type value)
{
    FieldType field;
    field = value;
    const auto* raw = wire::bytesOf(field);
    return {raw, raw + sizeof(field)};
}

TEST(Endian, FieldsStoreTheirBytesInTheirOrderAndDropWhatDoesNotFit)
{
    using Bytes = std::vector<std::uint8_t>;
    EXPECT_EQ(bytesAfterSet<wire::le16>(0x1234), (Bytes{0x34, 0x12}));
    EXPECT_EQ(bytesAfterSet<wire::be16>(0x1234), (Bytes{0x12, 0x34}));
    EXPECT_EQ(bytesAfterSet<wire::le32>(0x12345678), (Bytes{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(bytesAfterSet<wire::be32>(0x12345678), (Bytes{0x12, 0x34, 0x56, 0x78}));
    // be24 keeps only the low three bytes: 0xAB123456 stores 12 34 56, and the 0xAB byte is
    // dropped.
    EXPECT_EQ(bytesAfterSet<wire::be24>(0xAB123456), (Bytes{0x12, 0x34, 0x56}));
    EXPECT_EQ(bytesAfterSet<wire::le64>(0x0102030405060708), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(bytesAfterSet<wire::be64>(0x0102030405060708), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    wire::be24 offset = 0xFFFFFF;
    EXPECT_EQ(offset.get(), wire::be24::max);
    // Adding 1 to the largest 24-bit value wraps to zero instead of carrying into a fourth byte.
    offset = offset + 1;
    EXPECT_EQ(offset.get(), 0u);
}

TEST(Endian, LoadsAndStoresOfAnyWidthAreInverse)
{
    const std::array<std::uint8_t, 5> bytes{0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(wire::loadBigEndian(bytes.data(), 5), 0x0102030405u);
    EXPECT_EQ(wire::loadLittleEndian(bytes.data(), 5), 0x0504030201u);
    // A width of zero reads no bytes and yields zero.
    EXPECT_EQ(wire::loadBigEndian(bytes.data(), 0), 0u);

    std::array<std::uint8_t, 3> out{};
    // Three bytes hold only the low three bytes of 0x99AABBCC, so the 0x99 is dropped in both
    // orders.
    wire::storeBigEndian(out.data(), 3, 0x99AABBCC);
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xAA, 0xBB, 0xCC}));
    wire::storeLittleEndian(out.data(), 3, 0x99AABBCC);
    EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0xCC, 0xBB, 0xAA}));
}

TEST(Endian, TheCommonWidthsReadAndWriteTheirOwnBytesOnly)
{
    // The 0xEE guard bytes on either side show that the fixed-width loads and stores touch only
    // their own bytes.
    std::array<std::uint8_t, 6> bytes{0xEE, 0x12, 0x34, 0x56, 0x78, 0xEE};
    EXPECT_EQ(wire::loadBe16(bytes.data() + 1), 0x1234u);
    EXPECT_EQ(wire::loadBe32(bytes.data() + 1), 0x12345678u);
    EXPECT_EQ(wire::loadLe16(bytes.data() + 1), 0x3412u);
    EXPECT_EQ(wire::loadLe32(bytes.data() + 1), 0x78563412u);

    wire::storeBe32(bytes.data() + 1, 0xA1B2C3D4);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0xEE, 0xA1, 0xB2, 0xC3, 0xD4, 0xEE}));
    // Only bytes 1 and 2 are rewritten, so the C3 D4 left by the earlier 32-bit store stays.
    wire::storeBe16(bytes.data() + 1, 0x0102);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{0xEE, 0x01, 0x02, 0xC3, 0xD4, 0xEE}));
}

// Four bytes, a little-endian half-word then a big-endian one, so a three-byte buffer is one byte
// short.
struct Pair {
    wire::le16 first;
    wire::be16 second;
};

TEST(Layout, ShortBuffersAreRefusedOrReadAsZero)
{
    const std::uint8_t bytes[] = {0x01, 0x02, 0x03};
    Pair whole{};
    // readFrom needs all four bytes; given three, or a null pointer, it returns false and leaves
    // whole zeroed.
    EXPECT_FALSE(wire::readFrom(whole, bytes, sizeof(bytes)));
    EXPECT_FALSE(wire::readFrom(whole, nullptr, 4));
    EXPECT_EQ(whole.first, 0u);

    // readPrefix fills what the buffer holds and zeroes the rest: first is 01 02 little-endian,
    // 0x0201, and second is 03 then zero big-endian, 0x0300.
    const Pair prefix = wire::readPrefix<Pair>(bytes, sizeof(bytes));
    EXPECT_EQ(prefix.first, 0x0201u);
    EXPECT_EQ(prefix.second, 0x0300u);
    EXPECT_EQ(wire::readPrefix<Pair>(nullptr, 4).second, 0u);
}

} // namespace
