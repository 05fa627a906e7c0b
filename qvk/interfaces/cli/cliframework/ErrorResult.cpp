/*
 * Renders a failed command's result in each output format from its error code, its message and an
 * optional prefix. The constructor hands the message to the base result and stores the code
 * through setErrorCode. outputText composes "prefix: kind: message", and the XML, JSON and CSV
 * forms embed that same text beside the numeric code. Those three call it as
 * ErrorResult::outputText, which skips virtual dispatch.
 */
#include "qvk/interfaces/cli/cliframework/ErrorResult.h"

#include <utility>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"

namespace cli::framework {

ErrorResult::ErrorResult(std::int32_t code, std::string text, std::string detail)
    : SimpleResult(std::move(text)), detail(std::move(detail))
{
    setErrorCode(code);
}

std::string ErrorResult::getErrorString() const
{
    switch (getErrorCode()) {
    case 2:
        return "Out of Memory";
    case 201:
        return "Syntax Error";
    default:
        return "Error";
    }
}

std::string ErrorResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ErrorResult::outputText");
    const std::string errorString = getErrorString();
    debugStream.level = 0;
    // Logs the kind name and the message at debug level 0; the prefix is not part of this trace.
    debugStream << errorString << text;
    flushDebugStream();

    std::string composed;
    if (!detail.empty()) {
        // Example: detail "disk", code 201 and text "bad token" give "disk: Syntax Error: bad
        // token". An empty detail gives "Syntax Error: bad token".
        composed = detail + ": ";
    }
    return composed + errorString + ": " + text;
}

// The structured forms use this class's own text form, never a subclass's.
std::string ErrorResult::outputXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ErrorResult::outputXml");
    return std::string("<") + KEY_ERROR + " " + KEY_TYPE + "=\"" + std::to_string(getErrorCode()) + "\">" +
           escapeXml(ErrorResult::outputText()) + "</" + KEY_ERROR + ">\n";
}

std::string ErrorResult::outputEsxXml() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ErrorResult::outputEsxXml");
    // This call is not qualified, unlike the XML, JSON and CSV forms, so a subclass's outputText
    // override is used here.
    return "ERROR: " + outputText();
}

std::string ErrorResult::outputJson() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ErrorResult::outputJson");
    return std::string("{\n\t\"") + KEY_ERROR + "_" + KEY_TYPE + "\":" + std::to_string(getErrorCode()) + ",\n\t\"" +
           KEY_ERROR_DESCRIPTION + "\":\"" + escapeJson(ErrorResult::outputText()) + "\"\n}\n";
}

std::string ErrorResult::outputCSV() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ErrorResult::outputCSV");
    return std::string(KEY_ERROR) + "_" + KEY_TYPE + "," + std::to_string(getErrorCode()) + ",\n" +
           KEY_ERROR_DESCRIPTION + "," + csvField(ErrorResult::outputText()) + ",\n";
}

} // namespace cli::framework
