/*
 * Drives a `Framework` end to end: features register lists of `CommandSpec`, `buildCommands`
 * gathers them and appends "-output", and `execute` tokenizes the arguments, filters the commands
 * by verb and parts, then either runs exactly one feature or returns an error result. A syntax
 * error returns code 201, sometimes with "Did you mean" suggestions, in the requested output form.
 * An ambiguous match returns code 1. The `runs` counters prove whether a feature was reached. The
 * fixture registers "VoraxSSD" with show and load and "Version" with version; other tests add
 * features to it. The last test listens on the shared debug stream.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"

namespace cli::framework {
namespace {

using testing::EchoFeature;

CommandSpec show()
{
    CommandSpec spec(0, "Show", VERB_SHOW, "List the drives.");
    spec.addOption(OPTION_HELP);
    spec.addTarget(CommandPart{.name = "-voraxssd", .valueText = "Index"});
    return spec;
}

// The target is required and needs a value, so the synopsis shows "-voraxssd (Index)" without
// brackets, while show's optional target renders as "[-voraxssd [(Index)]]".
CommandSpec load()
{
    CommandSpec spec(1, "Load", VERB_LOAD, "Update the drives.");
    spec.addOption(OPTION_HELP);
    spec.addOption(OPTION_FORCE);
    spec.addTarget(CommandPart{.name = "-voraxssd", .required = true, .valueText = "Index", .valueRequired = true});
    spec.addProperty(CommandPart{.name = "Slot", .valueText = "slot", .valueRequired = true});
    return spec;
}

CommandSpec version()
{
    CommandSpec spec(0, "Version", VERB_VERSION, "Show the version.");
    spec.addOption(OPTION_ALL);
    spec.addOption(OPTION_DISPLAY);
    spec.addOption(OPTION_HELP);
    return spec;
}

class FrameworkRun : public ::testing::Test {
protected:
    // "VoraxSSD" registers before "Version", yet `buildCommands` and the suggestion lists put
    // version's command first.
    void SetUp() override
    {
        framework.name = "marlux";
        ASSERT_TRUE(framework.registerFeature("VoraxSSD", &drives));
        ASSERT_TRUE(framework.registerFeature("Version", &versions));
    }

    Framework framework;
    EchoFeature drives{{show(), load()}};
    EchoFeature versions{{version()}};
    testing::ConsoleWidth console{-1};
};

// Each row pins the result code and the exact output. Verbs and option names match without regard
// to case and "-f" is an alias of "-force". "ESX" is accepted for -output although the synopsis
// lists only text, nvmxml and json, and a rejected "csv" still renders its error as CSV rows.
TEST_F(FrameworkRun, CommandLines)
{
    const std::string syntaxError = "Syntax Error: ";
    const struct {
        std::vector<std::string> arguments;
        std::int32_t code;
        std::string output;
    } cases[] = {
        {{"show"}, 0, "Show:"},
        {{"SHOW", "-VoraxSSD", "1,2"}, 0, "Show: -voraxssd=1,2"},
        {{"load", "-f", "-voraxssd", "0", "slot=2"}, 0, "Load: -force= -voraxssd=0 Slot=2"},
        {{"version", "-a"}, 0, "Version: -all="},
        {{"show", "-o", "ESX"}, 0, std::string(ESX_HEADER) + "<string>Show: -output=ESX</string></output>"},
        {{"show", "-output", "json"}, 0, "{\n\t\"Result\":\"Show: -output=json\"\n}"},
        {{"load", "-voraxssd"}, 201, syntaxError + "A value is required for the target '-voraxssd'."},
        {{"load", "Slot=1"},
         201,
         syntaxError +
             "Invalid command.\nDid you mean: \n"
             "load [-help|-h] [-force|-f] [-output|-o (text|nvmxml|json)] -voraxssd (Index) [Slot = (slot)]\n"},
        {{"load", "-force", "1", "-voraxssd", "0"},
         201,
         syntaxError + "'1' is not a valid setting for the option '-force'."},
        // The alias and the full name are one option: giving both repeats it.
        {{"load", "-f", "-FORCE", "-voraxssd", "0"},
         201,
         syntaxError + "Duplicate token found. The Option '-force' was found more than once."},
        {{"version", "-all", "-display", "x"},
         201,
         syntaxError + "Options 'all' and 'display' cannot be used together."},
        {{"version", "-all", "1"}, 201, syntaxError + "Option 'all' does not accept a value."},
        {{"version", "-display"}, 201, syntaxError + "A value is required for the option 'display'."},
        {{"show", "-help", "x"}, 201, syntaxError + "Option 'help' does not accept a value."},
        {{"show", "-output", "csv"},
         201,
         "Error_Type,201,\nError_Description,Syntax Error: Option 'output' expects 'text', 'nvmxml' or "
         "'json'.,\n"},
        {{"help"}, 201, syntaxError + "Invalid command. Error at or around 'help'."},
        {{"-voraxssd", "1"},
         201,
         syntaxError + "No Input.\nDid you mean: \n"
                       "version [-all|-a] [-display|-d (Property1,...)] [-help|-h] "
                       "[-output|-o (text|nvmxml|json)]\n"
                       "show [-help|-h] [-output|-o (text|nvmxml|json)] [-voraxssd [(Index)]]\n"
                       "load [-help|-h] [-force|-f] [-output|-o (text|nvmxml|json)] "
                       "-voraxssd (Index) [Slot = (slot)]\n"},
        {{"show", "-voraxssd", "1", "-o", "json"},
         201,
         syntaxError + "Invalid command. Error at or around '-output'.\nDid you mean: \n"
                       "show [-help|-h] [-output|-o (text|nvmxml|json)] [-voraxssd [(Index)]]\n"},
        {{"show", "-voraxssd", "1", "-o", "nvmxml"},
         201,
         "<Error Type=\"201\">Syntax Error: Invalid command. Error at or around &apos;-output&apos;.</Error>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // The run counters of both features are summed, so a success must run exactly one feature
        // and any error must run none.
        const int runsBefore = drives.runs + versions.runs;
        const std::unique_ptr<ResultBase> result = framework.execute(c.arguments);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->getErrorCode(), c.code);
        EXPECT_EQ(result->output(), c.output);
        EXPECT_EQ(drives.runs + versions.runs - runsBefore, c.code == 0 ? 1 : 0);
    }
}

// All three spellings show load's help with code 0 and never run the feature. The JSON and nvmxml
// forms of the help must also parse.
TEST_F(FrameworkRun, HelpOptionDescribesTheChosenCommand)
{
    for (const char* help : {"-help", "-h", "-HELP"}) {
        const auto result = framework.execute({"load", help});
        EXPECT_EQ(result->getErrorCode(), 0);
        EXPECT_EQ(result->output(),
                  "Name: Load\nDescription:\n    Update the drives.\nSynopsis:\n"
                  "    load [-help|-h] [-force|-f] [-output|-o (text|nvmxml|json)] -voraxssd (Index) [Slot = (slot)]\n"
                  "Verb:\n    load\nOptions:\n    [-help|-h] -- Display help for the command.\n"
                  "    [-force|-f] -- Force the operation\n"
                  "    [-output|-o (text|nvmxml|json)] -- Change the output format. One of \"text\", \"nvmxml\" or "
                  "\"json\".\nTargets:\n    -voraxssd (Index)\nProperties:\n    [Slot = (slot)]\n\n");
    }
    EXPECT_EQ(drives.runs, 0);
    EXPECT_TRUE(testing::isValidJson(framework.execute({"load", "-h", "-o", "json"})->output()));
    EXPECT_TRUE(testing::isWellFormedXml(framework.execute({"load", "-h", "-o", "nvmxml"})->output()));
}

// A second feature with the same show spec leaves two commands after filtering, so both a plain
// run and a help request stop with code 1 and neither feature runs.
TEST_F(FrameworkRun, AmbiguousCommandsAreRefused)
{
    EchoFeature twin{{show()}};
    ASSERT_TRUE(framework.registerFeature("Twin", &twin));
    const std::string ambiguous =
        "Error: The command list had more than one after filtering. This means that there might be more than one "
        "CommandSpec with the same required syntax.";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "-h"}}) {
        const auto result = framework.execute(arguments);
        EXPECT_EQ(result->getErrorCode(), 1);
        EXPECT_EQ(result->output(), ambiguous);
    }
    EXPECT_EQ(twin.runs + drives.runs, 0);
}

TEST_F(FrameworkRun, NoArgumentsListTheProcessWideCommands)
{
    // Nothing registered with the process-wide framework offers "-help".
    for (const auto& result : {framework.execute(std::vector<std::string>{}), framework.execute(0, nullptr),
                               framework.execute(3, nullptr)}) {
        EXPECT_EQ(result->getErrorCode(), 0);
        EXPECT_EQ(result->output(), "No commands to display\n");
    }
}

TEST_F(FrameworkRun, ArgumentVectorForm)
{
    // The null entry is skipped, so "-voraxssd" and "5" are still parsed as a target and its
    // value.
    const char* arguments[] = {"show", nullptr, "-voraxssd", "5"};
    const auto result = framework.execute(4, arguments);
    EXPECT_EQ(result->output(), "Show: -voraxssd=5");
    // `hasHelpArgument` matches "-H" ignoring case, rejects the prefix "-hel", and returns false
    // for a negative count with a null vector.
    EXPECT_TRUE(Framework::hasHelpArgument(2, std::vector<const char*>{"x", "-H"}.data()));
    EXPECT_FALSE(Framework::hasHelpArgument(1, std::vector<const char*>{"-hel"}.data()));
    EXPECT_FALSE(Framework::hasHelpArgument(-1, nullptr));
}

TEST_F(FrameworkRun, ThousandsOfValuesInOneArgument)
{
    // One value plus 99999 ",d" pairs gives 1 + 99999 × 2 = 199999 characters, which must come
    // back unchanged.
    std::string values = "0";
    for (int i = 1; i < 100000; ++i) {
        values += "," + std::to_string(i % 10);
    }
    const auto result = framework.execute({"show", "-voraxssd", values});
    EXPECT_EQ(result->getErrorCode(), 0);
    EXPECT_EQ(result->output(), "Show: -voraxssd=" + values);
}

TEST_F(FrameworkRun, Registration)
{
    EchoFeature other{{}};
    // A feature name that is already registered is refused, and so is a null feature.
    EXPECT_FALSE(framework.registerFeature("Version", &other));
    EXPECT_FALSE(framework.registerFeature("Null", nullptr));
    EXPECT_EQ(testing::names(framework.buildCommands()), (std::vector<std::string>{"Version", "Show", "Load"}));
    // Every built command gets "-output" appended as its last option.
    for (const CommandEntry& entry : framework.buildCommands()) {
        EXPECT_EQ(entry.spec.options.back().name, "-output");
    }

    CommandSpec own(0, "Own", "dump", "");
    own.addOption(CommandPart{.name = "-output", .description = "mine"});
    EchoFeature owner{{own}};
    ASSERT_TRUE(framework.registerFeature("Owner", &owner));
    const auto commands = framework.buildCommands();
    ASSERT_EQ(commands.size(), 4U);
    // Own's spec has its own "-output", so nothing is appended and its description "mine" is kept.
    EXPECT_EQ(commands[0].spec.options.size(), 1U);
    EXPECT_EQ(commands[0].spec.options[0].description, "mine");

    framework.clearFeatureList();
    EXPECT_TRUE(framework.buildCommands().empty());
}

// Quiet also matches "load" and is incomplete without its required target. It has no help option,
// so only Load is suggested (with "-output" appended), while `getIncompleteCommands` still lists
// both.
TEST_F(FrameworkRun, IncompleteCommandsAreSuggestedWhenTheyOfferHelp)
{
    CommandSpec quiet(7, "Quiet", VERB_LOAD, "");
    quiet.addTarget(CommandPart{.name = "-all-drives", .required = true});
    EchoFeature silent{{quiet}};
    ASSERT_TRUE(framework.registerFeature("Silent", &silent));
    const auto result = framework.execute({"load"});
    EXPECT_EQ(
        result->output(), "Syntax Error: Invalid command.\nDid you mean: \n" + [] {
            CommandSpec spec = load();
            spec.addOption(OPTION_OUTPUT);
            return spec.asStr();
        }() + "\n");
    EXPECT_EQ(testing::names(framework.getIncompleteCommands()), (std::vector<std::string>{"Load", "Quiet"}));
}

TEST(Framework, CandidatesWithMoreOptionsOrGreaterNamesComeFirst)
{
    // Builds an entry whose spec holds only the named options, so the comparison sees nothing but
    // option names.
    auto entry = [](std::vector<std::string> optionNames) {
        CommandSpec spec(0, "", "", "");
        for (const std::string& name : optionNames) {
            spec.addOption(CommandPart{.name = name});
        }
        return CommandEntry{spec, nullptr};
    };
    const struct {
        CommandEntry a;
        CommandEntry b;
        bool less;
    } cases[] = {
        {entry({"-b"}), entry({"-a"}), true},
        {entry({"-a"}), entry({"-B"}), false},
        {entry({"-a"}), entry({"-ab"}), true},
        {entry({"-a"}), entry({"-a", "-b"}), true},
        {entry({"-a", "-b"}), entry({"-a"}), false},
        {entry({"-A"}), entry({"-a"}), false},
        {entry({}), entry({}), false},
    };
    // Each row pins one comparison. Differing first names decide, ignoring case: "-b" against "-a"
    // is true and "-a" against "-B" is false. A name that is a prefix of the other gives true, a
    // shorter list gives true against a longer list with the same start, and equal lists give
    // false.
    for (const auto& c : cases) {
        EXPECT_EQ(Framework::lessByOptions(c.a, c.b), c.less);
    }
}

class RecordingHook : public LogHook {
public:
    void write(const LogRecord& record) override { messages.push_back(record.message); }
    std::vector<std::string> messages;
};

TEST_F(FrameworkRun, DebugChannelTellsWhatHappened)
{
    RecordingHook hook;
    debugStream.setHook(&hook);
    debugStream.level = 2;
    // The run fails because load's required target is missing, so the messages cover tokenizing,
    // filtering and the missing-target report.
    static_cast<void>(framework.execute({"load", "-o", "json"}));
    debugStream.setHook(nullptr);
    debugStream.level = 2;

    const std::vector<std::string> expected = {
        "Executing: load -o json ",
        "Commands to consider: 3",
        "Found verb: load",
        "Found option: -output",
        "Found -output's value: json",
        "Tokenized input is: load[Verb] -output[Option] json[Value] ",
        "Filtering on verb: load",
        "Commands left after Parser filtered: 1",
        "Target '-voraxssd' required, but not found?",
    };
    // Each message need only appear somewhere. Their order and any extra messages are not checked.
    for (const std::string& message : expected) {
        EXPECT_NE(std::find(hook.messages.begin(), hook.messages.end(), message), hook.messages.end()) << message;
    }
}

} // namespace
} // namespace cli::framework
