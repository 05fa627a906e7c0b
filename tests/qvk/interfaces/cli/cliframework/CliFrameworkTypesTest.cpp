/*
 * Checks the shared helpers of the CLI framework: ASCII-only case folding, the numeric-text test,
 * token type names, blank trimming and the debug stream's delivery to a log hook. Each test feeds
 * fixed inputs and pins the exact result. The last test changes `debugStream`, which other tests
 * also use, so it installs its hook and level only for its own messages and restores both before
 * asserting.
 */
#include <gtest/gtest.h>

#include "qvk/interfaces/cli/cliframework/CliFrameworkTypes.h"

namespace cli::framework {
namespace {

TEST(CliFrameworkTypes, CaseInsensitiveEqualityIsAscii)
{
    EXPECT_TRUE(stringsIEqual("-HELP", "-help"));
    EXPECT_FALSE(stringsIEqual("-help", "-hel"));
    EXPECT_FALSE(stringsIEqual("\xC9", "\xE9")); // bytes above ASCII are never folded
    EXPECT_EQ(toLower("ShOw-ALL\xC9"), "show-all\xC9");
}

// The table fixes the present behaviour case by case: empty text is not numeric, a lone "-", "."
// or "-." is, "007" and "0.5" are not while "-05" is, and a "+" sign, a leading blank or an
// exponent all fail.
TEST(CliFrameworkTypes, NumericTest)
{
    const struct {
        const char* text;
        bool numeric;
    } cases[] = {
        {"", false},    {"0", true},    {"10", true},     {"-12.5", true}, {"-", true},   {".", true},    {"-.", true},
        {"007", false}, {"0.5", false}, {"1.2.3", false}, {"+5", false},   {" 5", false}, {"1e3", false}, {"-05", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringIsNumeric(c.text), c.numeric) << '"' << c.text << '"';
    }
}

TEST(CliFrameworkTypes, TokenTypeNames)
{
    EXPECT_EQ(tokenTypeToString(TokenType::Unknown), "UNKNOWN");
    EXPECT_EQ(tokenTypeToString(TokenType::Value), "Value");
    EXPECT_EQ(tokenTypeToString(TokenType::Comma), "Comma");
    // Values outside the enumeration, such as 8 or -1, give an empty name rather than "UNKNOWN".
    EXPECT_EQ(tokenTypeToString(static_cast<TokenType>(8)), "");
    EXPECT_EQ(tokenTypeToString(static_cast<TokenType>(-1)), "");
}

TEST(CliFrameworkTypes, TrimRemovesBlanksAndTabsOnly)
{
    EXPECT_EQ(trim(" \tshow -all \t"), "show -all");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    // Newlines are kept because only blanks and tabs count as trim characters.
    EXPECT_EQ(trim("\nx\n"), "\nx\n");
}

class RecordingHook : public LogHook {
public:
    void write(const LogRecord& record) override { records.push_back(record); }
    std::vector<LogRecord> records;
};

// With no hook installed, a flushed message is dropped and the stream's buffer is still emptied,
// so `text()` reads "".
TEST(CliFrameworkTypes, DebugStreamDeliversOnlyToAnInstalledHook)
{
    debugStream << "dropped " << std::int32_t{7};
    flushDebugStream();
    EXPECT_EQ(debugStream.text(), "");

    RecordingHook hook;
    debugStream.setHook(&hook);
    // The level is saved so it can be put back at the end, because other tests rely on the
    // stream's settings.
    const std::int32_t level = debugStream.level;
    debugStream.level = 2;
    {
        CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::test");
        debugStream << "message " << std::uint64_t{42};
        flushDebugStream();
    }
    // A level-3 message fails the threshold of 2 even with the hook installed, so it never reaches
    // `records`.
    debugStream.level = 3;
    debugStream << "too detailed";
    flushDebugStream();
    debugStream.setHook(nullptr);
    debugStream.level = level;

    // Scope traces are level 3 and never pass the fixed threshold of 2.
    ASSERT_EQ(hook.records.size(), 1U);
    EXPECT_EQ(hook.records[0].message, "message 42");
    EXPECT_EQ(hook.records[0].level, 2);
    EXPECT_EQ(hook.records[0].file, "");
    EXPECT_EQ(hook.records[0].line, 0);
    EXPECT_EQ(debugStream.text(), "");
}

} // namespace
} // namespace cli::framework
