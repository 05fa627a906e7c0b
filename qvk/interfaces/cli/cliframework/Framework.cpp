/*
 * Turns an argument list into the result of one command. Registered features supply their command
 * specs, which executeWords gathers into a candidate list. The words are tokenized against that
 * list, with short options expanded, and the Parser narrows the candidates. Candidates missing
 * required targets, properties or options are then dropped and recorded in incompleteCommands,
 * which each run resets. Exactly one survivor runs; none gives a parse error with suggestions, and
 * several give an ambiguity error.
 */
#include "qvk/interfaces/cli/cliframework/Framework.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/ErrorResult.h"
#include "qvk/interfaces/cli/cliframework/FeatureBase.h"
#include "qvk/interfaces/cli/cliframework/HelpFeature.h"
#include "qvk/interfaces/cli/cliframework/Lexer.h"
#include "qvk/interfaces/cli/cliframework/ParsedCommand.h"
#include "qvk/interfaces/cli/cliframework/Parser.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {

namespace {

// Code of the error returned when more than one candidate survives filtering; getErrorString has
// no name for it, so it reads "Error".
constexpr std::int32_t AMBIGUOUS_COMMAND_CODE = 1;

struct ShortForm {
    const char* key;
    const char* option;
};

// Option tokens that equal a key exactly, with case counting, become the long option. "-help" and
// "-output" map to themselves, and unlisted options are left as they are.
constexpr ShortForm SHORT_FORMS[] = {
    {"-a", "-all"},  {"-d", "-display"},     {"-w", "-wait"},   {"-f", "-force"},   {"-help", "-help"},
    {"-h", "-help"}, {"-output", "-output"}, {"-o", "-output"}, {"-x", "-examine"},
};

// Lowers ASCII letters byte by byte, independent of locale, and leaves every other byte unchanged;
// for example 'Q' becomes 'q'.
unsigned char lowerByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

std::vector<std::string> toWords(int count, const char* const* values)
{
    std::vector<std::string> words;
    // A count below 1 or a null array gives no words. A null entry becomes an empty word, so the
    // word count always equals count.
    if (count < 1 || values == nullptr) {
        return words;
    }
    words.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        words.emplace_back(values[i] != nullptr ? values[i] : "");
    }
    return words;
}

std::vector<Token> tokenizeWords(const std::vector<std::string>& words, std::vector<CommandEntry> commands)
{
    // The candidate list arrives by value, so the caller's list, which the Parser narrows later,
    // stays untouched.
    const Lexer lexer(std::move(commands));
    std::vector<Token> tokens = lexer.tokenize(words);
    for (Token& token : tokens) {
        if (token.type != TokenType::Option) {
            continue;
        }
        for (const ShortForm& form : SHORT_FORMS) {
            if (token.text == form.key) {
                token.text = form.option;
                break;
            }
        }
    }
    return tokens;
}

bool hasHelpWord(const std::vector<std::string>& words)
{
    // Scans the raw words, not tokens, without regard to case, so "-H" in any position counts as
    // asking for help.
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return stringsIEqual(word, "-help") || stringsIEqual(word, "-h");
    });
}

// The answer to a command line without arguments: the listing of every command.
std::unique_ptr<ResultBase> helpListing()
{
    // Uses the help verb with no name or verb property, so HelpFeature::run lists every registered
    // command that has a help option.
    ParsedCommand parsed;
    parsed.verb = VERB_HELP;
    HelpFeature help;
    return help.run(CommandSpec(), parsed);
}

} // namespace

Framework::Framework() = default;

Framework::~Framework()
{
    // Only forgets the registrations; the features are not owned and are not deleted.
    clearFeatureList();
}

Framework& Framework::getInstance()
{
    // The function-local static is built on first use, so HelpFeature.cpp's static registration
    // can call this safely during static initialization.
    static Framework instance;
    return instance;
}

bool Framework::registerFeature(const std::string& featureName, FeatureBase* feature)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::registerFeature");
    if (feature == nullptr) {
        return false;
    }
    // map::emplace keeps an existing entry under the same name and reports false.
    return features.emplace(featureName, feature).second;
}

