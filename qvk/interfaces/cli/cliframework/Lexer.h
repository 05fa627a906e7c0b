#pragma once

// Turns the words of one command line into typed tokens, knowing the candidate commands.

#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

namespace cli::framework {

class Lexer {
public:
    // Keeps its own copy of the candidates: the dash normalisation never reaches the caller.
    explicit Lexer(std::vector<CommandEntry> commands);

    std::vector<Token> tokenize(const std::vector<std::string>& arguments) const;

private:
    struct LoweredOption {
        std::string name;
        std::string alias;
    };
    struct LoweredCommand {
        std::string verb;
        std::vector<std::string> targets;
        std::vector<LoweredOption> options;
        std::vector<std::string> properties;
    };

    std::vector<CommandEntry> commands;
    std::vector<LoweredCommand> lowered;
};

} // namespace cli::framework
