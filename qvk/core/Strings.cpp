/*
 * Converts between text, numbers and bytes, and compares a dotted version against a fixed
 * threshold. Text-to-number parsing runs through a few private readers: readHexDigits for hex
 * digits, readLeadingDecimal for clamped decimal, and decimalOrHex, which picks one of them for
 * toInt64, toUint64 and toUint16; the exact readers use std::from_chars and return nothing rather
 * than a clamped value. Hex output is built from the HEX_DIGITS table via toHex and
 * bytesToHexString, and the dump helpers append labelled lines built from them. No state is shared
 * between calls, and the stream-based conversions use the classic locale so results do not follow
 * the global locale.
 */
#include "qvk/core/Strings.h"

#include "qvk/core/Logging.h"
#include "qvk/core/ProductConstants.h"

#include <boost/regex.hpp>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>

namespace qvk::core::strings {

namespace {

// Indexed by a nibble value 0..15; the upper-case letters make all hex output here upper-case.
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isBlank(char c)
{
    // '\t'..'\r' covers tab, line feed, vertical tab, form feed and carriage return, the same
    // blank set a classic-locale stream skips.
    return c == ' ' || (c >= '\t' && c <= '\r');
}
char lower(char c)
{
    // ASCII only, so folding never depends on the global locale as std::tolower would.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text)
{
    for (char& c : text) {
        c = lower(c);
    }
    return text;
}

// Precondition: c passes isHexDigit; other characters give values above 15, e.g. 'g' gives 16.
unsigned hexValue(char c)
{
    if (isDigit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    return static_cast<unsigned>(lower(c) - 'a' + 10);
}

bool hasHexPrefix(const std::string& text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Reads hex digits from position on; all ones once the value needs more than 64 bits.
uint64_t readHexDigits(const std::string& text, size_t position)
{
    uint64_t value = 0;
    for (; position < text.size() && isHexDigit(text[position]); ++position) {
        // Checked before the shift: above 0x0FFFFFFFFFFFFFFF another digit would push bits out of
        // the top. Leading zeros keep value at 0, so only the 17th significant digit trips this.
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
            return std::numeric_limits<uint64_t>::max();
        }
        value = (value << 4) | hexValue(text[position]);
    }
    return value;
}

// A leading decimal number as a stream reads it (blanks skipped, sign accepted),
// clamped to [minimum, maximum] instead of wrapping.
template <typename T>
T readLeadingDecimal(const std::string& text, bool allowSkipAndSign)
{
    size_t position = 0;
    bool negative = false;
    if (allowSkipAndSign) {
        while (position < text.size() && isBlank(text[position])) {
            ++position;
        }
        if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
            negative = text[position] == '-';
            ++position;
        }
    }
    // Magnitude up to 2^64-1, saturating; the sign is applied at the end.
    uint64_t magnitude = 0;
    bool overflow = false;
    // Digits after an overflow are still scanned but no longer added; reading stops at the first
    // non-digit, so "12ab" gives 12.
    for (; position < text.size() && isDigit(text[position]); ++position) {
        const unsigned digit = static_cast<unsigned>(text[position] - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    constexpr auto maximum = std::numeric_limits<T>::max();
    constexpr auto minimum = std::numeric_limits<T>::min();
    if (!negative) {
        // For uint16_t, "70000" has magnitude 70000, above 65535, so it gives 65535.
        return overflow || magnitude > static_cast<uint64_t>(maximum) ? maximum : static_cast<T>(magnitude);
    }
    if constexpr (std::is_unsigned_v<T>) {
        // Any negative text, "-0" included, gives 0 for an unsigned T.
        return 0;
    } else {
        // The magnitude of minimum, computed without overflowing T: for int64_t, -(minimum + 1) is
        // 2^63-1 and the +1 in uint64_t gives 2^63; a magnitude equal to it is minimum itself.
        const uint64_t limit = static_cast<uint64_t>(-(minimum + 1)) + 1;
        if (overflow || magnitude >= limit) {
            return minimum;
        }
        // magnitude is below limit here, so it fits T as a positive value before being negated.
        return static_cast<T>(-static_cast<T>(magnitude));
    }
}

template <typename T>
T decimalOrHex(const std::string& text)
{
    // All digits means decimal, so "10" is ten, never sixteen. The empty text fails isNumeric but
    // passes isHex and reads as 0.
    if (isNumeric(text)) {
        return readLeadingDecimal<T>(text, false);
    }
    if (isHex(text)) {
        // Hex is read at the unsigned width of T: toUint16("1FFFF") keeps the low bits 0xFFFF, and
        // toInt64("FFFFFFFFFFFFFFFF") converts to -1 rather than saturating.
        return static_cast<T>(hexToInt<std::make_unsigned_t<T>>(text));
    }
    // Reached by texts like " -5", "+7" or "12z"; "xyz" has no leading number and gives 0.
    return readLeadingDecimal<T>(text, true);
}

} // namespace

bool isHex(const std::string& text)
{
    const size_t start = hasHexPrefix(text) ? 2 : 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (!isHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

bool isNumeric(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

bool isDecimal(const std::string& text)
{
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        // A second '.' falls through to the digit test and fails, so "1.2.3" is false.
        if (text[i] == '.' && !point) {
            point = true;
        } else if (!isDigit(text[i])) {
            return false;
        }
    }
    return true;
}

bool isBoolean(const std::string& text)
{
    if (text == "0" || text == "1") {
        return true;
    }
    const std::string folded = lowered(text);
    return folded == "true" || folded == "false";
}

bool matchesRegex(const std::string& text, const std::string& pattern)
{
    try {
        // The pattern is compiled on every call; both an invalid pattern and a match that
        // boost::regex gives up on throw, and each becomes false.
        return boost::regex_match(text, boost::regex(pattern));
    } catch (...) {
        return false;
    }
}

bool equals(std::string_view a, std::string_view b, bool ignoreCase)
{
    // ASCII folding keeps lengths, so texts of different lengths can never match.
    if (a.size() != b.size()) {
        return false;
    }
    if (!ignoreCase) {
        return a == b;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (toUpperAscii(a[i]) != toUpperAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool contains(const std::string& text, const std::string& part, bool ignoreCase)
{
    if (!ignoreCase) {
        return text.find(part) != std::string::npos;
    }
    // Both sides are folded to lower-case copies; an empty part is found in any text.
    return lowered(text).find(lowered(part)) != std::string::npos;
}

bool startsWith(std::string_view text, std::string_view prefix, bool ignoreCase)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    return equals(text.substr(0, prefix.size()), prefix, ignoreCase);
}

bool endsWith(const std::string& text, const std::string& suffix, bool ignoreCase)
{
    if (text.size() < suffix.size()) {
        return false;
    }
    return equals(text.substr(text.size() - suffix.size()), suffix, ignoreCase);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // An empty from would be found again at the current position on every pass, so the loop would
    // never end.
    if (from.empty()) {
        return;
    }
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Skipping past the inserted text stops a replacement that contains from, e.g. "a" to
        // "aa", from being replaced again.
        position += to.size();
    }
}

std::string uint64ToString(uint64_t value)
{
    // 24 characters hold the 20 digits of 2^64-1 or the sign and 19 digits of the int64_t minimum,
    // so to_chars cannot run out of room and result.ptr marks the end.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    return std::string(digits, result.ptr);
}

std::string int64ToString(int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    return std::string(digits, result.ptr);
}

std::string doubleToString(double value, int32_t width, int32_t precision)
{
    std::ostringstream text;
    // The classic locale keeps '.' as the decimal point and adds no digit grouping.
    text.imbue(std::locale::classic());
    // 3.14159 with width 7 and precision 2 gives "0003.14"; a width of 0 adds no padding.
    text << std::fixed << std::setprecision(precision) << std::setfill('0') << std::right << std::setw(width) << value;
    return text.str();
}

std::string boolToString(bool value)
{
    return value ? "True" : "False";
}

void appendBoolField(std::string& text, std::string_view label, bool value)
{
    text += label;
    text += boolToString(value);
    text += '\n';
}

std::string formatCapacity(uint64_t bytes, bool decimalUnits, bool integerOnly)
{
    static const char* const UNITS[] = {"MB", "GB", "TB", "PB"};
    const double base = decimalUnits ? 1000.0 : 1024.0;
    // Starts in MB, then steps up while the value reaches base, stopping at PB. 3,000,000,000
    // bytes in decimal units is 3000 MB, then "3.00 GB"; below one MB the result is a fraction of
    // MB, e.g. "0.50 MB".
    double value = static_cast<double>(bytes) / base / base;
    size_t unit = 0;
    while (unit + 1 < std::size(UNITS) && value >= base) {
        value /= base;
        ++unit;
    }
    // integerOnly truncates toward zero, so 1.99 GB shows as "1 GB".
    const std::string number = integerOnly ? int64ToString(static_cast<int64_t>(value)) : doubleToString(value, 0, 2);
    return number + " " + UNITS[unit];
}

std::string insertSeparators(const std::string& text, char separator, int32_t group)
{
    if (group <= 0 || text.size() <= static_cast<size_t>(group)) {
        return text;
    }
    const size_t step = static_cast<size_t>(group);
    std::string result;
    result.reserve(text.size() + text.size() / step);
    // head is the size of the short leftmost group: "1234567" with group 3 has head 1 and gives
    // "1,234,567"; "123456" has head 0, and the i != 0 test keeps a separator off the front.
    const size_t head = text.size() % step;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != 0 && i >= head && (i - head) % step == 0) {
            result.push_back(separator);
        }
        result.push_back(text[i]);
    }
    return result;
}

std::string toHex(uint64_t value, int32_t width)
{
    // 16 digits cover 64 bits; the do-while makes 0 produce "0". Digits are gathered lowest first
    // and copied out in reverse, and a width below the digit count never truncates.
    char digits[16];
    size_t count = 0;
    do {
        digits[count++] = HEX_DIGITS[value & 0xF];
        value >>= 4;
    } while (value != 0);
    const size_t fill = width > 0 && static_cast<size_t>(width) > count ? static_cast<size_t>(width) - count : 0;
    std::string text(fill, '0');
    while (count > 0) {
        text.push_back(digits[--count]);
    }
    return text;
}

void appendHexField(std::string& text, std::string_view label, uint64_t value, int32_t width,
                    std::string_view separator)
{
    text += label;
    text += toHex(value, width);
    text += separator;
    text += uint64ToString(value);
    text += ")\n";
}

std::string bytesToHexString(const void* data, uint32_t count)
{
    if (data == nullptr) {
        return std::string();
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    // Widened to size_t so doubling a large count cannot overflow 32 bits.
    text.reserve(size_t{count} * 2);
    for (uint32_t i = 0; i < count; ++i) {
        text.push_back(HEX_DIGITS[bytes[i] >> 4]);
        text.push_back(HEX_DIGITS[bytes[i] & 0xF]);
    }
    return text;
}

std::string bufferToHexString(const void* data, int32_t count)
{
    return count <= 0 ? std::string() : bytesToHexString(data, static_cast<uint32_t>(count));
}

std::string payloadToHexString(const Payload& payload)
{
    return bytesToHexString(payload.data(), payload.size());
}

std::string toHexValue(const void* data, uint32_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool allZero = true;
    // Stops at the first non-zero byte. Four zero bytes give "0x0", but {0x00, 0x1A} keeps its
    // leading zero byte: "0x001A".
    for (uint32_t i = 0; bytes != nullptr && i < count && allZero; ++i) {
        allZero = bytes[i] == 0;
    }
    return allZero ? std::string("0x0") : "0x" + bytesToHexString(data, count);
}

std::string hexDump(const void* data, uint32_t count, int32_t bytesPerLine)
{
    if (data == nullptr || count == 0) {
        return std::string();
    }
    const uint32_t perLine = bytesPerLine > 0 ? static_cast<uint32_t>(bytesPerLine) : 16;
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string text;
    // lineStart is 64-bit so lineStart + perLine cannot wrap when count is near the 32-bit
    // maximum.
    for (uint64_t lineStart = 0; lineStart < count; lineStart += perLine) {
        const uint32_t lineEnd = static_cast<uint32_t>(std::min<uint64_t>(count, lineStart + perLine));
        text += toHex(lineStart, 4);
        text += ": ";
        for (uint64_t i = lineStart; i < lineEnd; ++i) {
            const uint64_t column = i - lineStart;
            // An extra blank before every eighth byte after the first: with 16 bytes a line, the
            // second group of eight starts at column 8.
            if (column >= 8 && column % 8 == 0) {
                text.push_back(' ');
            }
            text.push_back(HEX_DIGITS[bytes[i] >> 4]);
            text.push_back(HEX_DIGITS[bytes[i] & 0xF]);
            text.push_back(' ');
        }
        text.push_back(' ');
        for (uint64_t i = lineStart; i < lineEnd; ++i) {
            // 33..126 excludes the space, so a space byte shows as '.'.
            text.push_back(bytes[i] >= 33 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.');
        }
        if (lineEnd < count) {
            text.push_back('\n');
        }
    }
    return text;
}

template <typename T>
T hexToInt(const std::string& text)
{
    if (!isHex(text)) {
        QVK_LOG_ERROR << "ERROR!!! String is not a valid hexadecimal number";
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(readHexDigits(text, hasHexPrefix(text) ? 2 : 0));
}
// The template body exists only in this file; these four explicit instantiations, paired with the
// header's extern template lines, are what callers link against, so any other T has no definition.
template uint64_t hexToInt<uint64_t>(const std::string&);
template uint32_t hexToInt<uint32_t>(const std::string&);
template uint16_t hexToInt<uint16_t>(const std::string&);
template uint8_t hexToInt<uint8_t>(const std::string&);

int64_t toInt64(const std::string& text)
{
    return decimalOrHex<int64_t>(text);
}
uint64_t toUint64(const std::string& text)
{
    return decimalOrHex<uint64_t>(text);
}
uint16_t toUint16(const std::string& text)
{
    return decimalOrHex<uint16_t>(text);
}

std::optional<uint64_t> toWholeUint64(const std::string& text, int base)
{
    uint64_t value = 0;
    const char* const last = text.data() + text.size();
    // from_chars itself rejects blanks, a sign and "0x"; end != last catches trailing characters,
    // and a value over 64 bits reports out of range.
    const auto [end, error] = std::from_chars(text.data(), last, value, base);
    if (text.empty() || error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> toExactUint64(const std::string& text)
{
    if (isNumeric(text)) {
        return toWholeUint64(text, 10);
    }
    // "0x1F" and "1F" both give 31, while "0x" alone leaves the empty text and gives nothing.
    return toWholeUint64(hasHexPrefix(text) ? text.substr(2) : text, 16);
}

std::optional<uint64_t> toPropertyUint64(const std::string& text)
{
    if (text.empty() || text == "0x" || text == "0X") {
        return 0;
    }
    return toExactUint64(text);
}

uint64_t parseHex(const std::string& text)
{
    size_t position = 0;
    while (position < text.size() && isBlank(text[position])) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // Both prefix characters must be present; "0x" with nothing after it reads 0.
    if (position + 1 < text.size() && text[position] == '0' &&
        (text[position + 1] == 'x' || text[position + 1] == 'X')) {
        position += 2;
    }
    const uint64_t value = readHexDigits(text, position);
    // An unsigned result has no room for a negative number: it reads as 0, not wrapped.
    return negative ? 0 : value;
}

double toDouble(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    // A failed read leaves 0, an out-of-range one the largest finite value.
    return std::isfinite(value) ? value : 0;
}

Payload hexStringToPayload(const std::string& text, const std::string& separator)
{
    // Works on a copy so the caller's text keeps its separators.
    std::string digits = text;
    if (!separator.empty()) {
        replaceAll(digits, separator, "");
    }
    // Payload sizes are 32-bit, so a text of more than 2^32-1 bytes also gives an empty payload.
    if (digits.size() % 2 != 0 || digits.size() / 2 > std::numeric_limits<uint32_t>::max()) {
        return Payload();
    }
    Payload bytes(static_cast<uint32_t>(digits.size() / 2));
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        // Each pair goes through hexToInt, so a non-hex pair logs an error; the pair "0x" passes
        // isHex as a bare prefix and reads as 0.
        bytes.data()[i] = hexToInt<uint8_t>(digits.substr(size_t{i} * 2, 2));
    }
    return bytes;
}

std::string cleanString(const std::string& text)
{
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Control characters and every byte from 0x80 up are dropped, so multi-byte UTF-8
        // characters vanish whole.
        if (byte >= 0x20 && byte <= 0x7E) {
            printable.push_back(c);
        }
    }
    // Only spaces are trimmed, since tabs and line ends were already dropped above; empty or
    // all-space text gives "".
    const size_t first = printable.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = printable.find_last_not_of(' ');
    return printable.substr(first, last - first + 1);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> fields;
    if (delimiters.empty()) {
        fields.push_back(text);
        return fields;
    }
    size_t start = 0;
    for (;;) {
        // "a,,b" split on "," gives "a", "", "b"; a trailing delimiter adds a final empty field
        // and empty text gives one empty field.
        const size_t cut = text.find_first_of(delimiters, start);
        if (cut == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
}

std::string wideToNarrow(const std::u16string& text)
{
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // Higher bits are lost: U+0141 becomes 0x41, 'A'.
        narrow[i] = static_cast<char>(text[i] & 0xFF);
    }
    return narrow;
}

std::string wideToNarrow(const std::wstring& text)
{
    std::string narrow(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        // wchar_t may be signed, so it is widened before masking.
        narrow[i] = static_cast<char>(static_cast<uint32_t>(text[i]) & 0xFF);
    }
    return narrow;
}

std::string_view charArrayView(const void* chars, uint32_t length)
{
    if (chars == nullptr) {
        return {};
    }
    const auto* bytes = static_cast<const char*>(chars);
    // memchr looks no further than length, so fixed-size fields without a terminating zero are
    // never read past their end.
    const void* zero = std::memchr(bytes, '\0', length);
    // The view points into the caller's buffer and is valid only while that buffer is.
    return std::string_view(bytes, zero == nullptr ? length : static_cast<const char*>(zero) - bytes);
}

std::string fromCharArray(const void* chars, uint32_t length)
{
    return std::string(charArrayView(chars, length));
}

} // namespace qvk::core::strings

namespace qvk::core {

bool isVersionLowerThanThreshold(const std::string& version)
{
    if (version.empty()) {
        return false;
    }
    std::vector<std::string> mine = strings::split(version, ".");
    std::vector<std::string> limit = strings::split(constants::VSX_THRESHOLD_VERSION, ".");
    const size_t count = std::max(mine.size(), limit.size());
    mine.resize(count, "0");
    limit.resize(count, "0");
    for (size_t i = 0; i < count; ++i) {
        // Parts go through toUint16: all-digit parts are decimal, but a part like "1b" passes
        // isHex and reads as 27, and decimal parts above 65535 saturate.
        const uint16_t a = strings::toUint16(mine[i]);
        const uint16_t b = strings::toUint16(limit[i]);
        if (a != b) {
            return a < b;
        }
    }
    // Reached only when every part matches, so a version equal to the threshold counts as lower.
    return true;
}

} // namespace qvk::core