void Framework::clearFeatureList()
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::clearFeatureList");
    features.clear();
}

std::unique_ptr<ResultBase> Framework::execute(const std::vector<std::string>& arguments)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::execute");
    if (arguments.empty()) {
        return helpListing();
    }
    return executeWords(arguments);
}

std::unique_ptr<ResultBase> Framework::execute(int count, const char* const* values)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::execute");
    if (count < 1 || values == nullptr) {
        return helpListing();
    }
    return executeWords(toWords(count, values));
}

std::unique_ptr<ResultBase> Framework::executeWords(const std::vector<std::string>& words)
{
    // Cleared so that suggestions reflect only this call.
    incompleteCommands.clear();
    debugStream << "Executing: ";
    for (const std::string& word : words) {
        debugStream << word << " ";
    }
    flushDebugStream();

    std::vector<CommandEntry> commands = buildCommands();
    debugStream << "Commands to consider: " << static_cast<std::uint64_t>(commands.size());
    flushDebugStream();

    const std::vector<Token> tokens = tokenizeWords(words, commands);
    debugStream << "Tokenized input is: " << tokenArrayToString(tokens);
    flushDebugStream();

    // The parser receives the list by address; its size is logged afterwards as what the parser
    // left.
    Parser parser(&commands);
    std::unique_ptr<ResultBase> result = parser.parse(tokens);
    debugStream << "Commands left after Parser filtered: " << static_cast<std::uint64_t>(commands.size());
    flushDebugStream();

    // A result from the parser ends the selection; it only receives the output options below.
    if (!result) {
        // With help requested, only missing targets drop candidates, and only when two or more
        // remain. A command given with -help but lacking a required property or option therefore
        // still gets described.
        if (hasHelpWord(words)) {
            if (commands.size() < 2) {
                debugStream << "Command filtering check skipped due to help option: ";
                flushDebugStream();
            } else {
                filterIncompleteCommands(TokenType::Target, commands);
            }
        } else {
            if (commands.size() > 1) {
                // The sort only decides the order in which dropped commands are recorded and
                // conflicts are logged. The number of survivors does not depend on it.
                std::stable_sort(commands.begin(), commands.end(), lessByOptions);
            }
            // Passes run as targets, then properties, then options, and each appends the specs it
            // drops to incompleteCommands.
            filterIncompleteCommands(TokenType::Target, commands);
            debugStream << "Commands left after checking required targets: "
                        << static_cast<std::uint64_t>(commands.size());
            flushDebugStream();
            filterIncompleteCommands(TokenType::Property, commands);
            debugStream << "Commands left after checking required properties: "
                        << static_cast<std::uint64_t>(commands.size());
            flushDebugStream();
            filterIncompleteCommands(TokenType::Option, commands);
            debugStream << "Commands left after checking required options: "
                        << static_cast<std::uint64_t>(commands.size());
            flushDebugStream();
        }

        // With "-help" parsed, a help feature built around the chosen spec describes that spec;
        // otherwise the owning feature runs it.
        if (commands.size() == 1) {
            const CommandEntry& chosen = commands.front();
            const ParsedCommand parsed = parser.getParsedCommand();
            if (parsed.options.contains("-help")) {
                HelpFeature help(chosen.spec);
                result = ParsedCommand::execute(chosen, parsed, help);
            } else {
                result = ParsedCommand::execute(chosen, parsed, *chosen.feature);
            }
        } else if (commands.empty()) {
            // Suggestions are the dropped commands that have a help option, in the order the
            // filter passes removed them.
            auto invalid = std::make_unique<ParseErrorResult>();
            std::vector<CommandSpec> suggestions;
            std::copy_if(incompleteCommands.begin(), incompleteCommands.end(), std::back_inserter(suggestions),
                         CommandSpec::hasHelpOption);
            invalid->setPotentialCommands(suggestions);
            result = std::move(invalid);
        } else {
            // With code 1 and an empty detail, outputText reads "Error: The command list had more
            // than one...".
            result = std::make_unique<ErrorResult>(
                AMBIGUOUS_COMMAND_CODE,
                "The command list had more than one after filtering. This means that there might be more than "
                "one CommandSpec with the same required syntax.",
                std::string());
            debugStream << "The conflicting commands are: ";
            for (const CommandEntry& candidate : commands) {
                debugStream << "\"" << candidate.spec.asStr() << "\" ";
            }
            flushDebugStream();
        }
    }

    if (result) {
        // Every result, including parser errors and help, takes its output format from the options
        // the parser collected.
        result->setOutputOption(parser.getParsedCommand().options);
    }
    return result;
}

