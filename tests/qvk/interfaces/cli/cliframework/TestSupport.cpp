/*
 * Shared helpers for the cliframework tests. XML is checked first by a strict scanner and then by
 * the Boost property-tree reader, and JSON is checked through jsonError. render switches a result
 * to an output type and returns its text. The fixed Show and Load specs and their CommandEntry
 * list are what the parser tests filter, so their part order is relied on by index. EchoFeature
 * records runs and echoes parsed input. ConsoleWidth installs a console override for its lifetime
 * and clears it when destroyed.
 */
#include "TestSupport.h"

#include <cctype>
#include <set>
#include <sstream>
#include <string_view>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "platform/win32/Testing.h"
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"
#include "tests/support/JsonText.h"

namespace cli::framework::testing {

namespace {

// A strict check of the XML 1.0 well-formedness rules that the framework's documents
// touch (declaration, elements, attributes, text, references); the property-tree reader
// alone accepts mismatched tags and bare ampersands.
class XmlChecker {
public:
    // Holds a view only, so the checked string must outlive the checker.
    explicit XmlChecker(std::string_view text) : text(text) {}

    // Returns an empty string when well formed, otherwise a short reason. After an optional
    // declaration it scans tags left to right, keeping a stack of open element names. After every
    // tag that leaves the stack empty, only blanks may follow, so a second root or trailing text
    // is caught.
    std::string check()
    {
        if (!validUtf8()) {
            return "not UTF-8";
        }
        if (text.starts_with("<?xml")) {
            const std::size_t end = text.find("?>");
            if (end == std::string_view::npos) {
                return "unterminated declaration";
            }
            position = end + 2;
        }
        skipBlanks();
        std::vector<std::string_view> open;
        bool rootSeen = false;
        while (position < text.size()) {
            if (text[position] != '<') {
                if (open.empty()) {
                    return "text outside the root element";
                }
                if (std::string error = characterData('<'); !error.empty()) {
                    return error;
                }
                continue;
            }
            ++position;
            if (position < text.size() && text[position] == '/') {
                ++position;
                const std::string_view name = readName();
                skipBlanks();
                // The end tag must name the innermost open element. For "<a><b></a>" the name "a"
                // differs from "b" and is rejected.
                if (open.empty() || name != open.back() || !take('>')) {
                    return "mismatched end tag " + std::string(name);
                }
                open.pop_back();
            } else {
                if (rootSeen && open.empty()) {
                    return "second root element";
                }
                rootSeen = true;
                const std::string_view name = readName();
                if (name.empty()) {
                    return "bad element name";
                }
                std::set<std::string_view> attributes;
                for (;;) {
                    // An attribute must be preceded by whitespace, which is why the blank result
                    // is kept. "<a x='1'y='2'>" fails at y.
                    const bool blank = skipBlanks();
                    if (take('>')) {
                        open.push_back(name);
                        break;
                    }
                    if (text.substr(position).starts_with("/>")) {
                        position += 2;
                        break;
                    }
                    const std::string_view attribute = readName();
                    // insert reports false for a repeated attribute name, which rejects
                    // duplicates.
                    if (!blank || attribute.empty() || !attributes.insert(attribute).second) {
                        return "bad attribute in " + std::string(name);
                    }
                    skipBlanks();
                    if (!take('=')) {
                        return "attribute without =";
                    }
                    skipBlanks();
                    if (position >= text.size() || (text[position] != '"' && text[position] != '\'')) {
                        return "unquoted attribute";
                    }
                    const char quote = text[position++];
                    if (std::string error = characterData(quote); !error.empty()) {
                        return error;
                    }
                    if (!take(quote)) {
                        return "unterminated attribute";
                    }
                }
            }
            if (open.empty()) {
                skipBlanks();
                if (position < text.size()) {
                    return "content after the root element";
                }
            }
        }
        if (!rootSeen || !open.empty()) {
            return "missing or unclosed root element";
        }
        return {};
    }

private:
    // The lead byte fixes the sequence length: below 0x80 one byte, from 0xC2 two, from 0xE0
    // three, from 0xF0 four. Lone continuation bytes and 0xC0 or 0xC1 get length 0 and fail. For
    // example 0xE3 needs two following bytes, each of the form 10xxxxxx.
    bool validUtf8() const
    {
        for (std::size_t i = 0; i < text.size();) {
            const auto lead = static_cast<unsigned char>(text[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
            if (length == 0 || i + length > text.size()) {
                return false;
            }
            for (std::size_t k = 1; k < length; ++k) {
                if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    return false;
                }
            }
            i += length;
        }
        return true;
    }

    // Returns whether anything was skipped, which the attribute loop uses as its separator test.
    bool skipBlanks()
    {
        const std::size_t start = position;
        while (position < text.size() && std::string_view(" \t\r\n").find(text[position]) != std::string_view::npos) {
            ++position;
        }
        return position > start;
    }

    bool take(char c)
    {
        if (position < text.size() && text[position] == c) {
            ++position;
            return true;
        }
        return false;
    }

    // A name starts with a letter, '_', ':' or any byte from 0x80, and may then also contain
    // digits, '-' and '.'. For "1st" nothing is read, and the empty view signals a bad name.
    std::string_view readName()
    {
        const auto start = position;
        auto nameByte = [](unsigned char c, bool first) {
            return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80 ||
                   (!first && (std::isdigit(c) || c == '-' || c == '.'));
        };
        while (position < text.size() && nameByte(static_cast<unsigned char>(text[position]), position == start)) {
            ++position;
        }
        return text.substr(start, position - start);
    }

    // Text up to `end` (not consumed): no markup, only the predefined entities and
    // character references of allowed characters.
    std::string characterData(char end)
    {
        while (position < text.size() && text[position] != end) {
            const auto c = static_cast<unsigned char>(text[position]);
            if (c == '<') {
                return "'<' in character data";
            }
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return "control character";
            }
            if (c == '&') {
                // The reference runs to the next ';'. For "&#x41;" the reference is "#x41", hex
                // digits "41", value 0x41, which is in the allowed range.
                const std::size_t semicolon = text.find(';', position);
                if (semicolon == std::string_view::npos) {
                    return "bare '&'";
                }
                const std::string_view reference = text.substr(position + 1, semicolon - position - 1);
                static const std::set<std::string_view> named{"amp", "lt", "gt", "quot", "apos"};
                if (!named.contains(reference)) {
                    unsigned long value = 0;
                    const bool hex = reference.starts_with("#x");
                    const std::string digits(reference.substr(hex ? 2 : 1));
                    if (!reference.starts_with("#") || digits.empty() ||
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
                        return "bad reference &" + std::string(reference) + ";";
                    }
                    value = std::stoul(digits, nullptr, hex ? 16 : 10);
                    // The character ranges XML 1.0 allows. "&#1;" or "&#xFFFE;" is rejected even
                    // though it is well formed as a reference.
                    if (!(value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                          (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF))) {
                        return "reference to a character XML does not allow";
                    }
                }
                position = semicolon + 1;
                continue;
            }
            ++position;
        }
        return {};
    }

