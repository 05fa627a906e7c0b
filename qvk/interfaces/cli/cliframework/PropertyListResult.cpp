/*
 * Renders an ordered list of name and value pairs in each output form. Each value is stored as a
 * SimpleResult built from the inserted string, and its own output() renders it. Because those
 * results keep the default Text type, each value renders as its plain string. Lookup by name walks
 * the pairs in insertion order. The XML form turns the list name and each pair name into element
 * names. The JSON form builds a tab-indented object whose values are typed by jsonValueToken. CSV
 * puts every pair on one line, and the ESX form wraps each pair in a key-value structure.
 */
#include "qvk/interfaces/cli/cliframework/PropertyListResult.h"

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"

namespace cli::framework {

namespace {

// Returns a copy with every blank replaced by an underscore, so "Disk Count" becomes "Disk_Count".
// Any other bytes are left for xmlElementName to vet.
std::string spacesToUnderscores(std::string text)
{
    for (char& c : text) {
        if (c == ' ') {
            c = '_';
        }
    }
    return text;
}

} // namespace

// "Root" is the outer XML element name until setName replaces it.
PropertyListResult::PropertyListResult() : name("Root") {}

// Duplicate names are appended, not merged, so operator[] only ever sees the first of them.
void PropertyListResult::insert(const std::string& pairName, const std::string& value)
{
    properties.emplace_back(pairName, std::make_shared<SimpleResult>(value));
}

std::string PropertyListResult::operator[](const std::string& pairName) const
{
    // This is a linear scan, so the cost grows with the number of pairs; the first
    // case-insensitive match wins.
    for (const Pair& pair : properties) {
        if (stringsIEqual(pair.first, pairName)) {
            return pair.second->output();
        }
    }
    return {};
}

std::string PropertyListResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::PropertyListResult::outputText");
    // An empty list prints the no-results line rather than nothing at all.
    if (properties.empty()) {
        return std::string(NO_RESULTS_TEXT) + "\n";
    }
    std::string text;
    for (const Pair& pair : properties) {
        text += pair.first + ": " + pair.second->output() + "\n";
    }
    return text;
}

std::string PropertyListResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::PropertyListResult::outputXml");
    const std::string tag = xmlElementName(spacesToUnderscores(name));
    std::string xml = "<" + tag + ">";
    // Without pairs the element stays on one line, for example "<Root></Root>\n".
    if (!properties.empty()) {
        xml += "\n";
    }
    for (const Pair& pair : properties) {
        const std::string element = xmlElementName(spacesToUnderscores(pair.first));
        xml += "\t<" + element + ">" + escapeXml(pair.second->output()) + "</" + element + ">\n";
    }
    xml += "</" + tag + ">\n";
    return xml;
}

std::string PropertyListResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::PropertyListResult::outputJson");
    std::string json = "\t{\n";
    // Commas go between pairs only. With three pairs, indexes 0 and 1 get one and index 2 does
    // not, which keeps the object valid JSON.
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const Pair& pair = properties[i];
        // The value token decides quoting: "2" goes out bare, "TRUE" becomes the fixed true
        // spelling, and "abc" is quoted and escaped.
        json += "\t\t\"" + escapeJson(pair.first) + "\":" + jsonValueToken(pair.second->output());
        if (i + 1 < properties.size()) {
            json += ",";
        }
        json += "\n";
    }
    json += "\t}";
    return json;
}

std::string PropertyListResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::PropertyListResult::outputCSV");
    std::string csv;
    for (const Pair& pair : properties) {
        // Every pair adds name, value and a trailing comma, so pairs a=1 and b=2 give "a,1,b,2,"
        // with no line break at the end.
        csv += csvField(pair.first) + "," + csvField(pair.second->output()) + ",";
    }
    return csv;
}

std::string PropertyListResult::outputEsxXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::PropertyListResult::outputEsxXml");
    // Each pair becomes one key-value structure inside a single list, between the ESX header and
    // footer.
    std::string xml = std::string(ESX_HEADER) + ESX_LIST_STRUCTURE_OPEN;
    for (const Pair& pair : properties) {
        xml += ESX_STRUCTURE_KEYVALUE_OPEN;
        xml += std::string(ESX_FIELD_ATTRIBUTE_NAME_OPEN) + ESX_STRING_OPEN + escapeXml(pair.first) + ESX_STRING_CLOSE +
               ESX_FIELD_CLOSE;
        xml += std::string(ESX_FIELD_VALUE_OPEN) + ESX_STRING_OPEN + escapeXml(pair.second->output()) +
               ESX_STRING_CLOSE + ESX_FIELD_CLOSE;
        xml += ESX_STRUCTURE_CLOSE;
    }
    xml += std::string(ESX_LIST_CLOSE) + ESX_FOOTER;
    return xml;
}

} // namespace cli::framework
