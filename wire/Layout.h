// Raw access to the protocol layouts: every one is trivially copyable, byte-aligned
// and has no padding, so its bytes are exactly what travels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wire {

template <typename Layout>
inline constexpr bool isLayout = std::is_trivially_copyable_v<Layout>&& std::is_standard_layout_v<Layout>;

template <typename Layout>
const std::uint8_t* bytesOf(const Layout& layout) noexcept
{
    static_assert(isLayout<Layout>);
    return reinterpret_cast<const std::uint8_t*>(&layout);
}

template <typename Layout>
std::uint8_t* bytesOf(Layout& layout) noexcept
{
    static_assert(isLayout<Layout>);
    return reinterpret_cast<std::uint8_t*>(&layout);
}

// The layout from the first sizeof(Layout) of size bytes; false, and the layout
// untouched, when fewer are given.
template <typename Layout>
bool readFrom(Layout& layout, const std::uint8_t* data, std::size_t size) noexcept
{
    static_assert(isLayout<Layout>);
    if (data == nullptr || size < sizeof(Layout)) {
        return false;
    }
    std::memcpy(static_cast<void*>(&layout), data, sizeof(Layout));
    return true;
}

// The layout over the first bytes of a buffer that may be short: the bytes it lacks
// read as zero, and nothing past size is read.
template <typename Layout>
Layout readPrefix(const std::uint8_t* data, std::size_t size) noexcept
{
    static_assert(isLayout<Layout>);
    Layout layout{};
    if (data != nullptr) {
        std::memcpy(static_cast<void*>(&layout), data, std::min(size, sizeof(Layout)));
    }
    return layout;
}

} // namespace wire
