/*
 * Checks `CommandSpec`: how duplicate options are dropped, how each part and a whole command are
 * rendered as syntax text, how specs are ordered by name, and how the help option and the part
 * lists are found. The syntax cases trace the rendering rules one at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

namespace cli::framework {
namespace {

// `addOption` returns the part that was kept, so a second "-force" leaves the first description
// and the count at 1, while "-Force" counts as a new name because names are matched with their
// case.
TEST(CommandSpec, FirstDeclarationOfANameWins)
{
    CommandSpec spec(3, "Load", VERB_LOAD, "d");
    spec.addOption(OPTION_FORCE);
    CommandPart other = OPTION_FORCE;
    other.description = "other";
    other.required = true;
    const CommandPart& kept = spec.addOption(other);
    EXPECT_EQ(kept.description, "Force the operation");
    EXPECT_EQ(spec.options.size(), 1U);

    CommandPart capitalised = OPTION_FORCE;
    capitalised.name = "-Force";
    spec.addOption(capitalised);
    EXPECT_EQ(spec.options.size(), 2U);
}

// Traced rules: an optional part is bracketed and a required one is not, aliases join with "|", a
// value that is not required is shown as "[(text)]", an empty valueText shows no value, properties
// render as "name = (value)", and each part ends with a blank. For example "-x" with "path" gives
// "[-x [(path)]] ".
TEST(CommandSpec, PartSyntax)
{
    const struct {
        CommandPart part;
        bool isProperty;
        const char* text;
    } cases[] = {
        {OPTION_DISPLAY, false, "[-display|-d (Property1,...)] "},
        {CommandPart{.name = "-x", .valueText = "path"}, false, "[-x [(path)]] "},
        {CommandPart{.name = "-source", .required = true, .valueText = "path"}, false, "-source [(path)] "},
        {CommandPart{.name = "-y", .valueText = "", .valueRequired = true}, false, "[-y] "},
        {PROPERTY_VERB, true, "[verb = (verb)] "},
        {CommandPart{.name = "Slot", .required = true, .valueText = "n"}, true, "Slot = [(n)] "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommandSpec::listToString({c.part}, c.isProperty), c.text);
    }
    EXPECT_EQ(CommandSpec::listToString({OPTION_HELP, OPTION_FORCE, OPTION_OUTPUT}, false),
              "[-help|-h] [-force|-f] [-output|-o (text|nvmxml|json)] ");
}

TEST(CommandSpec, OneLineSyntax)
{
    CommandSpec help(0, "Help", VERB_HELP, "");
    help.addProperty(PROPERTY_VERB);
    help.addProperty(PROPERTY_NAME);
    // `asStr` puts the verb first and drops the trailing blank that `listToString` leaves.
    EXPECT_EQ(help.asStr(), "help [verb = (verb)] [Name = (name)]");
    EXPECT_EQ(CommandSpec(0, "Bare", "version", "").asStr(), "version");
    EXPECT_EQ(testing::loadCommand().asStr(),
              "load [-force|-f] [-help|-h] [-output|-o (text|nvmxml|json)] [-voraxssd [(Index)]] [Slot = (slot)]");
}

// Names that differ only by case are equal, so neither is less; a shorter prefix sorts first, and
// "apple" before "Banana" shows case is folded, since plain byte order would put 'B' first.
TEST(CommandSpec, NameOrderIgnoresCase)
{
    const CommandSpec lower(0, "help", "", "");
    const CommandSpec upper(0, "Help", "", "");
    const CommandSpec longer(0, "HelpFeature", "", "");
    EXPECT_FALSE(CommandSpec::lessByName(lower, upper));
    EXPECT_FALSE(CommandSpec::lessByName(upper, lower));
    EXPECT_TRUE(CommandSpec::lessByName(upper, longer));
    EXPECT_FALSE(CommandSpec::lessByName(longer, upper));
    EXPECT_TRUE(CommandSpec::lessByName(CommandSpec(0, "apple", "", ""), CommandSpec(0, "Banana", "", "")));
}

// `hasHelpOption` finds the help option only under its exact name, so "-HELP" does not count.
// `getCommandPart` maps a token type to the matching list and gives null for a verb.
TEST(CommandSpec, HelpOptionAndPartLists)
{
    CommandSpec spec = testing::showCommand();
    EXPECT_TRUE(CommandSpec::hasHelpOption(spec));
    EXPECT_TRUE(CommandSpec::hasHelpOption(testing::loadCommand()));
    CommandSpec bare(0, "x", "show", "");
    CommandPart help = OPTION_HELP;
    help.name = "-HELP";
    bare.addOption(help);
    EXPECT_FALSE(CommandSpec::hasHelpOption(bare));

    EXPECT_EQ(getCommandPart(spec, TokenType::Option), &spec.options);
    EXPECT_EQ(getCommandPart(spec, TokenType::Target), &spec.targets);
    EXPECT_EQ(getCommandPart(spec, TokenType::Property), &spec.properties);
    EXPECT_EQ(getCommandPart(spec, TokenType::Verb), nullptr);
}

} // namespace
} // namespace cli::framework
