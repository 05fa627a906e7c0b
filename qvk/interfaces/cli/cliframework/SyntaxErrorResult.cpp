/*
 * Builds the syntax error results the parser returns, all carrying error code 201 through
 * ErrorResult. Each subclass only composes its message with stringFormat from a fixed format. The
 * missing-value and bad-value messages lower the token kind name. The text form adds the candidate
 * commands collected in potentialCommands, one per line, after the base error text.
 */
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

#include <utility>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"

namespace cli::framework {

namespace {

constexpr std::int32_t SYNTAX_ERROR_CODE = 201;

} // namespace

SyntaxErrorResult::SyntaxErrorResult() : ErrorResult(SYNTAX_ERROR_CODE, std::string(), std::string()) {}

SyntaxErrorResult::SyntaxErrorResult(std::string message)
    : ErrorResult(SYNTAX_ERROR_CODE, std::move(message), std::string())
{}

std::string SyntaxErrorResult::outputText() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::SyntaxErrorResult::outputText");
    std::string composed = ErrorResult::outputText();
    // With no candidates, the base error text is returned unchanged.
    if (!potentialCommands.empty()) {
        composed += "\nDid you mean: \n";
        for (const CommandSpec& command : potentialCommands) {
            composed += command.asStr() + "\n";
        }
    }
    return composed;
}

ParseErrorResult::ParseErrorResult() : SyntaxErrorResult("Invalid command.") {}

// The token text is only an argument, never the format, so a "%" the user typed is printed as is.
ParseErrorResult::ParseErrorResult(const std::string& token)
    : SyntaxErrorResult(stringFormat("Invalid command. Error at or around '%s'.", token.c_str()))
{}

NoInputErrorResult::NoInputErrorResult() : SyntaxErrorResult("No Input.") {}

SyntaxErrorMissingValueResult::SyntaxErrorMissingValueResult(TokenType kind, const std::string& partName)
    : SyntaxErrorResult(stringFormat(MISSING_VALUE_FORMAT, toLower(tokenTypeToString(kind)).c_str(), partName.c_str()))
{}

// The kind word is fixed as "Option", since only options can take an unexpected value.
SyntaxErrorUnexpectedValueResult::SyntaxErrorUnexpectedValueResult(const std::string& optionName)
    : SyntaxErrorResult(stringFormat(UNEXPECTED_VALUE_FORMAT, "Option", optionName.c_str()))
{}

SyntaxErrorBadValueResult::SyntaxErrorBadValueResult(TokenType kind, const std::string& partName,
                                                     const std::string& value)
    : SyntaxErrorResult(
          stringFormat(BAD_VALUE_FORMAT, value.c_str(), toLower(tokenTypeToString(kind)).c_str(), partName.c_str()))
{}

// Unlike the missing-value and bad-value messages, the kind name keeps its own case here.
DuplicateTokenErrorResult::DuplicateTokenErrorResult(const Token& token)
    : SyntaxErrorResult(stringFormat("Duplicate token found. The %s '%s' was found more than once.",
                                     tokenTypeToString(token.type).c_str(), token.text.c_str()))
{}

} // namespace cli::framework
