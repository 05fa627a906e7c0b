/*
 * Renders a list of command specs as help text, XML, JSON or CSV. With two or more commands, text
 * output shows a usage line and each command's synopsis. With exactly one it gives full detail
 * with options, targets and properties, and with none a notice. Text lines are indented four
 * spaces and wrapped to the console width through measureLine and wrapText. The structured forms
 * list each command's description, verb and parts with their required and value flags, and the ESX
 * form is empty.
 */
#include "qvk/interfaces/cli/cliframework/HelpResult.h"

#include <string_view>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/Framework.h"

#include "platform/win32/Windows.h"

namespace cli::framework {

namespace {

constexpr char INDENT[] = "    ";
constexpr char TRUE_WORD[] = "True";
constexpr char FALSE_WORD[] = "False";

// Right edge minus left edge of the console window of standard output (one less than
// its columns), or 0 when there is no console, as when output is redirected.
std::int32_t consoleWindowWidth()
{
    // The call fails when the standard output handle is not a console, which gives the 0 below.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        return 0;
    }
    return static_cast<std::int32_t>(info.srWindow.Right) - static_cast<std::int32_t>(info.srWindow.Left);
}

// Example: a window spanning columns 0 to 119 gives 119 - 4 = 115. No console gives 0 - 4, which
// becomes close to 2^64 as unsigned. A window difference of exactly 4 gives 0, which makes
// wrapText return text unindented.
std::uint64_t wrapWidth()
{
    // Four columns go to the indentation; a window too narrow for them leaves the width
    // huge, so lines are then split at line breaks only.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(consoleWindowWidth()) - 4);
}

const char* yesNo(bool value)
{
    return value ? TRUE_WORD : FALSE_WORD;
}

const char* jsonBool(bool value)
{
    return value ? TEXT_TRUE : TEXT_FALSE;
}

// JSON fields get their double quotes turned into apostrophes before escaping.
std::string apostrophes(std::string text)
{
    for (char& c : text) {
        if (c == '"') {
            c = '\'';
        }
    }
    return text;
}

// Records how a line ended. A newline or blank is consumed and not printed, a cut inside a word
// consumes nothing, and End means the text ran out.
enum class Cut { LineBreak, Blank, InsideWord, End };

struct Line {
    std::size_t length;
    Cut cut;
};

// Example: "alpha beta gamma" from start 0 at width 12 has 16 characters, more than 12. The last
// blank in "alpha beta g" is at 10, so the result is {10, Blank}.
Line measureLine(const std::string& text, std::size_t start, std::uint64_t width)
{
    const std::size_t lineBreak = text.find('\n', start);
    const std::size_t end = lineBreak == std::string::npos ? text.size() : lineBreak;
    const std::size_t length = end - start;
    if (length <= width) {
        return {length, lineBreak == std::string::npos ? Cut::End : Cut::LineBreak};
    }
    const auto kept = static_cast<std::size_t>(width);
    const std::size_t blank = std::string_view(text).substr(start, kept).rfind(' ');
    // A blank at offset 0 is ignored, because it would produce an empty line; the cut then falls
    // at the full width.
    if (blank != std::string_view::npos && blank > 0) {
        return {blank, Cut::Blank};
    }
    return {kept, Cut::InsideWord};
}

} // namespace

std::string HelpResult::cutLine(const std::string& text, std::uint64_t width)
{
    // Returns the first line only, cut exactly as wrapText would cut it.
    return text.substr(0, measureLine(text, 0, width).length);
}

std::string HelpResult::wrapText(const std::string& text, std::uint64_t width)
{
    // Width 0 returns the text unchanged, with no indent.
    if (width == 0) {
        return text;
    }
    std::string wrapped;
    std::size_t position = 0;
    // The do-while gives an empty text one indented empty line. "alpha beta gamma" at width 12
    // becomes "    alpha beta\n    gamma\n".
    do {
        const Line line = measureLine(text, position, width);
        wrapped += INDENT;
        wrapped.append(text, position, line.length);
        wrapped += '\n';
        position += line.length;
        // Skips the newline or blank that ended the line. A trailing newline therefore ends the
        // loop without an extra empty line.
        if (line.cut == Cut::LineBreak || line.cut == Cut::Blank) {
            ++position;
        }
    } while (position < text.size());
    return wrapped;
}

