/*
 * Declares the syntax-error results of the command-line grammar, each a SyntaxErrorResult that can
 * also carry a list of commands to suggest. The subclasses differ only in their constructors. Each
 * one takes the facts of one kind of grammar failure: a bad token, no input, a missing, unexpected
 * or bad value, or a repeated token.
 */
#pragma once

// Errors of the command-line grammar (error code 201) and the commands they suggest.

#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/ErrorResult.h"

namespace cli::framework {

class SyntaxErrorResult : public ErrorResult {
public:
    SyntaxErrorResult();
    explicit SyntaxErrorResult(std::string message);

    // Copies the given list and replaces any earlier suggestions. The getter returns a reference
    // to the stored copy.
    void setPotentialCommands(const std::vector<CommandSpec>& commands) { potentialCommands = commands; }
    const std::vector<CommandSpec>& getPotentialCommands() const { return potentialCommands; }

    // The error line, then "Did you mean: " and the suggested commands' syntax.
    std::string outputText() const override;

protected:
    // The specs whose syntax outputText lists after the error line. It stays empty until
    // setPotentialCommands is called.
    std::vector<CommandSpec> potentialCommands;
};

class ParseErrorResult : public SyntaxErrorResult {
public:
    ParseErrorResult();
    explicit ParseErrorResult(const std::string& token);
};

class NoInputErrorResult : public SyntaxErrorResult {
public:
    NoInputErrorResult();
};

class SyntaxErrorMissingValueResult : public SyntaxErrorResult {
public:
    SyntaxErrorMissingValueResult(TokenType kind, const std::string& partName);
};

class SyntaxErrorUnexpectedValueResult : public SyntaxErrorResult {
public:
    explicit SyntaxErrorUnexpectedValueResult(const std::string& optionName);
};

class SyntaxErrorBadValueResult : public SyntaxErrorResult {
public:
    SyntaxErrorBadValueResult(TokenType kind, const std::string& partName, const std::string& value);
};

class DuplicateTokenErrorResult : public SyntaxErrorResult {
public:
    explicit DuplicateTokenErrorResult(const Token& token);
};

} // namespace cli::framework
