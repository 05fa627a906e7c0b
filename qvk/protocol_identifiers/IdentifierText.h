#pragma once

// What every identifier shares: the maker's name as its drives report it, and texts read
// out of bytes a driver or device returned, never past them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvk::protocol_identifiers {

// A model number holding this (in any case) is one of the maker's drives.
inline constexpr char MAKER_NAME[] = "Vorax";

// The text at offset, up to its first NUL, at most maxLength characters, and never past
// size: the part that lies beyond the data is absent. A NUL is no valid character of the
// XML, JSON and CSV outputs, so no text keeps one.
inline std::string textAt(const std::uint8_t* data, std::size_t size, std::size_t offset, std::size_t maxLength)
{
    std::string text;
    if (data == nullptr || offset >= size) {
        return text;
    }
    for (std::size_t index = offset; index < size && index - offset < maxLength && data[index] != 0; ++index) {
        text += static_cast<char>(data[index]);
    }
    return text;
}

} // namespace qvk::protocol_identifiers
