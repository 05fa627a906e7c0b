/*
 * Tests the text helpers in qvk::core::strings with tables of cases. The areas covered are the
 * hex, numeric, decimal and boolean classifiers, comparisons that fold only ASCII case, number and
 * byte formatting, hex dumps, the hex and decimal readers with their clamping and logging rules,
 * splitting and cleaning, and a version threshold. Each table row is passed to every function it
 * has an answer for. SCOPED_TRACE or streamed text names the failing input. The tests share no
 * state; each log capture covers a single read, so only that call's records are checked.
 */
#include "qvk/core/Strings.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qvk::core::strings {
namespace {

TEST(StringsTest, TextTests)
{
    // Each row gives the answer of all four classifiers for one text. Empty text counts as hex and
    // decimal but not numeric, and a lone "-" counts as decimal. Only "0", "1" and true/false in
    // any letter case count as boolean, so "01" does not.
    const struct {
        std::string text;
        bool hex, numeric, decimal, boolean;
    } cases[] = {
        {"", true, false, true, false},
        {"0x", true, false, false, false},
        {"0X1f", true, false, false, false},
        {"abc", true, false, false, false},
        {"0", true, true, true, true},
        {"1", true, true, true, true},
        {"01", true, true, true, false},
        {"2", true, true, true, false},
        {"0xg", false, false, false, false},
        {"0x1g", false, false, false, false},
        {"x1", false, false, false, false},
        {"1 ", false, false, false, false},
        {"-", false, false, true, false},
        {"-12.5", false, false, true, false},
        {".5", false, false, true, false},
        {"5.", false, false, true, false},
        {"1.2.3", false, false, false, false},
        {"+5", false, false, false, false},
        {"1-2", false, false, false, false},
        {"TRUE", false, false, false, true},
        {"False", false, false, false, true},
        {"yes", false, false, false, false},
        {"\xc3\xa9", false, false, false, false},
    };
    for (const auto& c : cases) {
        // The quotes in the trace make trailing spaces visible, as in "1 ", when a row fails.
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(isHex(c.text), c.hex);
        EXPECT_EQ(isNumeric(c.text), c.numeric);
        EXPECT_EQ(isDecimal(c.text), c.decimal);
        EXPECT_EQ(isBoolean(c.text), c.boolean);
    }
}

TEST(StringsTest, MatchesRegexWholeTextAndSurvivesBadPatterns)
{
    // A match must cover the whole text, so "SSD" fails against "xSSD" though it occurs inside it.
    // A malformed pattern gives false instead of throwing.
    EXPECT_TRUE(matchesRegex("VX2000-512", "VX2.*"));
    EXPECT_FALSE(matchesRegex("xSSD", "SSD"));
    EXPECT_FALSE(matchesRegex("abc", "(unclosed"));
}

TEST(StringsTest, ComparisonsFoldAsciiOnly)
{
    // Each row gives a text, a part and the case flag, with the expected result of all four
    // comparisons. '[' and '{' differ by 0x20 like a letter pair, yet stay unequal because only
    // letters fold. An empty part is contained in, starts and ends any text, and a part longer
    // than the text fails everywhere.
    const struct {
        std::string text, part;
        bool ignoreCase;
        bool equal, contained, starts, ends;
    } cases[] = {
        {"Report.XML", ".xml", true, false, true, false, true},
        {"Report.XML", ".xml", false, false, false, false, false},
        {"ab", "abc", true, false, false, false, false},
        {"abc", "", false, false, true, true, true},
        {"NVMe", "nvme", true, true, true, true, true},
        {"NVMe", "NVME", false, false, false, false, false},
        {"\xc3\x89", "\xc3\xa9", true, false, false, false, false}, // non-ASCII never folds
        {"[", "{", true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.part);
        EXPECT_EQ(equals(c.text, c.part, c.ignoreCase), c.equal);
        EXPECT_EQ(contains(c.text, c.part, c.ignoreCase), c.contained);
        EXPECT_EQ(startsWith(c.text, c.part, c.ignoreCase), c.starts);
        EXPECT_EQ(endsWith(c.text, c.part, c.ignoreCase), c.ends);
    }
}

TEST(StringsTest, ReplaceAll)
{
    // Inserted text is not searched again, so turning "a" into "aa" in "aaa" gives six letters
    // instead of looping. An empty from-text leaves the text untouched.
    const struct {
        std::string text, from, to, result;
    } cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},    {"abc", "x", "y", "abc"},        {"abc", "", "y", "abc"},
        {"01:A0:ff", ":", "", "01A0ff"}, {"a.b.c", ".", "::", "a::b::c"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        replaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.result) << c.text << " " << c.from << " " << c.to;
    }
}

