// Fields packed into the bits of a protocol word (a command dword, a register): each
// is named once by its lowest bit and its width, and read and written through that
// name, never through a shift and a mask typed where it is used.
#pragma once

#include <cstdint>
#include <type_traits>

namespace wire {

template <unsigned Low, unsigned Width, typename Word = std::uint32_t>
struct Bits {
    static_assert(std::is_unsigned_v<Word> && Width > 0 && Low + Width <= 8 * sizeof(Word));

    static constexpr unsigned low = Low;
    static constexpr unsigned width = Width;
    static constexpr Word max =
        static_cast<Word>(Width == 8 * sizeof(Word) ? ~std::uint64_t{0} : (std::uint64_t{1} << Width) - 1);
    static constexpr Word mask = static_cast<Word>(max << Low);

    constexpr Word get(Word word) const noexcept { return static_cast<Word>((word >> Low) & max); }
    constexpr bool isSet(Word word) const noexcept { return get(word) != 0; }
    // The value in its place with every other bit clear; bits that do not fit are dropped.
    constexpr Word of(Word value) const noexcept { return static_cast<Word>((value & max) << Low); }
    // word with the field replaced by value; the other bits stay.
    constexpr Word with(Word word, Word value) const noexcept { return static_cast<Word>((word & ~mask) | of(value)); }
};

} // namespace wire
