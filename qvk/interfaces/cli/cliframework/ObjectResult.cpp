/*
 * Renders a tree of objects, each with ordered named values and owned, named children, as text,
 * XML, JSON and CSV. A child is named when it is inserted, and an object with no name is treated
 * as the top of a tree. The XML and JSON writers recurse through the children and share the
 * file-level indentation string. IndentLevel lengthens it by one tab for the span of a nested
 * write, so each child starts one tab deeper than its parent.
 */
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"

namespace cli::framework {

namespace {

// The indentation of the nvmxml and JSON writers, one tab per level of the tree being
// written; it is empty whenever no such writing is under way.
std::string indentation;

// Adds one tab on construction and removes it on destruction, so the depth returns to the caller's
// level when the scope ends, also during stack unwinding. Copying is deleted because a copy would
// remove a tab it never added.
class IndentLevel {
public:
    IndentLevel() { indentation += '\t'; }
    ~IndentLevel() { indentation.pop_back(); }
    IndentLevel(const IndentLevel&) = delete;
    IndentLevel& operator=(const IndentLevel&) = delete;
};

std::string tagName(const std::string& name)
{
    // An empty name gets a fixed default tag. Spaces become "_", and ":" or "/" become "-".
    std::string tag = name.empty() ? std::string("brindor") : name;
    for (char& c : tag) {
        if (c == ' ') {
            c = '_';
        } else if (c == ':' || c == '/') {
            c = '-';
        }
    }
    return xmlElementName(tag);
}

// Works like tagName but also drops parentheses: "Speed (MB/s)" becomes "Speed_MB-s".
std::string propertyElementName(const std::string& name)
{
    std::string element;
    element.reserve(name.size());
    for (const char c : name) {
        if (c == ' ') {
            element += '_';
        } else if (c == ':' || c == '/') {
            element += '-';
        } else if (c != '(' && c != ')') {
            element += c;
        }
    }
    return xmlElementName(element);
}

} // namespace

void ObjectResult::insert(const std::string& childName, std::unique_ptr<ObjectResult> child)
{
    if (!child) {
        return;
    }
    // The child is renamed to the given name, so it is no longer a top object.
    child->setRoot(childName);
    children.push_back(std::move(child));
}

void ObjectResult::insert(const std::string& propertyName, const std::string& value)
{
    // The value is stored as a SimpleResult, so every writer reads it back through output().
    properties.emplace_back(propertyName, std::make_unique<SimpleResult>(value));
}

std::string ObjectResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectResult::outputText");
    std::string text;
    if (!name.empty()) {
        text += "\n- " + name + " -\n";
    }
    if (!properties.empty()) {
        text += "\n";
    }
    for (const auto& [propertyName, value] : properties) {
        // An empty value shows as "Value not found", and a Bootloader entry whose value reads
        // "Property not found" is left out entirely.
        std::string rendered = value->output();
        if (rendered.empty()) {
            rendered = "Value not found";
        }
        if (propertyName == "Bootloader" && rendered == "Property not found") {
            continue;
        }
        text += propertyName + " : " + rendered + "\n";
    }
    for (const auto& child : children) {
        text += child->outputText();
    }
    // An object with neither properties nor children prints NO_RESULTS_TEXT between blank lines.
    if (properties.empty() && children.empty()) {
        text += std::string("\n") + NO_RESULTS_TEXT + "\n";
    }
    return text;
}

std::string ObjectResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectResult::outputXml");
    const std::string tag = tagName(name);
    std::string xml;
    // Only the outermost object writes the declaration: a nameless child inside a tree
    // must not start a second document.
    if (name.empty() && indentation.empty()) {
        // The top object's document starts with a standalone XML declaration.
        xml += "<?xml version=\"1.0\" standalone=\"yes\" ?>\n";
    }
    xml += indentation + "<" + tag + ">";
    for (const auto& [propertyName, value] : properties) {
        const std::string element = propertyElementName(propertyName);
        // Property elements sit one tab deeper than the object's own tags, and their values are
        // escaped.
        xml += "\n" + indentation + "\t<" + element + ">" + escapeXml(value->output()) + "</" + element + ">";
    }
    if (!properties.empty()) {
        xml += "\n";
    }
    if (!children.empty()) {
        // The level is held only while the children are written, so the closing tag below comes
        // out at this object's depth. An object with neither properties nor children still gets a
        // newline between its tags.
        const IndentLevel level;
        xml += "\n";
        for (const auto& child : children) {
            xml += child->outputXml();
        }
    } else if (properties.empty()) {
        xml += "\n";
    }
    xml += indentation + "</" + tag + ">\n";
    return xml;
}

void ObjectResult::OutputPropertyJson(std::string& json) const
{
    for (std::size_t i = 0; i < properties.size(); ++i) {
        const auto& [propertyName, value] = properties[i];
        // Properties sit one tab deeper than the braces. A comma follows every property except the
        // last one, and that one gets a comma too when children follow.
        json += "\t" + indentation + "\"" + escapeJson(propertyName) + "\":" + jsonValueToken(value->output());
        if (i + 1 < properties.size() || !children.empty()) {
            json += ",";
        }
        json += "\n";
    }
}

std::string ObjectResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectResult::outputJson");
    // An empty top object still writes its braces, so the output is a JSON document.
    std::string json = indentation + "{\n";
    OutputPropertyJson(json);
    if (!children.empty()) {
        const IndentLevel level;
        for (std::size_t i = 0; i < children.size(); ++i) {
            // Each child is a member keyed by its name, and its braces use the level entered
            // above. The closing brace below has no newline: the parent adds it, or the caller
            // does for the top object.
            json += indentation + "\"" + escapeJson(children[i]->name) + "\":\n" + children[i]->outputJson();
            if (i + 1 < children.size()) {
                json += ",";
            }
            json += "\n";
        }
    }
    json += indentation + "}";
    return json;
}

std::string ObjectResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectResult::outputCSV");
    std::string csv;
    // Flattens the tree: each property adds "name,value," to the current line. Each child adds its
    // name, a line break, its own CSV and ",\n".
    for (const auto& [propertyName, value] : properties) {
        csv += csvField(propertyName) + "," + csvField(value->output()) + ",";
    }
    for (const auto& child : children) {
        csv += csvField(child->name) + ",\n" + child->outputCSV() + ",\n";
    }
    return csv;
}

std::string ObjectResult::outputEsxXml() const
{
    return {};
}

} // namespace cli::framework
