/*
 * Renders a named list of property lists, one per object, as text, a text table, XML, JSON, CSV
 * and ESX XML. Items keep the order they were inserted in, and each is renamed to its item name on
 * insert. The list name, "Root" unless set, names the XML element and each ESX structure. The
 * table takes its header from the first item and pads every column to the widest cell under that
 * name.
 */
#include "qvk/interfaces/cli/cliframework/ObjectListResult.h"

#include <algorithm>
#include <iterator>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"

namespace cli::framework {

namespace {

// Pads the cell to the column width and adds one separating space: width 5 and "ab" give "ab"
// followed by four spaces. A cell wider than the column is written whole, still followed by one
// space.
void appendPadded(std::string& row, const std::string& cell, std::size_t width)
{
    row += cell;
    if (cell.size() < width) {
        row.append(width - cell.size(), ' ');
    }
    row += ' ';
}

} // namespace

ObjectListResult::ObjectListResult() : name("Root") {}

void ObjectListResult::insert(const std::string& itemName, PropertyListResult& list)
{
    // The caller's list is renamed as well, because it is taken by reference; items then holds a
    // copy of it.
    list.setName(itemName);
    items.emplace_back(itemName, list);
}

std::string ObjectListResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputText");
    if (items.empty()) {
        return NO_RESULTS_TEXT;
    }
    std::string text;
    for (const auto& [itemName, list] : items) {
        text += "- " + itemName + " -\n" + list.output() + "\n";
    }
    return text;
}

std::string ObjectListResult::outputTextTable() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputTextTable");
    if (items.empty()) {
        return NO_RESULTS_TEXT;
    }
    // Columns are measured by name over every item, but laid out by position.
    const PropertyListResult& first = items.front().second;
    std::vector<std::size_t> widths;
    for (auto pair = first.propertiesBegin(); pair != first.propertiesEnd(); ++pair) {
        // A column is as wide as its name or as the longest value any item has under that name,
        // whichever is larger.
        std::size_t width = pair->first.size();
        for (const auto& item : items) {
            width = std::max(width, item.second[pair->first].size());
        }
        widths.push_back(width);
    }

    std::string table;
    std::size_t column = 0;
    for (auto pair = first.propertiesBegin(); pair != first.propertiesEnd(); ++pair, ++column) {
        appendPadded(table, pair->first, widths[column]);
    }
    table += '\n';
    for (const auto& item : items) {
        column = 0;
        for (auto pair = item.second.propertiesBegin(); pair != item.second.propertiesEnd(); ++pair, ++column) {
            // A cell beyond the first item's columns has no width: it is written as it is.
            appendPadded(table, pair->second->output(), column < widths.size() ? widths[column] : 0);
        }
        table += '\n';
    }
    return table;
}

std::string ObjectListResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputXml");
    const std::string tag = xmlElementName(name + KEY_LIST);
    std::string xml = "<" + tag + ">";
    // An empty list renders its open and close tags on one line; otherwise the items start on a
    // new line.
    if (!items.empty()) {
        xml += "\n";
    }
    for (const auto& item : items) {
        xml += item.second.outputXml();
    }
    xml += "</" + tag + ">\n";
    return xml;
}

std::string ObjectListResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputJson");
    std::string json = "{\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each item becomes a member keyed by its escaped name, and commas go only between
        // members.
        json += "\t\"" + escapeJson(items[i].first) + "\":\n" + items[i].second.outputJson();
        if (i + 1 < items.size()) {
            json += ",";
        }
        json += "\n";
    }
    json += "}\n";
    return json;
}

std::string ObjectListResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputCSV");
    std::string csv;
    for (const auto& [itemName, list] : items) {
        // Each item is its name field followed by the item's own CSV, each part closed by ",\n".
        csv += csvField(itemName) + ",\n" + list.outputCSV() + ",\n";
    }
    return csv;
}

std::string ObjectListResult::outputEsxXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ObjectListResult::outputEsxXml");
    // A single item is written in that item's own ESX form, without the list wrapper.
    if (items.size() == 1) {
        return items.front().second.outputEsxXml();
    }
    const std::string structureName = escapeXml(name);
    std::string xml = std::string(ESX_HEADER) + ESX_LIST_STRUCTURE_OPEN;
    for (const auto& item : items) {
        // Each item becomes a structure named after the list, and each of its properties a string
        // field holding the escaped value.
        xml += stringFormat(ESX_STRUCTURE_OPEN_FORMAT, structureName.c_str());
        for (auto pair = item.second.propertiesBegin(); pair != item.second.propertiesEnd(); ++pair) {
            const std::string fieldName = escapeXml(pair->first);
            xml += stringFormat(ESX_FIELD_OPEN_FORMAT, fieldName.c_str());
            xml +=
                std::string(ESX_STRING_OPEN) + escapeXml(pair->second->output()) + ESX_STRING_CLOSE + ESX_FIELD_CLOSE;
        }
        xml += ESX_STRUCTURE_CLOSE;
    }
    xml += std::string(ESX_LIST_CLOSE) + ESX_FOOTER;
    return xml;
}

} // namespace cli::framework
