/*
 * Renders one stored message in each output form, escaped for that form. XML and ESX wrap it in
 * elements built from the shared constants. JSON makes a one-key object, and CSV writes a single
 * key and value record ending in a line break. The text form is the message unchanged.
 */
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"

#include <utility>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"

namespace cli::framework {

SimpleResult::SimpleResult(std::string text) : text(std::move(text)) {}

std::string SimpleResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SimpleResult::outputText");
    return text;
}

std::string SimpleResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SimpleResult::outputXml");
    return std::string("<") + KEY_RESULT + ">" + escapeXml(text) + "</" + KEY_RESULT + ">\n";
}

std::string SimpleResult::outputEsxXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SimpleResult::outputEsxXml");
    return std::string(ESX_HEADER) + ESX_STRING_OPEN + escapeXml(text) + ESX_STRING_CLOSE + ESX_FOOTER;
}

std::string SimpleResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SimpleResult::outputJson");
    // The message is always a JSON string here, so "5" stays quoted, unlike in a property list.
    return std::string("{\n\t\"") + KEY_RESULT + "\":\"" + escapeJson(text) + "\"\n}";
}

std::string SimpleResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SimpleResult::outputCSV");
    return std::string(KEY_RESULT) + "," + csvField(text) + ",\n";
}

} // namespace cli::framework
