/*
 * Checks a parsed command against the chosen command spec and runs it. execute first asks the
 * feature to validate. It then checks the option, target and property values in that order and
 * returns the first refusal or error it meets. Only a command that passes all of these reaches the
 * feature's run.
 */
#include "qvk/interfaces/cli/cliframework/ParsedCommand.h"

#include "qvk/interfaces/cli/cliframework/FeatureBase.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {

std::unique_ptr<SyntaxErrorResult> ParsedCommand::checkValues(const std::vector<CommandPart>& parts,
                                                              const std::map<std::string, std::string>& given,
                                                              TokenType kind)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ParsedCommand::checkValues");
    // Parts the user did not give are skipped, and given names the spec does not declare are not
    // looked at here. The first misfit in spec order is reported. Example: "-x" given with no
    // value maps to "", so a part with valueRequired yields a missing-value error.
    for (const CommandPart& part : parts) {
        const auto entry = given.find(part.name);
        if (entry == given.end()) {
            continue;
        }
        const std::string& value = entry->second;
        if (part.valueRequired && value.empty()) {
            return std::make_unique<SyntaxErrorMissingValueResult>(kind, part.name);
        }
        if (part.noValue && !value.empty()) {
            return std::make_unique<SyntaxErrorBadValueResult>(kind, part.name, value);
        }
    }
    return nullptr;
}

std::unique_ptr<ResultBase> ParsedCommand::execute(const CommandEntry& entry, const ParsedCommand& parsed,
                                                   FeatureBase& feature)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::ParsedCommand::execute");
    debugStream << "Executing: " << entry.spec.asStr();
    flushDebugStream();

    // A non-null result from validate is returned as it is, and nothing else runs.
    if (std::unique_ptr<ResultBase> refused = feature.validate(parsed)) {
        return refused;
    }
    if (auto error = checkValues(entry.spec.options, parsed.options, TokenType::Option)) {
        return error;
    }
    if (auto error = checkValues(entry.spec.targets, parsed.targets, TokenType::Target)) {
        return error;
    }
    if (auto error = checkValues(entry.spec.properties, parsed.properties, TokenType::Property)) {
        return error;
    }
    // No result is an answer too: a command that had nothing to do (a load that found no
    // drive to update), which the program ends with code 0 and prints nothing for.
    return feature.run(entry.spec, parsed);
}

} // namespace cli::framework
