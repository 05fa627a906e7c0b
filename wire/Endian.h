// Byte order of protocol fields. A layout names each multi-byte field by its width and
// order (le32, be24, ...), so a struct reads the same on any host and its fields have
// alignment 1: a packed layout never takes an unaligned native access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace wire {

// The first count bytes (at most 8) as an unsigned number.
constexpr std::uint64_t loadLittleEndian(const std::uint8_t* bytes, std::size_t count) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t index = count; index > 0; --index) {
        value = value << 8 | bytes[index - 1];
    }
    return value;
}

constexpr std::uint64_t loadBigEndian(const std::uint8_t* bytes, std::size_t count) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < count; ++index) {
        value = value << 8 | bytes[index];
    }
    return value;
}

// The low count bytes (at most 8) of value; higher bits are dropped.
constexpr void storeLittleEndian(std::uint8_t* bytes, std::size_t count, std::uint64_t value) noexcept
{
    for (std::size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

constexpr void storeBigEndian(std::uint8_t* bytes, std::size_t count, std::uint64_t value) noexcept
{
    for (std::size_t index = 0; index < count; ++index) {
        bytes[count - 1 - index] = static_cast<std::uint8_t>(value >> (8 * index));
    }
}

// The common widths, for fields read from a buffer rather than through a layout.
constexpr std::uint16_t loadBe16(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint16_t>(loadBigEndian(bytes, 2));
}
constexpr std::uint32_t loadBe32(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t>(loadBigEndian(bytes, 4));
}
constexpr std::uint16_t loadLe16(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint16_t>(loadLittleEndian(bytes, 2));
}
constexpr std::uint32_t loadLe32(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t>(loadLittleEndian(bytes, 4));
}
constexpr void storeBe16(std::uint8_t* bytes, std::uint16_t value) noexcept
{
    storeBigEndian(bytes, 2, value);
}
constexpr void storeBe32(std::uint8_t* bytes, std::uint32_t value) noexcept
{
    storeBigEndian(bytes, 4, value);
}

enum class ByteOrder { little, big };

// An unsigned field of Size bytes in the given order, read and written as a T. It
// converts to and from T, so a layout's fields read like plain integers.
template <typename T, std::size_t Size, ByteOrder Order>
class Field {
    static_assert(std::is_unsigned_v<T> && Size > 0 && Size <= sizeof(T));

public:
    using value_type = T;
    static constexpr T max =
        Size == sizeof(T) ? static_cast<T>(~T{0}) : static_cast<T>((std::uint64_t{1} << (8 * Size)) - 1);

    constexpr Field() noexcept = default;
    constexpr Field(T value) noexcept { set(value); } // NOLINT: implicit by design

    constexpr T get() const noexcept
    {
        return static_cast<T>(Order == ByteOrder::little ? loadLittleEndian(bytes_, Size)
                                                         : loadBigEndian(bytes_, Size));
    }
    // Bits above the field's width are dropped: be24 keeps the low 24 bits.
    constexpr void set(T value) noexcept
    {
        if constexpr (Order == ByteOrder::little) {
            storeLittleEndian(bytes_, Size, value);
        } else {
            storeBigEndian(bytes_, Size, value);
        }
    }
    constexpr operator T() const noexcept { return get(); } // NOLINT: implicit by design
    constexpr Field& operator=(T value) noexcept
    {
        set(value);
        return *this;
    }

private:
    std::uint8_t bytes_[Size]{};
};

using le16 = Field<std::uint16_t, 2, ByteOrder::little>;
using le32 = Field<std::uint32_t, 4, ByteOrder::little>;
using le64 = Field<std::uint64_t, 8, ByteOrder::little>;
using be16 = Field<std::uint16_t, 2, ByteOrder::big>;
using be24 = Field<std::uint32_t, 3, ByteOrder::big>;
using be32 = Field<std::uint32_t, 4, ByteOrder::big>;
using be64 = Field<std::uint64_t, 8, ByteOrder::big>;

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
static_assert(sizeof(le64) == 8 && alignof(le64) == 1);
static_assert(sizeof(be24) == 3 && alignof(be24) == 1);
static_assert(std::is_trivially_copyable_v<le64> && std::is_standard_layout_v<le64>);

} // namespace wire