// Example: a non-required option "-force" with alias "-f" and no value gives "[-force|-f]". A
// required property "Goal" with optional value "size" gives "Goal = [(size)]".
std::string HelpResult::partToString(const CommandPart& part, bool isProperty)
{
    std::string head = part.name;
    if (!part.alias.empty()) {
        head += "|" + part.alias;
    }
    std::string value = part.valueText;
    if (!value.empty()) {
        value = "(" + value + ")";
        if (!part.valueRequired) {
            value = "[" + value + "]";
        }
        value = (isProperty ? " = " : " ") + value;
    }
    std::string text = part.required ? head + value : "[" + head + value + "]";
    if (!part.description.empty()) {
        text += " -- " + part.description;
    }
    return text;
}

std::string HelpResult::listToString(const std::vector<CommandPart>& parts, bool isProperty, std::uint64_t width)
{
    std::string text;
    for (const CommandPart& part : parts) {
        text += wrapText(partToString(part, isProperty), width);
    }
    return text;
}

std::string HelpResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpResult::outputText");
    const std::uint64_t width = wrapWidth();
    std::string text;
    // The usage line uses the name the embedding program stored in the framework instance.
    if (commands.size() >= 2) {
        text += "Usage:  " + Framework::getInstance().name + " <verb>[<options>][<targets>][<properties>]\n\n";
        text += "Commands: \n";
        for (const CommandSpec& command : commands) {
            std::string label = command.name + ":";
            // Labels shorter than four characters are padded, so "a:" becomes "a:  ".
            if (label.size() < 4) {
                label.resize(4, ' ');
            }
            text += label + "\n";
            text += wrapText(command.asStr(), width);
        }
    } else if (commands.size() == 1) {
        const CommandSpec& command = commands.front();
        text += "Name: " + command.name + "\n";
        text += "Description:\n" + wrapText(command.description, width);
        text += "Synopsis:\n" + wrapText(command.asStr(), width);
        text += "Verb:\n" + std::string(INDENT) + command.verb + "\n";
        text += "Options:\n" + listToString(command.options, false, width);
        text += "Targets:\n" + listToString(command.targets, false, width);
        text += "Properties:\n" + listToString(command.properties, true, width);
        text += "\n";
    } else {
        text += "No commands to display\n";
    }
    return text;
}

std::string HelpResult::listToXml(const std::string& outerName, const std::string& innerName,
                                  const std::vector<CommandPart>& parts)
{
    // An empty list gives "<Options></Options>" on a single line after the tabs.
    std::string xml = "\t\t<" + outerName + ">";
    if (!parts.empty()) {
        xml += "\n";
    }
    for (const CommandPart& part : parts) {
        xml += "\t\t\t<" + innerName;
        xml += " Name=\"" + escapeXml(part.name) + "\"";
        xml += " Description=\"" + escapeXml(part.description) + "\"";
        // XML and CSV write the flags as "True"/"False", while JSON uses TEXT_TRUE/TEXT_FALSE.
        xml += std::string(" Required=\"") + yesNo(part.required) + "\"";
        xml += " Value=\"" + escapeXml(part.valueText) + "\"";
        xml += std::string(" ValueRequired=\"") + yesNo(part.valueRequired) + "\"";
        xml += "/>\n";
    }
    if (!parts.empty()) {
        xml += "\t\t";
    }
    xml += "</" + outerName + ">\n";
    return xml;
}

