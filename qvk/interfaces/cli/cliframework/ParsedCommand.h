#pragma once

// What the user gave on the command line: the verb and a value per option, target and
// property name.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvk/interfaces/cli/cliframework/CommandSpec.h"

namespace cli::framework {

class FeatureBase;
class ResultBase;
class SyntaxErrorResult;

struct ParsedCommand {
    std::string verb;
    std::map<std::string, std::string> options; // an option without value maps to ""
    std::map<std::string, std::string> targets; // a list arrives comma-joined
    std::map<std::string, std::string> properties;

    // A missing required value or a value for a part that takes none; none when all fit.
    static std::unique_ptr<SyntaxErrorResult>
    checkValues(const std::vector<CommandPart>& parts, const std::map<std::string, std::string>& given, TokenType kind);

    // Validates, checks the values and runs the feature for the chosen command.
    static std::unique_ptr<ResultBase> execute(const CommandEntry& entry, const ParsedCommand& parsed,
                                               FeatureBase& feature);
};

} // namespace cli::framework