std::vector<CommandEntry> Framework::buildCommands() const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::buildCommands");
    std::vector<CommandEntry> commands;
    for (const auto& [featureName, feature] : features) {
        // getPaths returns by value, and the range-for keeps that temporary alive, so each spec
        // can be moved. Adding "-output" lets every command accept it.
        for (CommandSpec& spec : feature->getPaths()) {
            spec.addOption(OPTION_OUTPUT);
            commands.push_back(CommandEntry{std::move(spec), feature});
        }
    }
    return commands;
}

std::vector<Token> Framework::tokenize(int count, const char* const* values, std::vector<CommandEntry> commands)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::tokenize");
    return tokenizeWords(toWords(count, values), std::move(commands));
}

std::string Framework::tokenArrayToString(const std::vector<Token>& tokens)
{
    std::string text;
    for (const Token& token : tokens) {
        text += token.text + "[" + tokenTypeToString(token.type) + "] ";
    }
    return text;
}

void Framework::filterIncompleteCommands(TokenType kind, std::vector<CommandEntry>& commands)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Framework::filterIncompleteCommands");
    // Walks backwards so that erasing entry i never shifts an entry still to be visited; a size of
    // 3 visits 2, 1, 0.
    for (std::size_t i = commands.size(); i-- > 0;) {
        CommandEntry& candidate = commands[i];
        // A null part list for this kind means nothing of that kind is required.
        const std::vector<CommandPart>* parts = getCommandPart(candidate.spec, kind);
        if (parts == nullptr) {
            continue;
        }
        const auto missing = std::find_if(parts->begin(), parts->end(),
                                          [](const CommandPart& part) { return part.required && !part.found; });
        if (missing == parts->end()) {
            continue;
        }
        debugStream << tokenTypeToString(kind) << " '" << missing->name << "' required, but not found?";
        flushDebugStream();
        debugStream << "Removing: " << candidate.spec.asStr();
        flushDebugStream();
        // Only the first missing part is logged. The spec is moved out before its entry is erased.
        incompleteCommands.push_back(std::move(candidate.spec));
        commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool Framework::hasHelpArgument(int count, const char* const* values)
{
    return hasHelpWord(toWords(count, values));
}

// Compares option lists position by position, with names compared without regard to ASCII case.
// For example "-wait" comes before "-all" because 'w' > 'a', and "-a" comes before "-all" as the
// shorter name. When all common positions tie, the shorter list comes first.
bool Framework::lessByOptions(const CommandEntry& a, const CommandEntry& b)
{
    const std::vector<CommandPart>& left = a.spec.options;
    const std::vector<CommandPart>& right = b.spec.options;
    const std::size_t positions = std::min(left.size(), right.size());
    for (std::size_t position = 0; position < positions; ++position) {
        const std::string& leftName = left[position].name;
        const std::string& rightName = right[position].name;
        const std::size_t common = std::min(leftName.size(), rightName.size());
        for (std::size_t i = 0; i < common; ++i) {
            const unsigned char l = lowerByte(leftName[i]);
            const unsigned char r = lowerByte(rightName[i]);
            if (l != r) {
                // Unlike the name order, the greater character comes first here.
                return l > r;
            }
        }
        if (leftName.size() != rightName.size()) {
            return leftName.size() < rightName.size();
        }
    }
    return left.size() < right.size();
}

} // namespace cli::framework