TEST(StringsTest, NumbersToText)
{
    EXPECT_EQ(uint64ToString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(int64ToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(toString<uint8_t>(200), "200");
    EXPECT_EQ(toString<uint16_t>(65535), "65535");
    EXPECT_EQ(toString<uint32_t>(4000000000u), "4000000000");
    EXPECT_EQ(toString<int32_t>(-5), "-5");
    EXPECT_EQ(toDecimalString<uint64_t>(0), "0");
    EXPECT_EQ(toDecimalString<uint8_t>(7), "7");
    // The second argument is a total width padded with zeros and the third a count of decimals, so
    // 3.14159 at width 8 with 2 decimals is the eight characters "00003.14".
    EXPECT_EQ(doubleToString(3.14159, 8, 2), "00003.14");
    // With no decimals, 2.5 prints as "2", not "3".
    EXPECT_EQ(doubleToString(2.5, 0, 0), "2");
    EXPECT_EQ(boolToString(true), "True");
    EXPECT_EQ(boolToString(false), "False");
    // Groups are counted from the right, so "1234567" gets separators after 1 and 4. A group size
    // of zero or less leaves the text unchanged.
    EXPECT_EQ(insertSeparators("1234567", ',', 3), "1,234,567");
    EXPECT_EQ(insertSeparators("123456", ',', 3), "123,456");
    EXPECT_EQ(insertSeparators("123", ',', 3), "123");
    EXPECT_EQ(insertSeparators("1234", ',', 0), "1234");
    EXPECT_EQ(insertSeparators("1234", ',', -2), "1234");
}

TEST(StringsTest, FormatCapacity)
{
    // Binary units step by 1024 and decimal units by 1000. In decimal, 1500000000 bytes is 1.50 GB
    // and 500000 bytes shows as 0.50 MB. The largest value, 2^64 bytes over 2^50, reads 16384 PB,
    // so PB is the top unit and is not capped.
    const struct {
        uint64_t bytes;
        bool decimalUnits, integerOnly;
        std::string text;
    } cases[] = {
        {3ull << 30, false, false, "3.00 GB"}, {3ull << 30, false, true, "3 GB"},
        {1ull << 50, false, true, "1 PB"},     {1500000000ull, true, false, "1.50 GB"},
        {500000ull, true, false, "0.50 MB"},   {std::numeric_limits<uint64_t>::max(), false, true, "16384 PB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatCapacity(c.bytes, c.decimalUnits, c.integerOnly), c.text) << c.bytes;
    }
}

TEST(StringsTest, HexText)
{
    const uint8_t bytes[] = {0x01, 0x00, 0xAB};
    const uint8_t zeros[4] = {};
    // Zeros pad up to the requested width, but a longer value is never cut: 0xABCDE at width 2
    // stays "ABCDE", and zero at width 0 is still "0".
    EXPECT_EQ(toHex(uint64_t{255}, 4), "00FF");
    EXPECT_EQ(toHex(uint64_t{0xABCDE}, 2), "ABCDE");
    EXPECT_EQ(toHex(uint64_t{0}, 0), "0");
    EXPECT_EQ(toHex(uint64_t{0x1F}, -3), "1F");
    // A negative int32_t prints as sixteen F digits, the full 64-bit pattern, although only 8 were
    // asked for. The unsigned types below print only their own digits.
    EXPECT_EQ(toHex<int32_t>(-1, 8), "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(toHex<uint8_t>(0xA, 2), "0A");
    EXPECT_EQ(toHex<uint16_t>(0xFFFF, 0), "FFFF");
    EXPECT_EQ(toHex<uint32_t>(0x80000000u, 0), "80000000");
    EXPECT_EQ(bytesToHexString(bytes, 3), "0100AB");
    EXPECT_EQ(bytesToHexString(bytes, 0), "");
    // A null buffer or a zero or negative length gives empty text instead of reading memory.
    EXPECT_EQ(bytesToHexString(nullptr, 3), "");
    EXPECT_EQ(bufferToHexString(bytes, 2), "0100");
    EXPECT_EQ(bufferToHexString(bytes, -1), "");
    EXPECT_EQ(payloadToHexString(Payload(bytes, 3)), "0100AB");
    EXPECT_EQ(payloadToHexString(Payload()), "");
    // An all-zero or empty buffer prints as "0x0". Otherwise the bytes are written in order after
    // the prefix, as with 01 00 giving "0x0100".
    EXPECT_EQ(toHexValue(zeros, 4), "0x0");
    EXPECT_EQ(toHexValue(zeros, 0), "0x0");
    EXPECT_EQ(toHexValue(bytes, 2), "0x0100");
}

TEST(StringsTest, HexDump)
{
    const uint8_t abc[] = {0x41, 0x42, 0x0A};
    // A line holds a four-digit hex offset, the bytes, two spaces, then the characters with
    // unprintable ones shown as '.'. Here 0x0A is a newline and shows as '.'.
    EXPECT_EQ(hexDump(abc, 3, 16), "0000: 41 42 0A  AB.");
    EXPECT_EQ(hexDump(abc, 0, 16), "");
    EXPECT_EQ(hexDump(nullptr, 3, 16), "");
    // A line length of 0 or less uses 16.
    EXPECT_EQ(hexDump(abc, 3, 0), "0000: 41 42 0A  AB.");
    EXPECT_EQ(hexDump(abc, 3, -8), "0000: 41 42 0A  AB.");

    uint8_t bytes[18];
    for (uint8_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<uint8_t>(0x20 + i);
    }
    // At 16 per line an extra space splits the bytes into two halves of eight. 0x20 appears as
    // '.', so space counts as unprintable. The second line starts at offset 0010 (16) and ends
    // without a newline.
    EXPECT_EQ(hexDump(bytes, 18, 16), "0000: 20 21 22 23 24 25 26 27  28 29 2A 2B 2C 2D 2E 2F  .!\"#$%&'()*+,-./\n"
                                      "0010: 30 31  01");
    // A line length of 2 gives offsets 0000 and 0002, with no middle gap and no trailing newline.
    EXPECT_EQ(hexDump(bytes, 3, 2), "0000: 20 21  .!\n0002: 22  \"");
}

TEST(StringsTest, HexReaders)
{
    // Only the low bits that fit the type are kept, so "1FF" as uint8_t is 0xFF and "100" is 0x00.
    EXPECT_EQ(hexToInt<uint8_t>("1FF"), 0xFF);
    EXPECT_EQ(hexToInt<uint8_t>("100"), 0x00);
    EXPECT_EQ(hexToInt<uint16_t>("0x1234"), 0x1234);
    EXPECT_EQ(hexToInt<uint32_t>("0XdeadBEEF"), 0xDEADBEEFu);
    EXPECT_EQ(hexToInt<uint64_t>(""), 0u);
    EXPECT_EQ(hexToInt<uint64_t>("0x"), 0u);
    // Leading zeros don't count toward overflow. A seventeenth significant digit clamps uint64_t
    // to its maximum instead of wrapping.
    EXPECT_EQ(hexToInt<uint64_t>("00000000000000000000FFFFFFFFFFFFFFFF"), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(hexToInt<uint64_t>("10000000000000000"), std::numeric_limits<uint64_t>::max());
    // A non-hex character gives all bits set for the type, such as 0xFFFFFFFF for uint32_t. Empty
    // text and a bare "0x" give 0.
    EXPECT_EQ(hexToInt<uint32_t>("12g"), 0xFFFFFFFFu);
    EXPECT_EQ(hexToInt<uint8_t>("zz"), 0xFF);

    // parseHex skips leading spaces, reads hex up to the first non-hex character and accepts a 0x
    // prefix. Unreadable or negative text gives 0, and too many digits clamp to the maximum.
    EXPECT_EQ(parseHex("1A"), 0x1Au);
    EXPECT_EQ(parseHex("0x1Azz"), 0x1Au);
    EXPECT_EQ(parseHex("  ff"), 0xFFu);
    EXPECT_EQ(parseHex("zz"), 0u);
    EXPECT_EQ(parseHex(""), 0u);
    EXPECT_EQ(parseHex("-1"), 0u);
    EXPECT_EQ(parseHex("1FFFFFFFFFFFFFFFFF"), std::numeric_limits<uint64_t>::max());
}

TEST(StringsTest, OnlyInvalidHexTextIsLoggedAsAnError)
{
    // Each row runs one read in a lambda under its own LogCapture. It states whether exactly one
    // error record must come out of it.
    const struct {
        const char* what;
        void (*read)();
        bool logged;
    } cases[] = {
        {"hexToInt of 12g", [] { (void)hexToInt<uint32_t>("12g"); }, true},
        {"hexToInt of 0x", [] { (void)hexToInt<uint8_t>("0x"); }, false},
        {"toUint16 of 1 2", [] { (void)toUint16("1 2"); }, false},
        {"toInt64 of 1A", [] { (void)toInt64("1A"); }, false},
        {"hexStringToPayload of zz01", [] { (void)hexStringToPayload("zz01", ""); }, true},
        {"parseHex of zz", [] { (void)parseHex("zz"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const marlux::testing::LogCapture capture;
        c.read();
        const auto records = capture.records();
        if (!c.logged) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].severity, logging::Severity::error);
        // Only the text from the first ": " onward is compared, so the logger's prefix does not
        // matter.
        EXPECT_EQ(records[0].text.substr(records[0].text.find(": ")),
                  ": ERROR!!! String is not a valid hexadecimal number");
    }
}

TEST(StringsTest, DecimalOrHexReadersNeverWrap)
{
    // Text with hex letters is read as hex, so "1e3" is 0x1E3, not 1000. A '.' ends the number.
    // Out-of-range decimal text gives the type's limit, and a negative value gives 0 to the
    // unsigned readers.
    const struct {
        std::string text;
        int64_t asInt64;
        uint64_t asUint64;
        uint16_t asUint16;
    } cases[] = {
        {"10", 10, 10, 10},
        {"1A", 0x1A, 0x1A, 0x1A},
        {"0x1A", 0x1A, 0x1A, 0x1A},
        {"1e3", 0x1E3, 0x1E3, 0x1E3},
        {"-12", -12, 0, 0},
        {" 7", 7, 7, 7},
        {"12.5", 12, 12, 12},
        {"", 0, 0, 0},
        {"words", 0, 0, 0},
        {"70000", 70000, 70000, 65535},
        {"18446744073709551615", std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(), 65535},
        {"99999999999999999999999", std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(), 65535},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), 0, 0},
        {"-99999999999999999999999", std::numeric_limits<int64_t>::min(), 0, 0},
        {"+5", 5, 5, 5},
        {"0x12345", 0x12345, 0x12345, 0x2345}, // the hexadecimal reader keeps the low bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(toInt64(c.text), c.asInt64);
        EXPECT_EQ(toUint64(c.text), c.asUint64);
        EXPECT_EQ(toUint16(c.text), c.asUint16);
    }
}

TEST(StringsTest, ExactReadersRefuseWhatTheyCannotReadWhole)
{
    // toExactUint64 takes only whole text with no sign, spaces or dot, read as hex when it has
    // letters or a prefix and as decimal otherwise. toWholeUint64 in base 16 reads every digit as
    // hex and refuses the prefix, so "10" is 10 to one reader and 0x10 to the other.
    const std::optional<uint64_t> none;
    const struct {
        std::string text;
        std::optional<uint64_t> exact;
        std::optional<uint64_t> wholeHex;
    } cases[] = {
        {"10", 10, 0x10},
        {"1A", 0x1A, 0x1A},
        {"0x1A", 0x1A, none},
        {"0X1a", 0x1A, none},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max(), none},
        {"18446744073709551616", none, none},
        {"FFFFFFFFFFFFFFFF", std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max()},
        {"1FFFFFFFFFFFFFFFF", none, none},
        {"", none, none},
        {"0x", none, none},
        {"0X", none, none},
        {"-1", none, none},
        {"+1", none, none},
        {" 1", none, none},
        {"1 ", none, none},
        {"12.5", none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(toExactUint64(c.text), c.exact);
        EXPECT_EQ(toWholeUint64(c.text, 16), c.wholeHex);
        // A property value reads the digitless hexadecimal texts as 0, all else exactly.
        const bool digitless = c.text.empty() || c.text == "0x" || c.text == "0X";
        EXPECT_EQ(toPropertyUint64(c.text), digitless ? std::optional<uint64_t>(0) : c.exact);
    }
}

TEST(StringsTest, ToDouble)
{
    EXPECT_DOUBLE_EQ(toDouble(" 2.5x"), 2.5);
    EXPECT_DOUBLE_EQ(toDouble("-1e3"), -1000.0);
    EXPECT_DOUBLE_EQ(toDouble("abc"), 0.0);
    EXPECT_DOUBLE_EQ(toDouble(""), 0.0);
    EXPECT_DOUBLE_EQ(toDouble("1e999"), std::numeric_limits<double>::max());
}

TEST(StringsTest, HexStringToPayload)
{
    const struct {
        std::string text, separator;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"01:A0:ff", ":", {0x01, 0xA0, 0xFF}}, {"123", "", {}}, {"", "", {}}, {"zz01", "", {0xFF, 0x01}},
        {"01--02", "--", {0x01, 0x02}},
    };
    for (const auto& c : cases) {
        const Payload payload = hexStringToPayload(c.text, c.separator);
        ASSERT_EQ(payload.size(), c.bytes.size()) << c.text;
        for (uint32_t i = 0; i < payload.size(); ++i) {
            EXPECT_EQ(payload.at(i), c.bytes[i]) << c.text << " byte " << i;
        }
    }
}

TEST(StringsTest, TextShaping)
{
    // Tabs, DEL, bytes above 0x7F and NULs are removed anywhere, not turned into spaces. Spaces
    // are trimmed at both ends, and inner spaces are kept.
    EXPECT_EQ(cleanString("  SSD\tDrive \x7f\xff  "), "SSDDrive");
    EXPECT_EQ(cleanString("   "), "");
    EXPECT_EQ(cleanString(" a b "), "a b");
    EXPECT_EQ(cleanString(std::string("\0A\0", 3)), "A");

    const struct {
        std::string text, delimiters;
        std::vector<std::string> fields;
    } splits[] = {
        {"1.2.", ".", {"1", "2", ""}}, {"a,,b", ",", {"a", "", "b"}},    {"", ",", {""}},
        {"a,b", "", {"a,b"}},          {"a;b,c", ",;", {"a", "b", "c"}},
    };
    for (const auto& c : splits) {
        EXPECT_EQ(split(c.text, c.delimiters), c.fields) << c.text;
    }

    EXPECT_EQ(wideToNarrow(std::u16string(u"A\u0142Z")), "A\x42Z"); // low byte of U+0142
    EXPECT_EQ(wideToNarrow(std::wstring(L"disk")), "disk");

    const char field[8] = {'A', 'B'};
    const char full[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    // Reading stops at the first NUL or at the given length, whichever comes first, so an array
    // without a NUL is still bounded.
    EXPECT_EQ(fromCharArray(field, 8), "AB");
    EXPECT_EQ(fromCharArray(full, 8), "12345678");
    EXPECT_EQ(fromCharArray(full, 3), "123");
    EXPECT_EQ(fromCharArray(nullptr, 8), "");
}

TEST(StringsTest, VersionThreshold)
{
    const struct {
        std::string version;
        bool lower;
    } cases[] = {
        {"17.8.9.1074", true}, {"17.8.9.1074.0", true}, {"17.8.9", true},
        {"17.8.10", false},    {"17.8.9.1075", false},  {"", false},
        {"16.99", true},       {"18", false},           {"17.8.9.1074.1", false},
        {"99999.0", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isVersionLowerThanThreshold(c.version), c.lower) << c.version;
    }
}

} // namespace
} // namespace qvk::core::strings
