#pragma once

// Walks the lexer's tokens with a small state machine, narrowing the candidate commands
// in place and recording what the user gave.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"
#include "qvk/interfaces/cli/cliframework/ParsedCommand.h"

namespace cli::framework {

class SyntaxErrorResult;

class Parser {
public:
    // Without a candidate list every filter step keeps everything and reports success.
    explicit Parser(std::vector<CommandEntry>* commands = nullptr);
    ~Parser();

    // None when the tokens were understood; otherwise the error with its suggestions.
    std::unique_ptr<SyntaxErrorResult> parse(const std::vector<Token>& tokens);

    void initialize();
    ParsedCommand getParsedCommand() const { return parsed; }
    const std::vector<CommandSpec>& getRemovedCommands() const { return removedCommands; }

    bool filterOnVerb(const Token& token);
    bool filterOn(const Token& token);
    void eraseAllRemainingCommands();

private:
    enum class State {
        Option,
        OptionValue,
        Target,
        TargetValue,
        Comma,
        Property,
        Equals,
        PropertyValue,
        Done,
    };

    // The states run in a loop over the token index, so a long list cannot deepen the stack.
    struct Step {
        State next = State::Done;
        std::unique_ptr<SyntaxErrorResult> error;
    };

    std::unique_ptr<SyntaxErrorResult> runStateMachine(std::size_t start, const std::vector<Token>& tokens);
    Step stateOption(std::size_t index, const std::vector<Token>& tokens);
    Step stateOptionValue(std::size_t index, const std::vector<Token>& tokens);
    Step stateTarget(std::size_t index, const std::vector<Token>& tokens);
    Step stateTargetValue(std::size_t index, const std::vector<Token>& tokens);
    Step stateComma(std::size_t index, const std::vector<Token>& tokens);
    Step stateProperty(std::size_t index, const std::vector<Token>& tokens);
    Step stateEquals(std::size_t index, const std::vector<Token>& tokens);
    Step statePropertyValue(std::size_t index, const std::vector<Token>& tokens);

    Step errorAt(const Token& token);
    std::unique_ptr<SyntaxErrorResult> suggestRemaining(std::unique_ptr<SyntaxErrorResult> error);
    std::unique_ptr<SyntaxErrorResult> suggestRemoved(std::unique_ptr<SyntaxErrorResult> error);
    void keepNvmXmlOutput(const std::vector<Token>& tokens);

    std::vector<CommandEntry>* commands;
    ParsedCommand parsed;
    std::string currentProperty;
    std::string currentOption;
    std::string currentTarget;
    TokenType commaKind = TokenType::Option;
    std::vector<CommandSpec> removedCommands;
};

} // namespace cli::framework