    std::string_view text;
    std::size_t position = 0;
};

} // namespace

::testing::AssertionResult isValidJson(const std::string& text)
{
    if (const std::string error = marlux::testing::jsonError(text); !error.empty()) {
        return ::testing::AssertionFailure() << error << " in:\n" << text;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isWellFormedXml(const std::string& text)
{
    // The scanner runs first because the property-tree reader alone lets mismatched tags and bare
    // ampersands through. The reader is still run so that anything it throws on also fails.
    if (const std::string error = XmlChecker(text).check(); !error.empty()) {
        return ::testing::AssertionFailure() << error << " in:\n" << text;
    }
    std::istringstream input(text);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_xml(input, tree);
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << error.what() << " in:\n" << text;
    }
    return ::testing::AssertionSuccess();
}

// Changes the result's output type as a side effect before rendering it.
std::string render(ResultBase& result, OutputType type)
{
    result.setOutputType(type);
    return result.output();
}

// Option order help, then output, is relied on by index in the parser tests.
CommandSpec showCommand()
{
    CommandSpec show(0, "Show", VERB_SHOW, "List the drives.");
    show.addOption(OPTION_HELP);
    show.addOption(OPTION_OUTPUT);
    show.addTarget(CommandPart{.name = "-voraxssd", .valueText = "Index", .description = "Drive"});
    return show;
}

CommandSpec loadCommand()
{
    // Order matters: options[0] is -force and options[1] is -help, and Slot is the only property
    // and requires a value.
    CommandSpec load(1, "Load", VERB_LOAD, "Update the firmware.");
    load.addOption(OPTION_FORCE);
    load.addOption(OPTION_HELP);
    load.addOption(OPTION_OUTPUT);
    load.addTarget(CommandPart{.name = "-voraxssd", .valueText = "Index", .description = "Drive"});
    load.addProperty(CommandPart{.name = "Slot", .valueText = "slot", .valueRequired = true});
    return load;
}

std::vector<CommandEntry> showAndLoad()
{
    // Show first, Load second. The parser tests expect candidate names in this order, and neither
    // entry has a feature.
    return {CommandEntry{showCommand(), nullptr}, CommandEntry{loadCommand(), nullptr}};
}

std::vector<std::string> names(const std::vector<CommandSpec>& specs)
{
    std::vector<std::string> result;
    for (const CommandSpec& spec : specs) {
        result.push_back(spec.name);
    }
    return result;
}

std::vector<std::string> names(const std::vector<CommandEntry>& entries)
{
    std::vector<std::string> result;
    for (const CommandEntry& entry : entries) {
        result.push_back(entry.spec.name);
    }
    return result;
}

// Counts each call and builds "Name:" followed by " key=value" for options, then targets, then
// properties, each in map key order. Load with -force and Slot=3 gives "Load: -force= Slot=3".
std::unique_ptr<ResultBase> EchoFeature::run(const CommandSpec& spec, const ParsedCommand& parsed)
{
    ++runs;
    std::string text = spec.name + ":";
    for (const auto* map : {&parsed.options, &parsed.targets, &parsed.properties}) {
        for (const auto& [key, value] : *map) {
            text += " " + key + "=" + value;
        }
    }
    return std::make_unique<SimpleResult>(text);
}

// A negative width installs an override with the flag off. Otherwise the override is flagged on
// and carries width + 1 as a SHORT together with a fixed second value.
ConsoleWidth::ConsoleWidth(int width)
{
    if (width < 0) {
        platform::win32::setConsoleOverride(platform::win32::ConsoleOverride{false, 0, 0});
    } else {
        platform::win32::setConsoleOverride(platform::win32::ConsoleOverride{true, static_cast<SHORT>(width + 1), 25});
    }
}

ConsoleWidth::~ConsoleWidth()
{
    // Clears the override by passing std::nullopt, so tests after this object's scope see no
    // forced console size.
    platform::win32::setConsoleOverride(std::nullopt);
}

} // namespace cli::framework::testing
