/*
 * Tests how Lexer turns command-line words into typed tokens, using the command specs it was built
 * with. Words are compared with verbs, options, aliases, targets and properties without regard to
 * case and are rewritten to the spec's spelling; "=" and "," become tokens of their own, and the
 * words after a target, option or property may become values. Most cases use TestSupport's
 * showAndLoad set; others build small specs to show that targets belong to one verb, that names
 * without dashes are handled on a copy, and that Framework::tokenize expands short option names.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"
#include "qvk/interfaces/cli/cliframework/Lexer.h"

namespace cli::framework {
namespace {

using Tokens = std::vector<Token>;
using namespace testing::token_types;

// Used only to print the tokens when a comparison fails.
std::string describe(const Tokens& tokens)
{
    return Framework::tokenArrayToString(tokens);
}

TEST(Lexer, ClassifiesWordsAgainstTheCandidates)
{
    // The cases show: "-f" is read as the alias of "-force"; a property needs "=" or it stays
    // UNKNOWN; only the first "=" splits, so "slot=a=b" gives the value "a=b"; an empty word gives
    // no token; an "=" with no property before it leaves "5" UNKNOWN; each comma is its own token,
    // even when there are no values between them; words before the verb are mostly not typed as
    // values.
    const struct {
        std::vector<std::string> words;
        Tokens tokens;
    } cases[] = {
        {{"SHOW"}, {{"show", VERB}}},
        {{"show", "-VORAXSSD", "1"}, {{"show", VERB}, {"-voraxssd", TARGET}, {"1", VALUE}}},
        {{"load", "-f"}, {{"load", VERB}, {"-force", OPTION}}},
        {{"load", "Slot=2"}, {{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}, {"2", VALUE}}},
        {{"load", "Slot"}, {{"load", VERB}, {"Slot", UNKNOWN}}},
        {{"load", "slot=a=b"}, {{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}, {"a=b", VALUE}}},
        {{"load", "Slot="}, {{"load", VERB}, {"Slot", PROPERTY}, {"=", EQUAL}}},
        {{"load", "=5"}, {{"load", VERB}, {"=", EQUAL}, {"5", UNKNOWN}}},
        {{"show", "-voraxssd", "1,2"},
         {{"show", VERB}, {"-voraxssd", TARGET}, {"1", VALUE}, {",", COMMA}, {"2", VALUE}}},
        {{"show", "a,,b"}, {{"show", VERB}, {"a", UNKNOWN}, {",", COMMA}, {",", COMMA}, {"b", UNKNOWN}}},
        {{"show", ",,,"}, {{"show", VERB}, {",", COMMA}, {",", COMMA}, {",", COMMA}}},
        {{"show", ""}, {{"show", VERB}}},
        {{"-force", "load"}, {{"-force", OPTION}, {"load", VERB}}},
        {{"Slot=1", "load"}, {{"Slot", UNKNOWN}, {"=", EQUAL}, {"1", UNKNOWN}, {"load", VERB}}},
        // An Equal ends an option's value run; the parser then refuses the "=".
        {{"load", "-o=json"}, {{"load", VERB}, {"-output", OPTION}, {"=", EQUAL}, {"json", UNKNOWN}}},
        // The stops: no value marking happens after them.
        {{"-voraxssd", "show"}, {}},
        {{"-force", "-voraxssd", "1"}, {{"-force", OPTION}}},
        {{"show", "load", "-voraxssd", "1"}, {{"show", VERB}, {"load", VERB}}},
        {{"show", "-voraxssd", "show", "2"}, {{"show", VERB}, {"-voraxssd", TARGET}, {"show", VERB}}},
    };
    // Built once and kept const, so every case uses the same lexer and the cases cannot change one
    // another through it.
    const Lexer lexer(testing::showAndLoad());
    for (const auto& c : cases) {
        const Tokens tokens = lexer.tokenize(c.words);
        EXPECT_EQ(tokens, c.tokens) << describe(tokens);
    }
}

TEST(Lexer, TargetsNeedTheirOwnCommandsVerb)
{
    CommandSpec set(2, "Set", "set", "");
    set.addTarget(CommandPart{.name = "-namespace"});
    const Lexer lexer({CommandEntry{testing::showCommand(), nullptr}, CommandEntry{set, nullptr}});
    // "-namespace" belongs only to the "set" command, so after the verb "show" it stays UNKNOWN
    // and so does the word after it.
    EXPECT_EQ(lexer.tokenize({"show", "-namespace", "1"}),
              (Tokens{{"show", VERB}, {"-namespace", UNKNOWN}, {"1", UNKNOWN}}));
}

TEST(Lexer, NormalisesMissingDashesOnItsOwnCopyOnly)
{
    CommandSpec spec(0, "Bare", "show", "");
    spec.addTarget(CommandPart{.name = "drive"});
    spec.addOption(CommandPart{.name = "quick", .alias = "q"});
    spec.addProperty(CommandPart{.name = "Mode"});
    std::vector<CommandEntry> commands{CommandEntry{spec, nullptr}};
    const Lexer lexer(commands);

    // The spec names have no leading dash, yet "-q" and "-DRIVE" are found and come out with a
    // dash and the spec's case.
    EXPECT_EQ(lexer.tokenize({"show", "-q", "-DRIVE", "x", "Mode=1"}), (Tokens{{"show", VERB},
                                                                               {"-quick", OPTION},
                                                                               {"-drive", TARGET},
                                                                               {"x", VALUE},
                                                                               {"Mode", PROPERTY},
                                                                               {"=", EQUAL},
                                                                               {"1", VALUE}}));
    // The caller's entries keep their names as written; only the lexer's own copy gets the dash.
    EXPECT_EQ(commands[0].spec.targets[0].name, "drive");
    EXPECT_EQ(commands[0].spec.options[0].alias, "q");
}

TEST(Lexer, FrameworkReplacesShortOptionNames)
{
    CommandSpec spec(0, "Short", "show", "");
    spec.addOption(CommandPart{.name = "-x"});
    spec.addOption(CommandPart{.name = "-o"});
    const char* words[] = {"show", "-x", "-o", "nvmxml"};
    // Takes an argc/argv pair like main; "-x" and "-o" come back as "-examine" and "-output", and
    // "nvmxml" becomes the value of the option before it.
    const Tokens tokens = Framework::tokenize(4, words, {CommandEntry{spec, nullptr}});
    EXPECT_EQ(tokens, (Tokens{{"show", VERB}, {"-examine", OPTION}, {"-output", OPTION}, {"nvmxml", VALUE}}));
    // Each token is written as its text, its type in brackets and a space, the last one included.
    EXPECT_EQ(describe(tokens), "show[Verb] -examine[Option] -output[Option] nvmxml[Value] ");
}

} // namespace
} // namespace cli::framework
