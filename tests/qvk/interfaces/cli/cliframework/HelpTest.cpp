/*
 * Tests how help is built and rendered: the wrapping helpers of HelpResult, the text layout of one
 * command at several console widths, the short listing shown for several commands, the empty and
 * structured forms, and HelpFeature's selection by verb and name. Each test fills a HelpResult or
 * runs the help feature, then turns it into a string with TestSupport's render for one OutputType.
 * A ConsoleWidth object is kept alive around each render, so the width it names shapes the text.
 * Tests that change Framework::getInstance() put back what they changed, because every test in the
 * process shares that object.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"
#include "qvk/interfaces/cli/cliframework/HelpFeature.h"
#include "qvk/interfaces/cli/cliframework/HelpResult.h"

namespace cli::framework {
namespace {

using testing::EchoFeature;
using testing::isValidJson;
using testing::isWellFormedXml;
using testing::render;

// Sample command used by several tests: a description long enough to wrap, the help option, and a
// property whose value is required, so its synopsis reads "[Mode = (fast|slow)]" rather than a
// bare name.
CommandSpec fox()
{
    CommandSpec spec(5, "Fox", VERB_SHOW,
                     "The quick brown fox jumps over the lazy dog while the cat watches from the window sill.");
    spec.addOption(OPTION_HELP);
    spec.addProperty(
        CommandPart{.name = "Mode", .valueText = "fast|slow", .valueRequired = true, .description = "Speed"});
    return spec;
}

TEST(HelpResult, WrapAndCut)
{
    // A width close to the largest 64-bit value, so no word is ever long enough to wrap; the case
    // using it shows that a newline still starts a new indented line.
    constexpr std::uint64_t huge = ~std::uint64_t{0} - 3;
    // The expected strings show the rules of wrapText: each line gets a four-space indent; a word
    // that would pass the width moves to the next line; a word longer than the width is cut into
    // width-sized pieces ("abcdefghij" at 4 gives abcd, efgh, ij); a space left after a full piece
    // starts the next line (" efg"); a trailing newline adds no empty line; empty text still gives
    // one indent and newline; width 0 returns the text unchanged with no indent.
    const struct {
        const char* text;
        std::uint64_t width;
        const char* wrapped;
    } cases[] = {
        {"alpha beta gamma", 10, "    alpha\n    beta gamma\n"},
        {"abcdefghij klm", 4, "    abcd\n    efgh\n    ij\n    klm\n"},
        {"abcd efg", 4, "    abcd\n     efg\n"},
        {" lead", 3, "     le\n    ad\n"},
        {"one\ntwo", huge, "    one\n    two\n"},
        {"line\n", 10, "    line\n"},
        {"", 5, "    \n"},
        {"as it is\n", 0, "as it is\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HelpResult::wrapText(c.text, c.width), c.wrapped) << c.text;
    }
    // cutLine keeps the text before the last space that fits: "alpha b" is the first 7 characters,
    // and its last space gives "alpha". It also stops at the first newline, returns text that fits
    // exactly, and returns nothing at width 0.
    EXPECT_EQ(HelpResult::cutLine("alpha beta", 7), "alpha");
    EXPECT_EQ(HelpResult::cutLine("a\nb", 10), "a");
    EXPECT_EQ(HelpResult::cutLine("abc", 3), "abc");
    EXPECT_EQ(HelpResult::cutLine("abcd", 0), "");
}

TEST(HelpResult, OneCommandFitsTheConsole)
{
    // The name line and the "Description:" heading come out the same at every width.
    const std::string head = "Name: Fox\nDescription:\n";
    const struct {
        int width;
        std::string text;
    } cases[] = {
        {-1, head + "    The quick brown fox jumps over the lazy dog while the cat watches from the window sill.\n"
                    "Synopsis:\n    show [-help|-h] [Mode = (fast|slow)]\nVerb:\n    show\n"
                    "Options:\n    [-help|-h] -- Display help for the command.\nTargets:\n"
                    "Properties:\n    [Mode = (fast|slow)] -- Speed\n\n"},
        {4, head + "The quick brown fox jumps over the lazy dog while the cat watches from the window sill."
                   "Synopsis:\nshow [-help|-h] [Mode = (fast|slow)]Verb:\n    show\n"
                   "Options:\n[-help|-h] -- Display help for the command.Targets:\n"
                   "Properties:\n[Mode = (fast|slow)] -- Speed\n"},
        {80, head + "    The quick brown fox jumps over the lazy dog while the cat watches from the\n    window sill.\n"
                    "Synopsis:\n    show [-help|-h] [Mode = (fast|slow)]\nVerb:\n    show\n"
                    "Options:\n    [-help|-h] -- Display help for the command.\nTargets:\n"
                    "Properties:\n    [Mode = (fast|slow)] -- Speed\n\n"},
        {20, head + "    The quick brown\n    fox jumps over\n    the lazy dog\n    while the cat\n    watches from\n"
                    "    the window sill.\nSynopsis:\n    show [-help|-h]\n    [Mode =\n    (fast|slow)]\nVerb:\n"
                    "    show\nOptions:\n    [-help|-h] --\n    Display help\n    for the command.\nTargets:\n"
                    "Properties:\n    [Mode =\n    (fast|slow)] --\n    Speed\n\n"},
    };
    // Width -1 gives indented text with no wrapping. At width 4, narrower than the indent, the
    // expected text drops the indent and the newline after each wrapped block ("sill.Synopsis").
    // At 80 the indent counts: "    The quick ... from the" is 78 columns, and " window" would
    // make 85. At 20, "    The quick brown" is 19 and " fox" would make 23.
    HelpResult result;
    result.push_back(fox());
    for (const auto& c : cases) {
        // One ConsoleWidth per case, so each render sees only its own width.
        const testing::ConsoleWidth console(c.width);
        EXPECT_EQ(render(result, OutputType::Text), c.text) << "width " << c.width;
    }
}

TEST(HelpResult, ListingOfSeveralCommands)
{
    const testing::ConsoleWidth console(-1);
    // The usage line prints the framework's name, so the test sets a fixed one and keeps the old
    // one to restore.
    const std::string savedName = Framework::getInstance().name;
    Framework::getInstance().name = "marlux";
    HelpResult result;
    result.push_back(CommandSpec(0, "X", "x", ""));
    result.push_back(fox());
    EXPECT_EQ(render(result, OutputType::Text),
              "Usage:  marlux <verb>[<options>][<targets>][<properties>]\n\nCommands: \nX:  \n    x\nFox:\n"
              "    show [-help|-h] [Mode = (fast|slow)]\n");
    // EXPECT_EQ does not leave the test, so this restore runs even when the comparison above
    // fails.
    Framework::getInstance().name = savedName;
}

// An empty selection gets its own output in each form: a message for Text, an empty root for
// NvmXml and Json, and nothing at all for Csv and EsxXml.
TEST(HelpResult, EmptySelection)
{
    HelpResult result;
    EXPECT_EQ(render(result, OutputType::Text), "No commands to display\n");
    EXPECT_EQ(render(result, OutputType::NvmXml), "<Help></Help>\n");
    EXPECT_EQ(render(result, OutputType::Json), "{\n}\n");
    EXPECT_EQ(render(result, OutputType::Csv), "");
    EXPECT_EQ(render(result, OutputType::EsxXml), "");
}

TEST(HelpResult, StructuredForms)
{
    // The description holds quotes, an ampersand and angle brackets, so each form's escaping can
    // be seen: entities in XML, backslashed quotes only in JSON, raw text in CSV.
    CommandSpec spec(0, "Show", VERB_SHOW, "Say \"hi\" & <go>");
    spec.addTarget(CommandPart{.name = "-voraxssd", .valueText = "Index"});
    spec.addOption(OPTION_OUTPUT);
    HelpResult result;
    result.push_back(spec);

    // The target was added before the option, yet every form writes Verb, Options, Targets,
    // Properties in that order, and an empty Properties section is still written.
    const std::string xml = render(result, OutputType::NvmXml);
    EXPECT_EQ(xml,
              "<Help>\n\t<Command Name=\"Show\">\n\t\t<Description>Say &quot;hi&quot; &amp; &lt;go&gt;</Description>\n"
              "\t\t<Verb>show</Verb>\n\t\t<Options>\n"
              "\t\t\t<Option Name=\"-output\" Description=\"Change the output format. One of &quot;text&quot;, "
              "&quot;nvmxml&quot; or &quot;json&quot;.\" Required=\"False\" Value=\"text|nvmxml|json\" "
              "ValueRequired=\"True\"/>\n\t\t</Options>\n"
              "\t\t<Targets>\n\t\t\t<Target Name=\"-voraxssd\" Description=\"\" Required=\"False\" Value=\"Index\" "
              "ValueRequired=\"False\"/>\n\t\t</Targets>\n"
              "\t\t<Properties></Properties>\n\t</Command>\n</Help>\n");
    EXPECT_TRUE(isWellFormedXml(xml));

    const std::string json = render(result, OutputType::Json);
    // In JSON the option's own description reads with single quotes, while XML and CSV show double
    // quotes.
    EXPECT_EQ(json,
              "{\n\t\"Show\": {\n\t\t\"Description\":\"Say \\\"hi\\\" & <go>\",\n\t\t\"Verb\":\"show\",\n"
              "\t\t\"Options\": {\n\t\t\t\"-output\": {\n"
              "\t\t\t\"Description\":\"Change the output format. One of 'text', 'nvmxml' or 'json'.\",\n"
              "\t\t\t\"Required\":false,\n\t\t\t\"Value\":\"text|nvmxml|json\",\n\t\t\t\"ValueRequired\":true\n"
              "\t\t\t}\n\t\t},\n"
              "\t\t\"Targets\": {\n\t\t\t\"-voraxssd\": {\n\t\t\t\"Description\":\"\",\n\t\t\t\"Required\":false,\n"
              "\t\t\t\"Value\":\"Index\",\n\t\t\t\"ValueRequired\":false\n\t\t\t}\n\t\t},\n"
              "\t\t\"Properties\": {\n\t\t}\n\t}\n}\n");
    EXPECT_TRUE(isValidJson(json));

    EXPECT_EQ(render(result, OutputType::Csv),
              "Show,\nDescription,Say \"hi\" & <go>,\nVerb,show,\n"
              "Options,\n-output,\nDescription,Change the output format. One of \"text\", \"nvmxml\" or \"json\".,\n"
              "Required,False,\nValue,text|nvmxml|json,\nValueRequired,True,\n,\n"
              "Targets,\n-voraxssd,\nDescription,,\nRequired,False,\nValue,Index,\nValueRequired,False,\n,\n"
              "Properties,\n,\n");
}

// Several commands, one of them full of quotes, control bytes, a backslash and high bytes in its
// name, verb, option and description, must still give valid JSON and well-formed XML.
TEST(HelpResult, ManyCommandsStayValid)
{
    HelpResult result;
    result.push_back(fox());
    result.push_back(testing::loadCommand());
    CommandSpec odd(9, "Odd \"one\"\n", "x\x01", "tab\there\r\n");
    odd.addOption(CommandPart{.name = "-q\"", .valueText = "a\\b", .description = "\x7F\xC3"});
    result.push_back(odd);
    EXPECT_TRUE(isValidJson(render(result, OutputType::Json)));
    EXPECT_TRUE(isWellFormedXml(render(result, OutputType::NvmXml)));
    const std::string csv = render(result, OutputType::Csv);
    // CSV turns the newline in the name into a space and the "\r\n" in the description into two
    // spaces, but keeps the tab.
    EXPECT_NE(csv.find("Odd \"one\" ,\nDescription,tab\there  ,\n"), std::string::npos);
}

// Fills the process-wide framework for the listing, and leaves it as it was found:
// only the help feature registered.
class HelpListing : public ::testing::Test {
protected:
    // ASSERT stops the test at once if a feature cannot be registered, since every listing below
    // depends on both.
    void SetUp() override
    {
        Framework& instance = Framework::getInstance();
        ASSERT_TRUE(instance.registerFeature("Drive", &drive));
        ASSERT_TRUE(instance.registerFeature("Other", &other));
    }

    void TearDown() override
    {
        // Static, so the object still exists after the fixture is destroyed while the framework
        // keeps its address.
        static HelpFeature help;
        Framework& instance = Framework::getInstance();
        instance.clearFeatureList();
        instance.registerFeature("HelpFeature", &help);
    }

    // offersHelp decides whether the help option is attached; "Quiet" is the only command built
    // without it, and no listing below includes it.
    static CommandSpec command(const char* name, const char* verb, bool offersHelp)
    {
        CommandSpec spec(0, name, verb, "");
        if (offersHelp) {
            spec.addOption(OPTION_HELP);
        }
        return spec;
    }

    // Registered in the order ShowAll, show, Load; one command's name equals its verb "show".
    EchoFeature drive{{command("ShowAll", "show", true), command("show", "show", true), command("Load", "load", true)}};
    EchoFeature other{{command("Quiet", "dump", false)}};
    testing::ConsoleWidth console{-1};
};

// The expected names show the listing sorted without regard to case (Load, show, ShowAll). A verb
// must match whole but ignores case ("sho" finds nothing). A name matches any part of a command
// name, ignoring case ("all", "OA"), but an exact name wins: "show" and "SHOW" give only "show",
// not "ShowAll".
TEST_F(HelpListing, Filters)
{
    using Names = std::vector<std::string>;
    const struct {
        std::map<std::string, std::string> properties;
        Names names;
    } cases[] = {
        {{}, {"Load", "show", "ShowAll"}},
        {{{"verb", "SHOW"}}, {"show", "ShowAll"}},
        {{{"verb", "sho"}}, {}},
        {{{"Name", "show"}}, {"show"}},
        {{{"Name", "SHOW"}}, {"show"}},
        {{{"Name", "all"}}, {"ShowAll"}},
        {{{"Name", "quiet"}}, {}},
        {{{"Name", "help"}}, {}},
        {{{"verb", "load"}, {"Name", "OA"}}, {"Load"}},
    };
    HelpFeature help;
    for (const auto& c : cases) {
        ParsedCommand parsed;
        parsed.verb = VERB_HELP;
        parsed.properties = c.properties;
        // The spec passed in is empty; the commands listed come from the features registered with
        // the framework.
        const auto result = help.run(CommandSpec(), parsed);
        // A reference dynamic_cast throws std::bad_cast if run returns anything other than a
        // HelpResult.
        const auto& listing = dynamic_cast<const HelpResult&>(*result);
        EXPECT_EQ(testing::names(listing.getCommands()), c.names);
    }
    // Matching is a substring test that ignores case; a pattern longer than the name cannot match.
    EXPECT_TRUE(HelpFeature::matchCommandName("FirmwareUpdate", "WAREup"));
    EXPECT_FALSE(HelpFeature::matchCommandName("Show", "shows"));
}

TEST_F(HelpListing, ThroughTheProcessWideFramework)
{
    Framework& instance = Framework::getInstance();
    const auto listing = instance.execute({"help", "verb=load"});
    EXPECT_EQ(listing->getErrorCode(), 0);
    // A selection of exactly one command gives the detailed form that begins with "Name:", not the
    // short listing.
    EXPECT_TRUE(listing->output().starts_with("Name: Load\n"));

    const auto json = instance.execute({"help", "-o", "json"});
    EXPECT_TRUE(isValidJson(json->output()));
    EXPECT_NE(json->output().find("\"ShowAll\": {"), std::string::npos);

    // With no words at all the framework prints the usage listing.
    const auto none = instance.execute(std::vector<std::string>{});
    EXPECT_TRUE(none->output().starts_with("Usage:  "));

    // "-help" with two candidates keeps both and is ambiguous.
    EXPECT_EQ(instance.execute({"show", "-help"})->getErrorCode(), 1);
}

} // namespace
} // namespace cli::framework
