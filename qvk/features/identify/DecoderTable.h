#pragma once

// The identify decoders are tables: one row per field object or bit property, in
// output order. A row names its bytes ("Byte 24-63", "Word 7-8") or bits ("Bit 14:8")
// in the text it shows, and that text is also where the row reads its value, unless
// the row says otherwise with `at` and `bits`. Names are parsed when the tables are
// compiled, so a row whose name does not parse does not build.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "qvk/core/Payload.h"
#include "qvk/core/Property.h"

namespace qvk::core {
class PropertyMap;
}

namespace qvk::core::xml {
class XmlObject;
}

namespace qvk::features::identify::table {

// The NVMe version flags of a device, one bit each; each is read on its own, so 1.4
// does not imply 1.3.
enum Version : std::uint8_t { V11 = 1, V12 = 2, V13 = 4, V14 = 8 };

// The versions a row needs, all of them, and those it must not see, none of them.
struct Gate {
    std::uint8_t require = 0;
    std::uint8_t exclude = 0;

    constexpr bool holds(std::uint8_t versions) const
    {
        return (versions & require) == require && (versions & exclude) == 0;
    }
};

inline constexpr Gate always{};
constexpr Gate needs(std::uint8_t versions)
{
    return Gate{versions, 0};
}
constexpr Gate needsWithout(std::uint8_t versions, std::uint8_t without)
{
    return Gate{versions, without};
}

enum class Form : std::uint8_t {
    Empty,
    Hex,     // "0x" and the number's digits, filled to width
    BareHex, // the number's digits filled to width, no prefix
    Decimal,
    Text,     // the bytes as characters, cleaned
    Hex128,   // "0x", the upper 8 bytes' 16 digits, then the lower 8 bytes' 16 digits
    Bytes,    // "0x" and two digits per byte in memory order
    ByteDump, // two digits per byte in memory order
    Words,    // four digits per 16-bit word, lowest word first
    DeviceText,
};

// Texts appended to a number: texts[value], or otherwise past the end of the list.
struct Suffixes {
    std::span<const char* const> texts;
    const char* otherwise = "";
};

struct Row {
    enum class Kind : std::uint8_t { Field, Property };

    Kind kind = Kind::Field;
    const char* name = "";
    const char* description = "";
    Form form = Form::Empty;
    std::uint8_t width = 0;
    Gate gate{};
    // Bytes of the value, from the base the row is rendered at; a property without
    // bytes of its own reads its object's.
    std::uint16_t offset = 0;
    std::uint16_t length = 0;
    std::uint8_t high = 63;
    std::uint8_t low = 0;
    const Suffixes* suffixes = nullptr;
    // Shown instead of an empty value.
    const char* ifEmpty = nullptr;
    core::Property (*deviceProperty)() = nullptr;

    constexpr Row at(std::uint16_t newOffset, std::uint16_t newLength) const
    {
        Row row = *this;
        row.offset = newOffset;
        row.length = newLength;
        row.high = static_cast<std::uint8_t>(newLength >= 8 ? 63 : 8 * newLength - 1);
        row.low = 0;
        return row;
    }
    constexpr Row bits(std::uint8_t newHigh, std::uint8_t newLow) const
    {
        Row row = *this;
        row.high = newHigh;
        row.low = newLow;
        return row;
    }
    constexpr Row when(Gate newGate) const
    {
        Row row = *this;
        row.gate = newGate;
        return row;
    }
    constexpr Row digits(std::uint8_t newWidth) const
    {
        Row row = *this;
        row.width = newWidth;
        return row;
    }
    constexpr Row withSuffixes(const Suffixes& newSuffixes) const
    {
        Row row = *this;
        row.suffixes = &newSuffixes;
        return row;
    }
    constexpr Row orElse(const char* text) const
    {
        Row row = *this;
        row.ifEmpty = text;
        return row;
    }
};

namespace detail {

struct Range {
    unsigned first = 0;
    unsigned last = 0;
};

// "<Word> a", "<Word> a-b" or "<Word> a:b" after optional blanks; an unreadable name
// is a compile-time error where a table is constant.
constexpr Range parseRange(std::string_view name, std::string_view word)
{
    std::size_t at = 0;
    while (at < name.size() && name[at] == ' ') {
        ++at;
    }
    if (name.substr(at, word.size()) != word || at + word.size() >= name.size() || name[at + word.size()] != ' ') {
        throw "a row name names its bytes, words or bits";
    }
    at += word.size() + 1;
    const auto number = [&]() {
        if (at >= name.size() || name[at] < '0' || name[at] > '9') {
            throw "a row name needs a number";
        }
        unsigned value = 0;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(name[at++] - '0');
        }
        return value;
    };
    Range range;
    range.first = number();
    range.last = range.first;
    if (at < name.size() && (name[at] == '-' || name[at] == ':')) {
        ++at;
        range.last = number();
    }
    if (at != name.size()) {
        throw "a row name ends after its numbers";
    }
    return range;
}

constexpr bool startsWithWord(std::string_view name, std::string_view word)
{
    std::size_t at = 0;
    while (at < name.size() && name[at] == ' ') {
        ++at;
    }
    return name.substr(at, word.size()) == word;
}

} // namespace detail

