#pragma once

// What the maximum-address runner and the namespace resize share: the choice among the
// four selectors and the arithmetic that turns one into a maximum LBA without wrapping.

#include <cstdint>
#include <optional>

namespace qvk::core {
class PropertyMap;
}

namespace qvk::interfaces::qvki::max_address_job {

enum class Selector { none, capacity, native, percent, value };

// The first of "Capacity", "Native", "Percent", "Value" present in selectors.
Selector firstSelector(const core::PropertyMap& selectors);

// The selector's number; nullopt when it has no value or its value is not an unsigned
// integer (a text such as "100" must not be read as the bytes '1', '0', '0').
std::optional<std::uint64_t> selectorNumber(const core::PropertyMap& selectors, Selector selector);

// The last LBA of capacity units of 2^30 bytes: (capacity << 30) / sector - 1; nullopt
// when that is below 0 or beyond 64 bits. sector must not be 0.
std::optional<std::uint64_t> capacityToMaxLba(std::uint64_t capacity, std::uint32_t sector);

// value, or 2^64 - 1 when it does not fit 64 bits.
std::uint64_t saturated(unsigned __int128 value);

// Whole units of 2^30 bytes in blocks of sector bytes, at most 2^64 - 1.
std::uint64_t gigabytesOf(unsigned __int128 blocks, std::uint32_t sector);

// percent / 100 x native in double precision, truncated toward zero; never above native
// (double rounding of a large native could otherwise reach past 64 bits).
std::uint64_t percentOf(std::uint64_t percent, std::uint64_t native);

} // namespace qvk::interfaces::qvki::max_address_job
