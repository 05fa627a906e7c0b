/*
 * Tests how Parser walks token lists against the Show and Load candidates from TestSupport. It
 * checks that Parser narrows the caller's candidate vector in place, records options, targets and
 * properties in getParsedCommand, and reports failures as a SyntaxErrorResult with code 201 and
 * suggested commands. Each case builds a fresh Parser over a fresh vector, because parsing erases
 * candidates. Further tests cover marking of found parts, keeping a requested -output value on
 * error, a very long value list, ParsedCommand::checkValues, and a Parser built without a
 * candidate list.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/Parser.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {
namespace {

using Tokens = std::vector<Token>;
using Map = std::map<std::string, std::string>;
using Names = std::vector<std::string>;
using namespace testing::token_types;

// One table row per token list. Every row is checked for error text, suggestions, surviving
// candidates and the three parsed maps. Even failing rows list what the parser recorded before it
// stopped, and most error rows expect an empty "-output" entry in the options.
TEST(Parser, WalksTheGrammar)
{
    // The rows hold only literals, so a const local array of an unnamed struct keeps the expected
    // values next to their tokens.
    const struct {
        Tokens tokens;
        const char* error; // empty: understood
        Names suggested;   // the error's potential commands
        // Compared against the names left in the vector handed to the Parser, in their original
        // order.
        Names left;        // candidates left
        Map options;
        Map targets;
        Map properties;
    } cases[] = {
        {{{"show", VERB}, {"-voraxssd", TARGET}, {"1", VALUE}}, "", {}, {"Show"}, {}, {{"-voraxssd", "1"}}, {}},
        {{{"show", VERB}, {"-voraxssd", TARGET}, {"1", VALUE}, {",", COMMA}, {"2", VALUE}},
         "",
         {},
         {"Show"},
         {},
         {{"-voraxssd", "1,2"}},
         {}},
        {{{"show", VERB}, {"-voraxssd", TARGET}, {"1", VALUE}, {",", COMMA}},
         "",
         {},
         {"Show"},
         {},
         {{"-voraxssd", "1"}},
         {}},
        {{{"load", VERB}, {"-force", OPTION}, {"-voraxssd", TARGET}, {"Slot", PROPERTY}, {"=", EQUAL}, {"3", VALUE}},
         "",
         {},
         {"Load"},
         {{"-force", ""}},
         {{"-voraxssd", ""}},
         {{"Slot", "3"}}},
        // After "=" any word is the value, also one taken for a verb.
        {{{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}, {"show", VERB}},
         "",
         {},
         {"Load"},
         {},
         {},
         {{"Slot", "show"}}},
        // A property right after an option is that option's value.
        {{{"load", VERB}, {"-force", OPTION}, {"Slot", PROPERTY}}, "", {}, {"Load"}, {{"-force", "Slot"}}, {}, {}},
        {{{"show", VERB}, {"-force", OPTION}},
         "Invalid command. Error at or around '-force'.",
         {"Show"},
         {},
         {{"-force", ""}, {"-output", ""}},
         {},
         {}},
        {{{"load", VERB}, {"-voraxssd", TARGET}, {"-force", OPTION}},
         "Invalid command. Error at or around '-force'.",
         {"Load"},
         {},
         {{"-output", ""}},
         {{"-voraxssd", ""}},
         {}},
        {{{"load", VERB},
          {"Slot", PROPERTY},
          {"=", EQUAL},
          {"1", VALUE},
          {"Slot", PROPERTY},
          {"=", EQUAL},
          {"2", VALUE}},
         "Duplicate token found. The Property 'Slot' was found more than once.",
         {"Load"},
         {},
         {{"-output", ""}},
         {},
         {{"Slot", "1"}}},
        {{{"load", VERB}, {"-force", OPTION}, {"-force", OPTION}},
         "Duplicate token found. The Option '-force' was found more than once.",
         {},
         {"Load"},
         {{"-force", ""}, {"-output", ""}},
         {},
         {}},
        {{{"show", VERB}, {"-voraxssd", TARGET}, {"-voraxssd", TARGET}},
         "Duplicate token found. The Target '-voraxssd' was found more than once.",
         {},
         {"Show"},
         {{"-output", ""}},
         {{"-voraxssd", ""}},
         {}},
        {{{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}},
         "Invalid command. Error at or around '='.",
         {"Load"},
         {},
         {{"-output", ""}},
         {},
         {{"Slot", ""}}},
        {{{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}, {",", COMMA}},
         "Invalid command. Error at or around ','.",
         {"Load"},
         {},
         {{"-output", ""}},
         {},
         {{"Slot", ""}}},
        {{{"show", VERB}, {"Slot", PROPERTY}},
         "Invalid command. Error at or around 'Slot'.",
         {"Show"},
         {},
         {{"-output", ""}},
         {},
         {{"Slot", ""}}},
        {{{"show", VERB}, {"stray", UNKNOWN}},
         "Invalid command. Error at or around 'stray'.",
         {"Show"},
         {},
         {{"-output", ""}},
         {},
         {}},
        {{{"1", VALUE}, {"show", VERB}},
         "Invalid command. Error at or around '1'.",
         {},
         {"Show", "Load"},
         {{"-output", ""}},
         {},
         {}},
        {{}, "No Input.", {"Show", "Load"}, {"Show", "Load"}, {{"-output", ""}}, {}, {}},
    };
    // Each iteration starts over, because the previous parse erased entries from its own vector.
    for (const auto& c : cases) {
        // Show comes first and Load second, which fixes the order expected in the "left" and
        // "suggested" columns.
        std::vector<CommandEntry> commands = testing::showAndLoad();
        Parser parser(&commands);
        const std::unique_ptr<SyntaxErrorResult> error = parser.parse(c.tokens);
        const ParsedCommand parsed = parser.getParsedCommand();
        // The trace shows the expected error text, so a failing row can be identified. It is empty
        // for rows that should parse.
        SCOPED_TRACE(c.error);
        if (*c.error == '\0') {
            // The streamed getText is evaluated only when the expectation fails, and it fails only
            // when error is non-null, so the dereference is reached only with a real result.
            EXPECT_EQ(error, nullptr) << error->getText();
        } else {
            // ASSERT stops this iteration before the dereferences below when no error came back.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->getText(), c.error);
            EXPECT_EQ(error->getErrorCode(), 201);
            EXPECT_EQ(testing::names(error->getPotentialCommands()), c.suggested);
        }
        // On success this is the single matched command. On error it is what survived up to the
        // failing token, for example Load for the duplicate "-force" row.
        EXPECT_EQ(testing::names(commands), c.left);
        EXPECT_EQ(parsed.options, c.options);
        EXPECT_EQ(parsed.targets, c.targets);
        EXPECT_EQ(parsed.properties, c.properties);
    }
}

// Parses a full Load line and inspects the found flags on the one surviving spec. The uppercase
// "-VORAXSSD" still has to match the lowercase target.
TEST(Parser, MarksTheGivenPartsOfTheCandidates)
{
    std::vector<CommandEntry> commands = testing::showAndLoad();
    Parser parser(&commands);
    ASSERT_EQ(parser.parse({{"load", VERB}, {"-force", OPTION}, {"-help", OPTION}, {"-VORAXSSD", TARGET}}), nullptr);
    ASSERT_EQ(commands.size(), 1U);
    // loadCommand adds -force, then -help, then -output, so options[0] is -force and options[1] is
    // -help.
    const CommandSpec& load = commands[0].spec;
    EXPECT_TRUE(load.targets[0].found);
    EXPECT_TRUE(load.options[0].found);  // -force, by the option check after the walk
    EXPECT_FALSE(load.options[1].found); // -help never counts as found
    // Slot was not given, so its flag stays false.
    EXPECT_FALSE(load.properties[0].found);
}

// Every row fails, yet the parsed options must still carry -output so the error can be rendered in
// the requested form. "NVMXML" and the "-o" spelling both end up as "nvmxml", "json" ends up
// empty, and a repeated -output keeps the first value.
TEST(Parser, ErrorsKeepAnRequestedXmlOutput)
{
    const struct {
        Tokens tokens;
        const char* output;
    } cases[] = {
        {{{"show", VERB}, {"bad", UNKNOWN}, {"-output", OPTION}, {"NVMXML", UNKNOWN}}, "nvmxml"},
        {{{"show", VERB}, {"bad", UNKNOWN}, {"-o", OPTION}, {"nvmxml", UNKNOWN}}, "nvmxml"},
        {{{"show", VERB}, {"bad", UNKNOWN}, {"-output", OPTION}, {"json", UNKNOWN}}, ""},
        {{{"show", VERB}, {"-output", OPTION}, {"nvmxml", VALUE}, {"-output", OPTION}}, "nvmxml"},
    };
    for (const auto& c : cases) {
        std::vector<CommandEntry> commands = testing::showAndLoad();
        Parser parser(&commands);
        ASSERT_NE(parser.parse(c.tokens), nullptr);
        // at() throws if "-output" is absent, so this also requires the entry to exist.
        EXPECT_EQ(parser.getParsedCommand().options.at("-output"), c.output);
    }
}

// A default-constructed Parser has no candidate list. The test expects a -help that follows the
// help verb not to be recorded, while the property after it is still parsed.
TEST(Parser, HelpAfterHelpIsPassedOver)
{
    Parser parser;
    EXPECT_EQ(parser.parse({{"help", VERB}, {"-help", OPTION}, {"Name", PROPERTY}, {"=", EQUAL}, {"x", VALUE}}),
              nullptr);
    EXPECT_FALSE(parser.getParsedCommand().options.contains("-help"));
    EXPECT_EQ(parser.getParsedCommand().properties.at("Name"), "x");
}

// 200000 values joined by 199999 commas give 400001 tokens in all. The expected target value is a
// 399999-character string of alternating "7" and ",".
TEST(Parser, LongValueListsDoNotDeepenTheStack)
{
    Tokens tokens{{"show", VERB}, {"-voraxssd", TARGET}};
    std::string expected;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            tokens.push_back({",", COMMA});
            expected += ",";
        }
        tokens.push_back({"7", VALUE});
        expected += "7";
    }
    std::vector<CommandEntry> commands = testing::showAndLoad();
    Parser parser(&commands);
    EXPECT_EQ(parser.parse(tokens), nullptr);
    EXPECT_EQ(parser.getParsedCommand().targets.at("-voraxssd"), expected);
}

// Calls the static ParsedCommand::checkValues directly against Load's parts. The expected results
// are: a bad setting for -force, an unknown option ignored, required values missing for -output
// and Slot, a lowercase "slot" with no error, and a target with an empty value accepted.
TEST(Parser, ValueChecks)
{
    const CommandSpec load = testing::loadCommand();
    const struct {
        // A reference into load's vectors, valid because load is declared above and outlives the
        // array.
        const std::vector<CommandPart>& parts;
        Map given;
        TokenType kind;
        const char* error;
    } cases[] = {
        {load.options, {{"-force", "1"}}, OPTION, "'1' is not a valid setting for the option '-force'."},
        {load.options, {{"-force", ""}, {"-unknown", "x"}}, OPTION, ""},
        {load.options, {{"-output", ""}}, OPTION, "A value is required for the option '-output'."},
        {load.properties, {{"Slot", ""}}, PROPERTY, "A value is required for the property 'Slot'."},
        {load.properties, {{"slot", ""}}, PROPERTY, ""},
        {load.targets, {{"-voraxssd", ""}}, TARGET, ""},
    };
    for (const auto& c : cases) {
        const auto error = ParsedCommand::checkValues(c.parts, c.given, c.kind);
        if (*c.error == '\0') {
            EXPECT_EQ(error, nullptr);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->getText(), c.error);
            EXPECT_EQ(error->getErrorCode(), 201);
        }
    }
}

// With no candidate list, both filters report a match, erasing removes nothing, and an empty parse
// reports "No Input." with no suggestions.
TEST(Parser, WithoutACandidateListEveryFilterKeepsEverything)
{
    Parser parser;
    EXPECT_TRUE(parser.filterOn({"-anything", OPTION}));
    EXPECT_TRUE(parser.filterOnVerb({"show", VERB}));
    parser.eraseAllRemainingCommands();
    EXPECT_TRUE(parser.getRemovedCommands().empty());
    const auto error = parser.parse({});
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getText(), "No Input.");
    EXPECT_TRUE(error->getPotentialCommands().empty());
}

} // namespace
} // namespace cli::framework