std::string HelpResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpResult::outputXml");
    std::string xml = "<Help>";
    if (!commands.empty()) {
        xml += "\n";
    }
    for (const CommandSpec& command : commands) {
        xml += "\t<Command Name=\"" + escapeXml(command.name) + "\">\n";
        xml += "\t\t<Description>" + escapeXml(command.description) + "</Description>\n";
        xml += "\t\t<Verb>" + escapeXml(command.verb) + "</Verb>\n";
        xml += listToXml("Options", "Option", command.options);
        xml += listToXml("Targets", "Target", command.targets);
        xml += listToXml("Properties", "Property", command.properties);
        xml += "\t</Command>\n";
    }
    xml += "</Help>\n";
    return xml;
}

std::string HelpResult::outputEsxXml() const
{
    // The ESX form has no help output and is always an empty string.
    return {};
}

std::string HelpResult::listToJson(const std::string& listName, const std::vector<CommandPart>& parts)
{
    // This opens the list object but never closes it. outputJson appends the closing brace and the
    // comma that follows it.
    std::string json = "\t\t\"" + escapeJson(listName) + "\": {\n";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const CommandPart& part = parts[i];
        json += "\t\t\t\"" + escapeJson(apostrophes(part.name)) + "\": {\n";
        json += "\t\t\t\"Description\":\"" + escapeJson(apostrophes(part.description)) + "\",\n";
        json += std::string("\t\t\t\"Required\":") + jsonBool(part.required) + ",\n";
        json += "\t\t\t\"Value\":\"" + escapeJson(apostrophes(part.valueText)) + "\",\n";
        json += std::string("\t\t\t\"ValueRequired\":") + jsonBool(part.valueRequired) + "\n";
        json += "\t\t\t}";
        if (i + 1 < parts.size()) {
            json += ",";
        }
        json += "\n";
    }
    return json;
}

std::string HelpResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpResult::outputJson");
    std::string json = "{\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const CommandSpec& command = commands[i];
        json += "\t\"" + escapeJson(command.name) + "\": {\n";
        json += "\t\t\"Description\":\"" + escapeJson(command.description) + "\",\n";
        json += "\t\t\"Verb\":\"" + escapeJson(command.verb) + "\",\n";
        // Options and Targets are followed by "}," and Properties by "}" alone, so the command
        // object stays valid JSON.
        json += listToJson("Options", command.options) + "\t\t},\n";
        json += listToJson("Targets", command.targets) + "\t\t},\n";
        json += listToJson("Properties", command.properties) + "\t\t}\n";
        json += "\t}";
        // A comma is written only between commands, never after the last one.
        if (i + 1 < commands.size()) {
            json += ",";
        }
        json += "\n";
    }
    json += "}\n";
    return json;
}

std::string HelpResult::listToCSV(const std::string& listName, const std::vector<CommandPart>& parts)
{
    // Each list writes a name row and then five rows per part; every row ends with a comma.
    std::string csv = csvField(listName) + ",\n";
    for (const CommandPart& part : parts) {
        csv += csvField(part.name) + ",\n";
        csv += "Description," + csvField(part.description) + ",\n";
        csv += std::string("Required,") + yesNo(part.required) + ",\n";
        csv += "Value," + csvField(part.valueText) + ",\n";
        csv += std::string("ValueRequired,") + yesNo(part.valueRequired) + ",\n";
    }
    return csv;
}

std::string HelpResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::HelpResult::outputCSV");
    std::string csv;
    for (const CommandSpec& command : commands) {
        csv += csvField(command.name) + ",\n";
        csv += "Description," + csvField(command.description) + ",\n";
        csv += "Verb," + csvField(command.verb) + ",\n";
        // Every list is followed by an extra ",\n" row, which outputCSV adds around listToCSV's
        // rows.
        csv += listToCSV("Options", command.options) + ",\n";
        csv += listToCSV("Targets", command.targets) + ",\n";
        csv += listToCSV("Properties", command.properties) + ",\n";
    }
    return csv;
}

} // namespace cli::framework
