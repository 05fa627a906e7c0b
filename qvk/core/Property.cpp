/*
 * Implements Property, a name record shared between copies plus a value kept as a Payload of raw
 * bytes that is replaced whole on every change. Type names are function-local static strings, so
 * comparing against them is a string comparison and they are usable during static initialisation.
 * Setters write little-endian values into a fresh buffer, and values under a sector use in-process
 * heap storage. toString and setValueFromString branch on the type name, turning bytes into text
 * and back; a refused text leaves the value empty. Equality and ordering look only at the key,
 * plus the type for equality.
 */
#include "qvk/core/Property.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <boost/multiprecision/cpp_int.hpp>

#include "qvk/core/Memory.h"
#include "qvk/core/Strings.h"
#include "wire/Endian.h"

namespace qvk::core {

namespace property_types {
// Each function returns the text of its own name, built on first call: for example, sint16()
// returns "sint16". This is why Property() can use bytepointer() inside its own static.
#define QVK_PROPERTY_TYPE(name)                                                                                        \
    const std::string& name()                                                                                          \
    {                                                                                                                  \
        static const std::string text(#name);                                                                          \
        return text;                                                                                                   \
    }
QVK_PROPERTY_TYPE(string)
QVK_PROPERTY_TYPE(sint16)
QVK_PROPERTY_TYPE(sint32)
QVK_PROPERTY_TYPE(sint64)
QVK_PROPERTY_TYPE(uint8)
QVK_PROPERTY_TYPE(uint16)
QVK_PROPERTY_TYPE(uint32)
QVK_PROPERTY_TYPE(uint64)
QVK_PROPERTY_TYPE(uint128)
QVK_PROPERTY_TYPE(ulong)
QVK_PROPERTY_TYPE(boolean)
QVK_PROPERTY_TYPE(bytepointer)
QVK_PROPERTY_TYPE(list_uint64)
QVK_PROPERTY_TYPE(vectorOfStrings)
QVK_PROPERTY_TYPE(hexValue)
QVK_PROPERTY_TYPE(vectorOfPayloads)
#undef QVK_PROPERTY_TYPE
} // namespace property_types

namespace {

// Type names the conversions know although no catalogue entry uses them.
const char* const TYPE_SINT8 = "sint8";
const char* const TYPE_DOUBLE = "double";

const int32_t CODE_INVALID_VALUE_TYPE = 40;
const char* const MESSAGE_INVALID_VALUE_TYPE = "Invalid value type provided for the attribute.";

// The first min(size, width) bytes, little-endian, into a zeroed value.
uint64_t readLittleEndian(const Payload& value, uint32_t width)
{
    // When data is null the result is 0. Otherwise only the bytes the value has are read: a 2-byte
    // value read with width 8 gives just those 2 bytes, and the upper bytes stay zero.
    const uint8_t* data = value.data();
    return data == nullptr ? 0 : wire::loadLittleEndian(data, std::min(value.size(), width));
}

// Sign-extends the low width bytes of raw.
int64_t signExtend(uint64_t raw, uint32_t width)
{
    // A shift of 64 on a 64-bit value is undefined, so full-width values are returned as they are.
    if (width >= 8) {
        return static_cast<int64_t>(raw);
    }
    // For width 2 the shift is 48. The raw value 0xFFFE is moved to the top bits and shifted back
    // down arithmetically, giving -2.
    const uint32_t shift = 64 - 8 * width;
    return static_cast<int64_t>(raw << shift) >> shift;
}

// A result of 0 means "not a signed type". sint8 is not listed here; toString handles it on its
// own.
uint32_t signedWidth(const std::string& type)
{
    if (type == property_types::sint16()) {
        return 2;
    }
    if (type == property_types::sint32()) {
        return 4;
    }
    if (type == property_types::sint64()) {
        return 8;
    }
    return 0;
}

// Largest value an unsigned type takes from text, 0 for a type that is not one.
uint64_t unsignedLimit(const std::string& type)
{
    if (type == property_types::uint8()) {
        return std::numeric_limits<uint8_t>::max();
    }
    if (type == property_types::uint16()) {
        return std::numeric_limits<uint16_t>::max();
    }
    // ulong has the same limit as uint32, and unsignedWidth stores both in 4 bytes.
    if (type == property_types::uint32() || type == property_types::ulong()) {
        return std::numeric_limits<uint32_t>::max();
    }
    if (type == property_types::uint64()) {
        return std::numeric_limits<uint64_t>::max();
    }
    return 0;
}

uint32_t unsignedWidth(const std::string& type)
{
    if (type == property_types::uint8()) {
        return 1;
    }
    if (type == property_types::uint16()) {
        return 2;
    }
    if (type == property_types::uint64()) {
        return 8;
    }
    // The fallback of 4 covers uint32 and ulong. This function is only reached for types whose
    // unsignedLimit is not zero.
    return 4;
}

bool isNumberType(const std::string& type)
{
    // sint8 and double are not counted here, so text that is not a number still goes on to their
    // own branches.
    return signedWidth(type) != 0 || unsignedLimit(type) != 0 || type == property_types::uint128();
}

// Standard text-to-double reading: leading white space skipped, one optional sign,
// decimal or "0x" hexadecimal digits, trailing text ignored.
bool readDouble(const std::string& text, double& result)
{
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    // The characters skipped are the space and \t through \r, the same set isspace matches in the
    // C locale.
    while (position != end && (*position == ' ' || (*position >= '\t' && *position <= '\r'))) {
        ++position;
    }
    bool negative = false;
    if (position != end && (*position == '+' || *position == '-')) {
        negative = *position == '-';
        ++position;
    }
    // from_chars would take a second sign of its own.
    if (position != end && (*position == '+' || *position == '-')) {
        return false;
    }
    std::from_chars_result read{position, std::errc::invalid_argument};
    // Hexadecimal parsing is tried only when "0x" is followed by a hex digit or '.', so "0x1A"
    // reads as 26. "0xg" instead falls back to decimal, which reads the "0" and ignores the rest,
    // giving 0.
    if (end - position > 2 && position[0] == '0' && (position[1] == 'x' || position[1] == 'X') &&
        (strings::isHexDigit(position[2]) || position[2] == '.')) {
        read = std::from_chars(position + 2, end, result, std::chars_format::hex);
    }
    // The decimal fallback runs only when the hex parse found no digits. A hex number out of range
    // keeps its range error and is refused.
    if (read.ec == std::errc::invalid_argument) {
        read = std::from_chars(position, end, result);
    }
    if (read.ec != std::errc()) {
        return false;
    }
    // The sign was stripped before parsing because from_chars accepts '-' but not '+'. Applying it
    // here treats both signs the same way.
    if (negative) {
        result = -result;
    }
    return true;
}

// A value shorter than a sector (a name, a number, a flag, a short text) never reaches a
// driver: it takes ordinary heap storage instead of a page of its own. A longer one may be
// a block of device data or an image on its way to a drive and keeps the storage of
// device buffers.
constexpr uint32_t IN_PROCESS_VALUE_LIMIT = 512;

Payload valueStorage(uint32_t size)
{
    // For example, a 4-byte uint32 or a short name uses in-process storage, while a value of 512
    // bytes or more takes a device buffer.
    return size < IN_PROCESS_VALUE_LIMIT ? Payload::inProcess(size) : Payload(size);
}

Payload valueCopy(const void* data, uint32_t length)
{
    return length < IN_PROCESS_VALUE_LIMIT ? Payload::inProcess(data, length) : Payload(data, length);
}

using CheckedUint128 = boost::multiprecision::checked_uint128_t;
using Uint128 = boost::multiprecision::uint128_t;

} // namespace

// ---- construction ----

Property::Property()
{
    // Every blank property shares one set of names; it is never changed in place.
    static const auto blank = std::make_shared<Names>(Names{{}, {}, {}, property_types::bytepointer()});
    // Sharing one static name record means a default-constructed property allocates no names.
    names_ = blank;
}

Property::Property(std::string key, std::string displayName, std::string type)
    : names_(std::make_shared<Names>(Names{std::move(key), std::move(displayName), {}, std::move(type)}))
{}

void Property::setDescription(std::string description)
{
    // An unchanged description returns early, so the names stay shared and nothing is copied.
    if (names_->description == description) {
        return;
    }
    // Names no other property holds are changed in place; shared ones are copied first.
    if (names_.use_count() != 1) {
        names_ = std::make_shared<Names>(*names_);
    }
    names_->description = std::move(description);
}

Property::Property(const Property& definition, const std::string& value) : Property(definition)
{
    setString(value);
}

Property::Property(const Property& definition, const char* value) : Property(definition)
{
    // A null pointer is stored like "", which is a value of one byte rather than an empty value.
    setString(value == nullptr ? std::string() : std::string(value));
}

Property::Property(const Property& definition, bool value) : Property(definition)
{
    setBool(value);
}

Property::Property(const Property& definition, uint32_t value) : Property(definition)
{
    setUint32(value);
}

Property::Property(const Property& definition, uint16_t value) : Property(definition)
{
    setUint16(value);
}

Property::Property(const Property& definition, const void* data, uint32_t length) : Property(definition)
{
    setBytes(data, length);
}

// ---- reading ----

uint32_t Property::getSize() const
{
    return value_.size();
}

const uint8_t* Property::getData() const
{
    // An empty payload may still have a non-null data pointer, so the size is checked to give the
    // null the header promises.
    return value_.size() == 0 ? nullptr : value_.data();
}

std::string Property::getString() const
{
    const uint8_t* data = value_.data();
    if (data == nullptr || value_.size() == 0) {
        return std::string();
    }
    // Subtracting 1 drops the terminator slot that setString adds: "abc" is stored as 4 bytes and
    // read back as "abc".
    return std::string(reinterpret_cast<const char*>(data), value_.size() - 1);
}

uint32_t Property::getUint32() const
{
    return static_cast<uint32_t>(readLittleEndian(value_, 4));
}

uint64_t Property::getUint64() const
{
    return readLittleEndian(value_, 8);
}

std::vector<std::string> Property::getStringVector() const
{
    // A size of 0 or 1 means no text, or only the terminator, so the result has no elements rather
    // than a single empty string.
    if (value_.size() <= 1) {
        return {};
    }
    return strings::split(getString(), "~");
}

std::vector<Payload> Property::getPayloadList() const
{
    std::vector<Payload> list;
    const uint8_t* data = value_.data();
    const uint32_t size = value_.size();
    if (data == nullptr) {
        return list;
    }
    uint32_t position = 0;
    // Each block is a 4-byte little-endian length followed by that many bytes. For example, 02 00
    // 00 00 AA BB 00 00 00 00 gives two entries, [AA BB] and an empty one.
    while (position < size) {
        const uint32_t remaining = size - position;
        // A tail of 1 to 3 bytes is too short to be a length. It adds one empty entry and ends the
        // list.
        if (remaining < 4) {
            list.emplace_back();
            break;
        }
        const auto length = static_cast<uint32_t>(wire::loadLittleEndian(data + position, 4));
        // remaining is at least 4 here, so the subtraction cannot wrap. A length that runs past
        // the end stops the list without adding that block.
        if (length > remaining - 4) {
            break;
        }
        if (length == 0) {
            list.emplace_back();
        } else {
            // The slice shares the value's bytes, so no block is copied.
            list.push_back(Payload::slice(value_, position + 4, length));
        }
        position += 4 + length;
    }
    return list;
}

// ---- setting ----

void Property::setBytes(const void* data, uint32_t length)
{
    // A length of zero gives an empty payload with no allocation, whatever data points to.
    value_ = length == 0 ? Payload() : valueCopy(data, length);
}

void Property::setLittleEndian(uint64_t value, uint32_t width)
{
    // A fresh buffer each time means copies still holding the old payload keep the old value.
    Payload bytes = valueStorage(width);
    wire::storeLittleEndian(bytes.data(), width, value);
    value_ = bytes;
}

void Property::setString(const std::string& value)
{
    // The terminating zero must fit the 32-bit size as well.
    if (value.size() >= std::numeric_limits<uint32_t>::max()) {
        throw std::length_error("Property value does not fit a payload");
    }
    // The empty string gets size 1, which is only the terminator slot.
    const auto size = static_cast<uint32_t>(value.size() + 1);
    Payload bytes = valueStorage(size);
    // Only the characters are copied; the final byte of the buffer is the slot that getString
    // leaves out.
    memory::memCopy(bytes.data(), size, value.data(), value.size());
    value_ = bytes;
}

void Property::setUint8(uint8_t value)
{
    setLittleEndian(value, 1);
}

void Property::setUint16(uint16_t value)
{
    setLittleEndian(value, 2);
}

void Property::setUint32(uint32_t value)
{
    setLittleEndian(value, 4);
}

void Property::setUint64(uint64_t value)
{
    setLittleEndian(value, 8);
}

template <class UInt128>
void Property::setUint128(const UInt128& value)
{
    // The least significant byte comes first, so 0x0102 becomes 02 01 followed by fourteen zero
    // bytes.
    Payload bytes = valueStorage(16);
    UInt128 rest = value;
    for (uint32_t i = 0; i < 16; ++i) {
        bytes.data()[i] = static_cast<uint8_t>(rest & 0xFF);
        rest >>= 8;
    }
    value_ = bytes;
}

// The template is defined only in this unit. This explicit instantiation is what callers using
// Uint128 link against; any other argument type would not resolve at link time.
template void Property::setUint128<Uint128>(const Uint128& value);

void Property::setDouble(double value)
{
    // The double's 8 bytes are stored in the machine's own layout, not converted to little-endian.
    setBytes(&value, sizeof(value));
}

void Property::setBool(bool value)
{
    setLittleEndian(value ? 1 : 0, 1);
}

// ---- conversions ----

std::string Property::toString() const
{
    const std::string& type = names_->type;
    const uint32_t size = value_.size();
    const uint8_t* data = value_.data();

    if (type == property_types::boolean()) {
        // Only a first byte of exactly 1 reads as true. An empty value, or a first byte of 2,
        // reads as false.
        return strings::boolToString(size > 0 && data[0] == 1);
    }
    if (type == property_types::bytepointer() || type == property_types::list_uint64()) {
        return size == 0 ? std::string() : strings::bytesToHexString(data, size);
    }
    if (type == TYPE_SINT8) {
        // Signed types show "-1" when empty. A stored byte 0xFF shows as -1 too, because of the
        // cast to int8_t.
        return size == 0 ? "-1" : strings::int64ToString(static_cast<int8_t>(data[0]));
    }
    if (const uint32_t width = signedWidth(type); width != 0) {
        // For sint16 the bytes FE FF give -2.
        return size == 0 ? "-1" : strings::int64ToString(signExtend(readLittleEndian(value_, width), width));
    }
    if (unsignedLimit(type) != 0) {
        // Unsigned types read up to 8 bytes whatever their width, so a uint8 byte 0xFF shows
        // "255".
        return strings::uint64ToString(readLittleEndian(value_, 8));
    }
    if (type == property_types::uint128()) {
        Uint128 number = 0;
        // Walking from the highest stored byte down rebuilds the little-endian number. Bytes
        // beyond 16 are ignored.
        for (uint32_t i = std::min<uint32_t>(size, 16); i > 0; --i) {
            number <<= 8;
            number |= data[i - 1];
        }
        return number.str();
    }
    if (type == property_types::string()) {
        return getString();
    }
    // The list is rejoined with '~', so the text matches getString apart from the value of size 1
    // or less, which gives "".
    if (type == property_types::vectorOfStrings()) {
        std::string joined;
        const std::vector<std::string> parts = getStringVector();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i != 0) {
                joined += '~';
            }
            joined += parts[i];
        }
        return joined;
    }
    if (type == property_types::hexValue()) {
        if (data == nullptr) {
            return std::string();
        }
        // Leading zero bytes are skipped, so 00 00 1A 2B shows as "0x" followed by the hex of 1A
        // 2B, and an all-zero value shows "0x0".
        uint32_t first = 0;
        while (first < size && data[first] == 0) {
            ++first;
        }
        if (first == size) {
            return "0x0";
        }
        return "0x" + strings::bytesToHexString(data + first, size - first);
    }
    // A type name not matched above gives an empty string.
    return std::string();
}

