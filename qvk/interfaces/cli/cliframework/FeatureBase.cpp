/*
 * Checks the options that every feature's commands share and returns the first syntax error found,
 * or null when all checks pass.
 */
#include "qvk/interfaces/cli/cliframework/FeatureBase.h"

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {

std::unique_ptr<ResultBase> FeatureBase::validate(const ParsedCommand& parsed)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::FeatureBase::validate");
    const auto& options = parsed.options;
    // Lookups use the long option names only, because the framework's tokenizer has already
    // rewritten short forms such as "-a" and "-d".
    const auto all = options.find("-all");
    const auto display = options.find("-display");
    // The conflict is tested first, so giving both options reports it whatever values they carry.
    if (all != options.end() && display != options.end()) {
        return std::make_unique<SyntaxErrorResult>("Options 'all' and 'display' cannot be used together.");
    }
    // "-all" is a flag and any value is rejected, while "-display" must carry a value.
    if (all != options.end() && !all->second.empty()) {
        return std::make_unique<SyntaxErrorUnexpectedValueResult>("all");
    }
    if (display != options.end() && display->second.empty()) {
        return std::make_unique<SyntaxErrorMissingValueResult>(TokenType::Option, "display");
    }
    if (const auto help = options.find("-help"); help != options.end() && !help->second.empty()) {
        return std::make_unique<SyntaxErrorUnexpectedValueResult>("help");
    }
    if (const auto output = options.find("-output"); output != options.end()) {
        const std::string& word = output->second;
        // The value is compared without regard to case against the four output constants; anything
        // else is a syntax error.
        if (!stringsIEqual(word, OUTPUT_NVMXML) && !stringsIEqual(word, OUTPUT_TEXT) &&
            !stringsIEqual(word, OUTPUT_ESX) && !stringsIEqual(word, OUTPUT_JSON)) {
            return std::make_unique<SyntaxErrorResult>(
                stringFormat("Option 'output' expects '%s', '%s' or '%s'.", OUTPUT_TEXT, OUTPUT_NVMXML, OUTPUT_JSON));
        }
    }
    return nullptr;
}

} // namespace cli::framework
