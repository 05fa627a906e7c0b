/*
 * Tests how result objects render in each OutputType through TestSupport's render, which sets the
 * type and calls output. Error results use an "Error_Type"/"Error_Description" shape in JSON and
 * CSV, a typed Error element in NvmXml and an "ERROR: " prefix in EsxXml. Suggested commands
 * appear only in the Text and EsxXml forms. SimpleResult rendering and escaping of outside text
 * are checked per form, along with -output option parsing and the free helpers jsonValueToken,
 * xmlElementName and stringFormat.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "qvk/interfaces/cli/cliframework/NotImplementedErrorResult.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {
namespace {

using testing::isValidJson;
using testing::isWellFormedXml;
using testing::render;

// Pins the exact bytes of every form for the simplest syntax error. JSON and XML end with a
// newline, while Text, EsxXml and TextTable do not.
TEST(ErrorResults, NoInputInAllFiveForms)
{
    NoInputErrorResult result;
    EXPECT_EQ(render(result, OutputType::Text), "Syntax Error: No Input.");
    EXPECT_EQ(render(result, OutputType::NvmXml), "<Error Type=\"201\">Syntax Error: No Input.</Error>\n");
    EXPECT_EQ(render(result, OutputType::EsxXml), "ERROR: Syntax Error: No Input.");
    EXPECT_EQ(render(result, OutputType::Json),
              "{\n\t\"Error_Type\":201,\n\t\"Error_Description\":\"Syntax Error: No Input.\"\n}\n");
    EXPECT_EQ(render(result, OutputType::Csv), "Error_Type,201,\nError_Description,Syntax Error: No Input.,\n");
    EXPECT_EQ(render(result, OutputType::TextTable), "Syntax Error: No Input.");
}

// Text, EsxXml and CSV are compared exactly. For XML and JSON only the prefix carrying the code is
// compared, and the whole document is then validated, since quotes and angle brackets in the texts
// must be escaped there.
TEST(ErrorResults, EveryErrorInEveryForm)
{
    const struct {
        // A factory per row, because the rows build different result types behind one ErrorResult
        // pointer.
        std::function<std::unique_ptr<ErrorResult>()> make;
        // The code the result reports. NotImplementedErrorResult reports 3 whatever id it is
        // given, here -4.
        std::int32_t code;
        // The text shows the prefixes chosen by the result: code 2 gives "Out of Memory", and a
        // non-empty third argument such as "Drive 1" is put in front with ": ".
        const char* text; // the text form without suggestions
    } cases[] = {
        {[] { return std::make_unique<ErrorResult>(7, "Device not found", ""); }, 7, "Error: Device not found"},
        {[] { return std::make_unique<ErrorResult>(2, "No room", ""); }, 2, "Out of Memory: No room"},
        {[] { return std::make_unique<ErrorResult>(5, "Failed", "Drive 1"); }, 5, "Drive 1: Error: Failed"},
        {[] { return std::make_unique<SyntaxErrorResult>(); }, 201, "Syntax Error: "},
        {[] { return std::make_unique<ParseErrorResult>(); }, 201, "Syntax Error: Invalid command."},
        {[] { return std::make_unique<ParseErrorResult>("he said \"<&>\""); }, 201,
         "Syntax Error: Invalid command. Error at or around 'he said \"<&>\"'."},
        {[] { return std::make_unique<SyntaxErrorMissingValueResult>(TokenType::Property, "Slot"); }, 201,
         "Syntax Error: A value is required for the property 'Slot'."},
        {[] { return std::make_unique<SyntaxErrorUnexpectedValueResult>("all"); }, 201,
         "Syntax Error: Option 'all' does not accept a value."},
        {[] { return std::make_unique<SyntaxErrorBadValueResult>(TokenType::Target, "-d", "%s%n"); }, 201,
         "Syntax Error: '%s%n' is not a valid setting for the target '-d'."},
        {[] {
             return std::make_unique<DuplicateTokenErrorResult>(Token{"-force", TokenType::Option});
         },
         201, "Syntax Error: Duplicate token found. The Option '-force' was found more than once."},
        {[] { return std::make_unique<NotImplementedErrorResult>(-4, "Version"); }, 3,
         "Error: CommandSpecId -4 of Feature Version is not supported in the current context."},
    };
    for (const auto& c : cases) {
        const auto result = c.make();
        SCOPED_TRACE(c.text);
        const std::string code = std::to_string(c.code);
        EXPECT_EQ(result->getErrorCode(), c.code);
        EXPECT_EQ(render(*result, OutputType::Text), c.text);
        EXPECT_EQ(render(*result, OutputType::EsxXml), std::string("ERROR: ") + c.text);

        const std::string xml = render(*result, OutputType::NvmXml);
        EXPECT_TRUE(xml.starts_with("<Error Type=\"" + code + "\">"));
        EXPECT_TRUE(isWellFormedXml(xml));
        const std::string json = render(*result, OutputType::Json);
        EXPECT_TRUE(json.starts_with("{\n\t\"Error_Type\":" + code + ",\n"));
        EXPECT_TRUE(isValidJson(json));
        // CSV carries the description unescaped. The row with "<&>" and quotes appears in it byte
        // for byte.
        EXPECT_EQ(render(*result, OutputType::Csv), "Error_Type," + code + ",\nError_Description," + c.text + ",\n");
    }
}

// Two suggestions are appended after "\nDid you mean: \n", each as its spec's asStr on its own
// line. XML and CSV leave them out, and the XML form also turns the apostrophes into &apos;.
TEST(ErrorResults, SuggestionsOnlyInTextAndEsx)
{
    ParseErrorResult result("x");
    result.setPotentialCommands({testing::showCommand(), testing::loadCommand()});
    const std::string lines =
        "\nDid you mean: \n" + testing::showCommand().asStr() + "\n" + testing::loadCommand().asStr() + "\n";
    EXPECT_EQ(render(result, OutputType::Text), "Syntax Error: Invalid command. Error at or around 'x'." + lines);
    EXPECT_EQ(render(result, OutputType::EsxXml),
              "ERROR: Syntax Error: Invalid command. Error at or around 'x'." + lines);
    EXPECT_EQ(render(result, OutputType::NvmXml),
              "<Error Type=\"201\">Syntax Error: Invalid command. Error at or around &apos;x&apos;.</Error>\n");
    EXPECT_EQ(render(result, OutputType::Csv),
              "Error_Type,201,\nError_Description,Syntax Error: Invalid command. Error at or around 'x'.,\n");
    EXPECT_EQ(render(result, OutputType::Json).find("Did you mean"), std::string::npos);
}

TEST(ErrorResults, TextFormLeavesTheDebugLevelAtZero)
{
    debugStream.level = 2;
    // The cast discards the returned text. Only the side effect on debugStream.level is checked.
    static_cast<void>(ErrorResult(1, "x", "").outputText());
    EXPECT_EQ(debugStream.level, 0);
    debugStream.level = 2;
}

// SimpleResult reports code 0. Its JSON has no trailing newline, and its EsxXml starts with
// ESX_HEADER and closes the output element.
TEST(SimpleResult, AllForms)
{
    SimpleResult result("Cancelled");
    EXPECT_EQ(result.getErrorCode(), 0);
    EXPECT_EQ(render(result, OutputType::Text), "Cancelled");
    EXPECT_EQ(render(result, OutputType::NvmXml), "<Result>Cancelled</Result>\n");
    EXPECT_EQ(render(result, OutputType::EsxXml), std::string(ESX_HEADER) + "<string>Cancelled</string></output>");
    EXPECT_EQ(render(result, OutputType::Json), "{\n\t\"Result\":\"Cancelled\"\n}");
    EXPECT_EQ(render(result, OutputType::Csv), "Result,Cancelled,\n");
    EXPECT_TRUE(isWellFormedXml(render(result, OutputType::EsxXml)));
}

TEST(SimpleResult, OutsideTextStaysInsideItsForm)
{
    SimpleResult result("q\" b\\ s/ t\t n\n one\x01 r\r <&>'\xC3\xA9\xFF");
    const std::string json = render(result, OutputType::Json);
    EXPECT_EQ(json, "{\n\t\"Result\":\"q\\\" b\\\\ s\\/ t\\t n\\n one\\u0001 r\\r <&>'\xC3\xA9\\u00FF\"\n}");
    EXPECT_TRUE(isValidJson(json));

    EXPECT_EQ(render(result, OutputType::Csv), "Result,q\" b\\ s/ t\t n  one\x01 r  <&>'\xC3\xA9\xFF,\n");

    const std::string xml = render(result, OutputType::NvmXml);
    EXPECT_EQ(xml, "<Result>q&quot; b\\ s/ t\t n\n one r\r &lt;&amp;&gt;&apos;&#xC3;&#xA9;&#xFF;</Result>\n");
    EXPECT_TRUE(isWellFormedXml(xml));
    EXPECT_TRUE(isWellFormedXml(render(result, OutputType::EsxXml)));
}

// Each row starts from NvmXml. The "-output" value is matched without regard to case, "xml" and ""
// are refused and leave the type as it was, and a "-Output" key is not recognised, so the result
// is accepted with nothing changed.
TEST(ResultBase, OutputOptionSelectsTheForm)
{
    const struct {
        std::map<std::string, std::string> options;
        bool accepted;
        OutputType type;
    } cases[] = {
        {{}, true, OutputType::NvmXml},
        {{{"-output", "JSON"}}, true, OutputType::Json},
        {{{"-output", "text"}}, true, OutputType::Text},
        {{{"-output", "Esx"}}, true, OutputType::EsxXml},
        {{{"-output", "csv"}}, true, OutputType::Csv},
        {{{"-output", "xml"}}, false, OutputType::NvmXml},
        {{{"-output", ""}}, false, OutputType::NvmXml},
        {{{"-Output", "json"}}, true, OutputType::NvmXml},
    };
    for (const auto& c : cases) {
        SimpleResult result("x");
        result.setOutputType(OutputType::NvmXml);
        EXPECT_EQ(result.setOutputOption(c.options), c.accepted);
        EXPECT_EQ(result.getOutputType(), c.type);
    }
}

TEST(ResultBase, UnknownOutputTypeWritesNothing)
{
    SimpleResult result("x");
    // Values outside the enumerators, on either side, render as an empty string.
    EXPECT_EQ(render(result, static_cast<OutputType>(6)), "");
    EXPECT_EQ(render(result, static_cast<OutputType>(-1)), "");
}

// Plain integers and decimals become bare JSON numbers, true and false are recognised in any case,
// and everything else is quoted and escaped. Every token must also parse as JSON on its own.
TEST(ResultBase, JsonValueTyping)
{
    const struct {
        const char* value;
        const char* token;
    } cases[] = {
        {"42", "42"},
        {"-7", "-7"},
        {"1.5", "1.5"},
        {"0", "0"},
        {"-0", "-0"},
        // Texts the numeric test accepts but JSON does not stay strings.
        {"-", "\"-\""},
        {".", "\".\""},
        {"1.", "\"1.\""},
        {"-05", "\"-05\""},
        {".5", "\".5\""},
        {"007", "\"007\""},
        {"0.5", "\"0.5\""},
        {"0x1F", "\"0x1F\""},
        {"1e3", "\"1e3\""},
        {"TRUE", "true"},
        {"False", "false"},
        {"YES", "\"YES\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonValueToken(c.value), c.token) << c.value;
        EXPECT_TRUE(isValidJson(jsonValueToken(c.value)));
    }
}

// Bytes not allowed in a name become '_', and a name whose first character cannot start an XML
// name gets a leading '_'. For example "1st" becomes "_1st", "T(C)" becomes "T_C_" and the empty
// name becomes "_".
TEST(ResultBase, XmlElementNames)
{
    const struct {
        const char* name;
        const char* element;
    } cases[] = {
        {"Version_Information", "Version_Information"},
        {"Speed_Gb-s", "Speed_Gb-s"},
        {"a:b.c", "a:b.c"},
        {"1st", "_1st"},
        {"", "_"},
        {"a<b&c", "a_b_c"},
        {"-x", "_-x"},
        {"T(C)", "T_C_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xmlElementName(c.name), c.element);
    }
}

// Directives inside an argument such as "%n%s" are copied literally, and a format with no
// arguments comes back unchanged.
TEST(ResultBase, FormatTakesTextAsArgumentsOnly)
{
    EXPECT_EQ(stringFormat("%s '%s' %d", "Option", "%n%s", -3), "Option '%n%s' -3");
    EXPECT_EQ(stringFormat("plain"), "plain");
    EXPECT_EQ(stringFormat("%s", ""), "");
}

} // namespace
} // namespace cli::framework