// A field object over the bytes its name gives ("Byte 72", "Byte 0-1").
constexpr Row field(const char* name, const char* description, Form form, std::uint8_t width = 0, Gate gate = always)
{
    const detail::Range bytes = detail::parseRange(name, "Byte");
    if (bytes.last < bytes.first) {
        throw "a byte range runs upwards";
    }
    Row row;
    row.name = name;
    row.description = description;
    row.form = form;
    row.width = width;
    row.gate = gate;
    return row.at(static_cast<std::uint16_t>(bytes.first), static_cast<std::uint16_t>(bytes.last - bytes.first + 1));
}

// An empty field object ("Reserved" ranges, power state descriptors).
constexpr Row empty(const char* name, const char* description, Gate gate = always)
{
    return field(name, description, Form::Empty, 0, gate);
}

// A bit property over the bits its name gives, in either order ("Bit 14:8", "Bit 0-6"),
// of its object's field; a name of bytes ("Byte 104-111") reads those bytes instead.
constexpr Row property(const char* name, const char* description, Form form, std::uint8_t width = 0, Gate gate = always)
{
    Row row;
    if (detail::startsWithWord(name, "Byte")) {
        row = field(name, description, form, width, gate);
    } else {
        const detail::Range bits = detail::parseRange(name, "Bit");
        const unsigned high = bits.first > bits.last ? bits.first : bits.last;
        const unsigned low = bits.first > bits.last ? bits.last : bits.first;
        if (high > 63) {
            throw "bits of a field of at most 64 bits";
        }
        row.name = name;
        row.description = description;
        row.form = form;
        row.width = width;
        row.gate = gate;
        row.high = static_cast<std::uint8_t>(high);
        row.low = static_cast<std::uint8_t>(low);
    }
    row.kind = Row::Kind::Property;
    return row;
}

// A property whose bytes and bits are not those of its name: `at` and `bits` give them.
constexpr Row labelled(const char* name, const char* description, Form form)
{
    Row row;
    row.kind = Row::Kind::Property;
    row.name = name;
    row.description = description;
    row.form = form;
    return row;
}

// Renders rows from a structure's bytes. Every read is bounded by the bytes given: a
// row whose bytes lie outside them is left out rather than read.
class Renderer {
public:
    // The first size bytes of data; versions are the device's Version flags; device
    // (may be null) serves DeviceText rows.
    Renderer(const core::Payload& data, std::uint32_t size, std::uint8_t versions,
             const core::PropertyMap* device = nullptr);

    // Appends each field row that its gate lets through to parent, with the property
    // rows that follow it; offsets count from base.
    void append(core::xml::XmlObject& parent, std::span<const Row> rows, std::uint32_t base = 0) const;
    // Appends property rows to an object made by the caller, whose field is the length
    // bytes at base; offsets count from base.
    void appendProperties(core::xml::XmlObject& object, std::span<const Row> rows, std::uint32_t base,
                          std::uint16_t length) const;

    // The little-endian number of count bytes (at most 8) at offset; 0 outside the data.
    std::uint64_t number(std::uint32_t offset, std::uint32_t count) const;
    bool contains(std::uint32_t offset, std::uint32_t count) const;
    const std::uint8_t* bytes(std::uint32_t offset) const { return data_.data() + offset; }

    // The row's value text, its bytes at base + offset.
    std::string value(const Row& row, std::uint32_t base) const;

private:
    void addProperty(core::xml::XmlObject& object, const Row& row, std::uint32_t base, std::uint16_t fieldOffset,
                     std::uint16_t fieldLength) const;

    const core::Payload& data_;
    std::uint32_t size_;
    std::uint8_t versions_;
    const core::PropertyMap* device_;
};

// Gives a decoder's root its title, as both "name" and "key".
void setTitle(core::xml::XmlObject& root, const std::string& title);
// "Byte first-last" for count bytes from first.
std::string byteRange(std::uint32_t first, std::uint32_t count);

// The Version flags of a device's properties.
std::uint8_t versionsOf(const core::PropertyMap& deviceProperties);

constexpr bool isNumber(Form form)
{
    return form == Form::Hex || form == Form::BareHex || form == Form::Decimal;
}

// Rows that would read past size bytes, read a number of more than 8 bytes or bits
// beyond their field; every table asserts at compile time that it has none.
constexpr std::size_t misfitRows(std::span<const Row> rows, std::uint32_t size, std::uint32_t base = 0)
{
    std::size_t misfits = 0;
    std::uint16_t fieldLength = 0;
    for (const Row& row : rows) {
        const bool ownBytes = row.kind == Row::Kind::Field || row.length != 0;
        const std::uint16_t length = ownBytes ? row.length : fieldLength;
        if (row.kind == Row::Kind::Field) {
            fieldLength = row.length;
        }
        const bool outside = std::uint64_t{base} + row.offset + row.length > size;
        const bool wideNumber = isNumber(row.form) && (length > 8 || row.high >= 8u * length || row.low > row.high);
        misfits += outside || wideNumber ? 1 : 0;
    }
    return misfits;
}

} // namespace qvk::features::identify::table