Status Property::setValueFromString(const std::string& text)
{
    Status status;
    const Status invalid(CODE_INVALID_VALUE_TYPE, MESSAGE_INVALID_VALUE_TYPE);
    const std::string& type = names_->type;
    const bool isNumber = strings::isNumeric(text) || strings::isHex(text);

    // Every refusal is the same status; the branches tell apart why.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (!isNumber && isNumberType(type)) {
        status = invalid;
    } else if ((type == property_types::boolean() && !strings::isBoolean(text)) ||
               type == property_types::list_uint64() || type == property_types::vectorOfStrings() ||
               type == property_types::bytepointer() || type == property_types::vectorOfPayloads()) {
        status = invalid;
    } else if (type == property_types::string()) {
        setString(text);
    } else if (type == property_types::boolean()) {
        // Any accepted text other than "0" or "false" in any case sets true.
        setBool(!(text == "0" || strings::equals(text, "false", true)));
    } else if (const uint32_t width = signedWidth(type); width != 0) {
        // The number is stored in the type's width: "-2" as sint16 becomes FE FF, which toString
        // reads back as -2.
        setLittleEndian(static_cast<uint64_t>(strings::toInt64(text)), width);
    } else if (const uint64_t limit = unsignedLimit(type); limit != 0) {
        // Read exactly: a number beyond 64 bits is refused rather than stored clipped.
        const std::optional<uint64_t> number = strings::toPropertyUint64(text);
        // "256" for uint8 is over the limit of 255 and is refused.
        if (!number || *number > limit) {
            status = invalid;
        } else {
            setLittleEndian(*number, unsignedWidth(type));
        }
    } else if (type == property_types::uint128()) {
        // The multiprecision reader throws on text it cannot read or that overflows.
        try {
            // The checked type throws on overflow, so 2^128 or text that cannot be read ends in
            // the catch below.
            const CheckedUint128 number(text);
            setUint128(static_cast<Uint128>(number));
        } catch (const std::exception&) {
            status = invalid;
        }
    } else if (type == TYPE_DOUBLE) {
        double number = 0;
        if (readDouble(text, number)) {
            setDouble(number);
        } else {
            status = invalid;
        }
    } else {
        status = invalid;
    }

    // The old value is also dropped on refusal, so the property never keeps a value that does not
    // match the text it was given.
    if (status == invalid) {
        value_ = Payload();
    }
    return status;
}

// ---- comparison ----

bool Property::operator==(const Property& other) const
{
    // The display name, the description and the value play no part in equality.
    return strings::equals(names_->key, other.names_->key, true) && names_->type == other.names_->type;
}

bool Property::operator<(const Property& other) const
{
    const std::string& key = names_->key;
    const std::string& otherKey = other.names_->key;
    const std::size_t common = std::min(key.size(), otherKey.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Equal bytes are skipped before upper-casing. Characters that differ only in case, such
        // as 'a' and 'A', also fall through and the comparison continues, so "abc" < "ABD".
        if (key[i] == otherKey[i]) {
            continue;
        }
        const auto a = static_cast<unsigned char>(strings::toUpperAscii(key[i]));
        const auto b = static_cast<unsigned char>(strings::toUpperAscii(otherKey[i]));
        if (a != b) {
            return a < b;
        }
    }
    // When one key is a prefix of the other, the shorter comes first: "Key" < "KEY2".
    return key.size() < otherKey.size();
}

} // namespace qvk::core
