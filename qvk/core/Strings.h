#pragma once

#include "qvk/core/Payload.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Conversions between text, numbers and bytes. Nothing here throws on bad input:
// unreadable text gives a fixed fallback. Case folding is ASCII only.
namespace qvk::core::strings {

// --- Tests ---------------------------------------------------------------------
inline bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Optional "0x"/"0X" (on texts of two or more characters), then hex digits only; the
// empty text and "0x" alone pass.
bool isHex(const std::string& text);
// Not empty and decimal digits only.
bool isNumeric(const std::string& text);
// Optional leading '-', then digits with at most one '.'; "" and "-" pass.
bool isDecimal(const std::string& text);
// "0", "1", or "true"/"false" in any case.
bool isBoolean(const std::string& text);
// Whole-text match (Perl syntax); an invalid pattern gives false.
bool matchesRegex(const std::string& text, const std::string& pattern);

// --- Comparison and search -------------------------------------------------------
inline char toUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool equals(std::string_view a, std::string_view b, bool ignoreCase);
bool contains(const std::string& text, const std::string& part, bool ignoreCase);
bool startsWith(std::string_view text, std::string_view prefix, bool ignoreCase);
bool endsWith(const std::string& text, const std::string& suffix, bool ignoreCase);
// In place, left to right; an inserted replacement is not searched again. An empty
// search text leaves the text unchanged.
void replaceAll(std::string& text, const std::string& from, const std::string& to);

// --- Numbers to decimal text --------------------------------------------------------
std::string uint64ToString(uint64_t value);
std::string int64ToString(int64_t value);

template <typename T>
std::string toString(T value)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
    if constexpr (std::is_signed_v<T>) {
        return int64ToString(static_cast<int64_t>(value));
    } else {
        return uint64ToString(static_cast<uint64_t>(value));
    }
}
template <typename T>
std::string toDecimalString(T value)
{
    return toString<T>(value);
}

// Fixed-point with precision decimals, right-aligned in at least width characters
// filled with '0' on the left.
std::string doubleToString(double value, int32_t width, int32_t precision);
// "True" or "False".
std::string boolToString(bool value);
// bytes in MB, GB, TB or PB (units of 1000 or 1024), e.g. "3.00 GB" or "3 GB".
std::string formatCapacity(uint64_t bytes, bool decimalUnits, bool integerOnly);
// separator between groups of group characters counted from the right.
std::string insertSeparators(const std::string& text, char separator, int32_t group);

// --- Hexadecimal text (upper-case digits) --------------------------------------------
// The value's digits, filled with '0' to at least width characters.
std::string toHex(uint64_t value, int32_t width);
// Unsigned widths zero-extend; signed ones sign-extend (a negative int32_t gives 16
// digits).
template <typename T>
std::string toHex(T value, int32_t width)
{
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "integers only");
    if constexpr (std::is_signed_v<T>) {
        return toHex(static_cast<uint64_t>(static_cast<int64_t>(value)), width);
    } else {
        return toHex(static_cast<uint64_t>(value), width);
    }
}
// Two digits per byte in memory order; a null pointer gives the empty text.
std::string bytesToHexString(const void* data, uint32_t count);
// As bytesToHexString; a count below 0 gives the empty text.
std::string bufferToHexString(const void* data, int32_t count);
std::string payloadToHexString(const Payload& payload);
// "0x0" when all bytes are zero (or count is 0), else "0x" and the bytes' digits.
std::string toHexValue(const void* data, uint32_t count);
// Offset, bytes and characters, bytesPerLine bytes a line (16 when it is 0 or less);
// lines are separated, not ended, by line feeds.
std::string hexDump(const void* data, uint32_t count, int32_t bytesPerLine);

// --- Dump lines ---------------------------------------------------------------------
// label, toHex(value, width), separator, the value in decimal, ")" and a line feed:
// ("  LBA Low: 0x", 5, 2) gives "  LBA Low: 0x05 (5)\n".
void appendHexField(std::string& text, std::string_view label, uint64_t value, int32_t width,
                    std::string_view separator = " (");
// label, boolToString(value) and a line feed.
void appendBoolField(std::string& text, std::string_view label, bool value);

// --- Text to numbers --------------------------------------------------------------
// Hexadecimal text (optional "0x") to the low bits of T; invalid text gives all ones
// and an error log line, more than 64 bits of value gives all ones.
template <typename T>
T hexToInt(const std::string& text);
extern template uint64_t hexToInt<uint64_t>(const std::string&);
extern template uint32_t hexToInt<uint32_t>(const std::string&);
extern template uint16_t hexToInt<uint16_t>(const std::string&);
extern template uint8_t hexToInt<uint8_t>(const std::string&);

// Decimal when the text is all digits, else hexadecimal when it is hex text, else a
// leading decimal number (blanks skipped, sign accepted, 0 when there is none).
// Decimal values beyond the type saturate at its nearest limit; they never wrap.
int64_t toInt64(const std::string& text);
uint64_t toUint64(const std::string& text);
uint16_t toUint16(const std::string& text);
// Exact readers for numbers that select something (a drive, a port, a stored value):
// a number that does not fit is no number rather than another one.
// The whole text in base 10 or 16, digits only (no sign, blank or "0x"); nothing when
// the text is empty, holds anything else or the value exceeds 64 bits.
std::optional<uint64_t> toWholeUint64(const std::string& text, int base);
// As toUint64 chooses (all digits: decimal; otherwise hexadecimal with an optional
// "0x"), read as toWholeUint64 reads.
std::optional<uint64_t> toExactUint64(const std::string& text);
// The number a property value takes from text: as toExactUint64, except that the texts
// without digits that isHex accepts ("" and "0x") read as 0.
std::optional<uint64_t> toPropertyUint64(const std::string& text);
// Leading hex digits after an optional "0x", no validation, no log line; 0 when none,
// all ones when the value exceeds 64 bits.
uint64_t parseHex(const std::string& text);
// Leading floating-point number, blanks skipped; 0 when none; out-of-range values
// saturate at the largest finite double.
double toDouble(const std::string& text);
// Bytes from pairs of hex digits after removing every separator; an odd number of
// digits gives an empty payload; a pair that is not hex gives 0xFF.
Payload hexStringToPayload(const std::string& text, const std::string& separator);

// --- Text shaping -------------------------------------------------------------------
// Only printable ASCII (0x20..0x7E) kept, then leading and trailing blanks removed.
std::string cleanString(const std::string& text);
// Fields between any of the delimiter characters, empty ones included.
std::vector<std::string> split(const std::string& text, const std::string& delimiters);
// The low byte of each unit.
std::string wideToNarrow(const std::u16string& text);
std::string wideToNarrow(const std::wstring& text);
// The bytes up to the first zero byte, or all length bytes; "" for a null pointer.
std::string fromCharArray(const void* chars, uint32_t length);
// The same bytes as fromCharArray, seen where they are.
std::string_view charArrayView(const void* chars, uint32_t length);

} // namespace qvk::core::strings

namespace qvk::core {

// True when the dotted version is lower than or equal to the vsx driver threshold
// "17.8.9.1074" (qvk::constants::VSX_THRESHOLD_VERSION).
bool isVersionLowerThanThreshold(const std::string& version);

} // namespace qvk::core
