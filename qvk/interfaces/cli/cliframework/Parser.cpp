/*
 * Turns the lexer's tokens into a ParsedCommand while narrowing the caller's list of candidate
 * commands in place. parse resets its state, takes the first token as the verb, drops every
 * candidate with another verb, then runs a state machine over the rest. Each state handles one
 * token and picks the next state from the type of the token after it. Targets and properties
 * narrow the candidates as they are met, options only after the machine ends. Candidates removed
 * by the latest filter are kept so a syntax error can list them; suggestRemaining instead moves
 * every remaining candidate out and offers all of them.
 */
#include "qvk/interfaces/cli/cliframework/Parser.h"

#include <utility>

#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"

namespace cli::framework {

namespace {

// Copies the specs to offer as suggestions; the caller's entries stay in place.
std::vector<CommandSpec> specsOf(const std::vector<CommandEntry>& commands)
{
    std::vector<CommandSpec> specs;
    specs.reserve(commands.size());
    for (const CommandEntry& entry : commands) {
        specs.push_back(entry.spec);
    }
    return specs;
}

} // namespace

// With a null pointer no filtering or suggesting happens. Otherwise the vector belongs to the
// caller and parse changes it.
Parser::Parser(std::vector<CommandEntry>* commands) : commands(commands) {}

Parser::~Parser() = default;

// Runs at the start of every parse so values and suggestions from an earlier parse do not leak
// into this one.
void Parser::initialize()
{
    parsed.verb.clear();
    parsed.options.clear();
    parsed.targets.clear();
    parsed.properties.clear();
    removedCommands.clear();
}

std::unique_ptr<SyntaxErrorResult> Parser::parse(const std::vector<Token>& tokens)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Parser::parse");
    initialize();

    std::unique_ptr<SyntaxErrorResult> result;
    // With no tokens at all, the error offers every candidate command.
    if (tokens.empty()) {
        result = std::make_unique<NoInputErrorResult>();
        if (commands != nullptr) {
            result->setPotentialCommands(specsOf(*commands));
        }
    } else if (tokens.front().type != TokenType::Verb) {
        result = std::make_unique<ParseErrorResult>(tokens.front().text);
    } else {
        parsed.verb = tokens.front().text;
        // Candidates with any other verb, compared without regard to case, move to
        // removedCommands.
        filterOnVerb(tokens.front());

        // "help -help ..." describes the help command itself: the option is passed over.
        std::size_t start = 1;
        if (tokens.size() >= 3 && tokens[0].text == VERB_HELP && tokens[1].text == "-help") {
            start = 2;
        }
        // A lone verb needs no state machine. With "help -help x" the machine starts at x, so
        // "-help" is never recorded as an option.
        if (tokens.size() >= 2) {
            result = runStateMachine(start, tokens);
        }

        if (!result) {
            // Options are filtered only once the whole line is read, and -help and -output are
            // left out, so they never remove a candidate. The first option that no remaining
            // candidate declares becomes the error, listing the candidates it removed.
            std::vector<std::string> optionNames;
            for (const auto& option : parsed.options) {
                if (option.first != "-help" && option.first != "-output") {
                    optionNames.push_back(option.first);
                }
            }
            for (const std::string& optionName : optionNames) {
                const Token token{optionName, TokenType::Option};
                if (!filterOn(token)) {
                    result = suggestRemoved(std::make_unique<ParseErrorResult>(token.text));
                    break;
                }
            }
        }
    }

    if (result) {
        // Any error, including the ones raised before the state machine, gets the chance to keep
        // an nvmxml output choice.
        keepNvmXmlOutput(tokens);
    }
    return result;
}

std::unique_ptr<SyntaxErrorResult> Parser::runStateMachine(std::size_t start, const std::vector<Token>& tokens)
{
    State state;
    // The first token after the verb must be an option, target or property, and it picks the
    // starting state. The state for index handles tokens[index] and looks ahead at tokens[index +
    // 1], so each step advances by one token.
    switch (tokens[start].type) {
    case TokenType::Option:
        state = State::Option;
        break;
    case TokenType::Target:
        state = State::Target;
        break;
    case TokenType::Property:
        state = State::Property;
        break;
    default:
        return errorAt(tokens[start]).error;
    }

    for (std::size_t index = start;; ++index) {
        Step step;
        switch (state) {
        case State::Option:
            step = stateOption(index, tokens);
            break;
        case State::OptionValue:
            step = stateOptionValue(index, tokens);
            break;
        case State::Target:
            step = stateTarget(index, tokens);
            break;
        case State::TargetValue:
            step = stateTargetValue(index, tokens);
            break;
        case State::Comma:
            step = stateComma(index, tokens);
            break;
        case State::Property:
            step = stateProperty(index, tokens);
            break;
        case State::Equals:
            step = stateEquals(index, tokens);
            break;
        case State::PropertyValue:
            step = statePropertyValue(index, tokens);
            break;
        case State::Done:
            return nullptr;
        }
        // The first error ends the parse.
        if (step.error) {
            return std::move(step.error);
        }
        if (step.next == State::Done) {
            return nullptr;
        }
        state = step.next;
    }
}

Parser::Step Parser::errorAt(const Token& token)
{
    // Builds a parse error on the token and offers every remaining candidate, emptying the list.
    return Step{State::Done, suggestRemaining(std::make_unique<ParseErrorResult>(token.text))};
}

Parser::Step Parser::stateOption(std::size_t index, const std::vector<Token>& tokens)
{
    const Token& token = tokens[index];
    currentOption = token.text;
    // A repeated option is a duplicate error without suggestions.
    if (parsed.options.contains(token.text)) {
        return Step{State::Done, std::make_unique<DuplicateTokenErrorResult>(token)};
    }
    // The option is recorded at once with an empty value, so an option given without a value still
    // appears in options.
    parsed.options[token.text].clear();
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    switch (next.type) {
    case TokenType::Value:
    // A word the lexer took for a property is accepted as the option's value.
    case TokenType::Property:
        return Step{State::OptionValue, nullptr};
    case TokenType::Option:
        return Step{State::Option, nullptr};
    case TokenType::Target:
        return Step{State::Target, nullptr};
    default:
        return errorAt(next);
    }
}

Parser::Step Parser::stateOptionValue(std::size_t index, const std::vector<Token>& tokens)
{
    // Values are appended. With "-x a,b" the value grows to "a", gets "," in the comma state, then
    // "b", giving "a,b".
    parsed.options[currentOption] += tokens[index].text;
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    switch (next.type) {
    case TokenType::Option:
        return Step{State::Option, nullptr};
    case TokenType::Target:
        return Step{State::Target, nullptr};
    case TokenType::Property:
        return Step{State::Property, nullptr};
    case TokenType::Comma:
        // commaKind tells stateComma which value the next word extends.
        commaKind = TokenType::Option;
        return Step{State::Comma, nullptr};
    default:
        return errorAt(next);
    }
}

Parser::Step Parser::stateTarget(std::size_t index, const std::vector<Token>& tokens)
{
    const Token& token = tokens[index];
    currentTarget = token.text;
    if (parsed.targets.contains(token.text)) {
        return Step{State::Done, std::make_unique<DuplicateTokenErrorResult>(token)};
    }
    parsed.targets[token.text].clear();
    // Each target narrows the candidates at once. If no candidate declares it, the error lists the
    // ones just removed.
    if (!filterOn(token)) {
        return Step{State::Done, suggestRemoved(std::make_unique<ParseErrorResult>(token.text))};
    }
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    // After a target only its value, another target or a property may follow; an option there is
    // an error.
    switch (next.type) {
    case TokenType::Value:
        return Step{State::TargetValue, nullptr};
    case TokenType::Target:
        return Step{State::Target, nullptr};
    case TokenType::Property:
        return Step{State::Property, nullptr};
    default:
        return errorAt(next);
    }
}

Parser::Step Parser::stateTargetValue(std::size_t index, const std::vector<Token>& tokens)
{
    parsed.targets[currentTarget] += tokens[index].text;
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    switch (next.type) {
    case TokenType::Target:
        return Step{State::Target, nullptr};
    case TokenType::Property:
        return Step{State::Property, nullptr};
    case TokenType::Comma:
        commaKind = TokenType::Target;
        return Step{State::Comma, nullptr};
    default:
        return errorAt(next);
    }
}

Parser::Step Parser::stateComma(std::size_t index, const std::vector<Token>& tokens)
{
    // A trailing comma is passed over.
    if (index + 1 >= tokens.size()) {
        // Returns with no error, so the comma adds nothing to the value.
        return {};
    }
    const Token& next = tokens[index + 1];
    // The word after a comma must be a value, or a word the lexer took for a property, which is
    // then used as a value.
    if (next.type != TokenType::Value && next.type != TokenType::Property) {
        return errorAt(next);
    }
    if (commaKind == TokenType::Option) {
        parsed.options[currentOption] += ",";
        return Step{State::OptionValue, nullptr};
    }
    if (commaKind == TokenType::Target) {
        parsed.targets[currentTarget] += ",";
        return Step{State::TargetValue, nullptr};
    }
    return errorAt(next);
}

Parser::Step Parser::stateProperty(std::size_t index, const std::vector<Token>& tokens)
{
    const Token& token = tokens[index];
    currentProperty = token.text;
    // A repeated property, unlike a repeated option or target, empties the candidate list and
    // offers all of it.
    if (parsed.properties.contains(token.text)) {
        return Step{State::Done, suggestRemaining(std::make_unique<DuplicateTokenErrorResult>(token))};
    }
    parsed.properties[token.text].clear();
    if (!filterOn(token)) {
        return Step{State::Done, suggestRemoved(std::make_unique<ParseErrorResult>(token.text))};
    }
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    // A property is followed by "=" or by another property; a property with no "=" keeps an empty
    // value.
    switch (next.type) {
    case TokenType::Property:
        return Step{State::Property, nullptr};
    case TokenType::Equal:
        return Step{State::Equals, nullptr};
    default:
        return errorAt(next);
    }
}

Parser::Step Parser::stateEquals(std::size_t index, const std::vector<Token>& tokens)
{
    if (index + 1 >= tokens.size()) {
        // An "=" at the end has no value, so the error points at the "=" itself.
        return errorAt(tokens[index]);
    }
    const Token& next = tokens[index + 1];
    if (next.type == TokenType::Equal || next.type == TokenType::Comma) {
        return errorAt(next);
    }
    // After "=" any word is the value, also one the lexer took for an option or a verb.
    return Step{State::PropertyValue, nullptr};
}

Parser::Step Parser::statePropertyValue(std::size_t index, const std::vector<Token>& tokens)
{
    // A property value is assigned, not appended, and only another property may follow it.
    // Example: "a=b,c" gives Property, Equal, Value b, Comma, Unknown c, and the comma is reported
    // as the error.
    parsed.properties[currentProperty] = tokens[index].text;
    if (index + 1 >= tokens.size()) {
        return {};
    }
    const Token& next = tokens[index + 1];
    if (next.type == TokenType::Property) {
        return Step{State::Property, nullptr};
    }
    return errorAt(next);
}

bool Parser::filterOnVerb(const Token& token)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Parser::filterOnVerb");
    // With no candidate list every token is accepted.
    if (commands == nullptr) {
        return true;
    }
    debugStream << "Filtering on verb"
                << ": " << token.text;
    flushDebugStream();
    // Walks backwards so that erasing index i leaves the lower indices still to be visited in
    // place. Each removed spec is moved into removedCommands before its entry is erased; this list
    // is not reset here, initialize does that.
    for (std::size_t i = commands->size(); i-- > 0;) {
        CommandEntry& candidate = (*commands)[i];
        if (!stringsIEqual(candidate.spec.verb, token.text)) {
            debugStream << "Removing: " << candidate.spec.asStr();
            flushDebugStream();
            removedCommands.push_back(std::move(candidate.spec));
            commands->erase(commands->begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return !commands->empty();
}

bool Parser::filterOn(const Token& token)
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Parser::filterOn");
    if (commands == nullptr) {
        return true;
    }
    // The removed list is reset, so suggestions name only the candidates this token removed.
    removedCommands.clear();
    debugStream << "Filtering on " << tokenTypeToString(token.type) << ": " << token.text;
    flushDebugStream();
    for (std::size_t i = commands->size(); i-- > 0;) {
        CommandEntry& candidate = (*commands)[i];
        std::vector<CommandPart>* parts = getCommandPart(candidate.spec, token.type);
        // A token type with no part list removes nothing.
        if (parts == nullptr) {
            debugStream.level = 0;
            debugStream << "filterOn only accepts Token Types Target, Property, and Options, but '" << token.text
                        << "' is type: " << tokenTypeToString(token.type);
            flushDebugStream();
            continue;
        }
        bool declared = false;
        for (CommandPart& part : *parts) {
            if (stringsIEqual(part.name, token.text)) {
                // The matching part is marked found on the candidate that stays.
                part.found = true;
                declared = true;
                break;
            }
        }
        if (!declared) {
            debugStream << "Removing: " << candidate.spec.asStr();
            flushDebugStream();
            removedCommands.push_back(std::move(candidate.spec));
            commands->erase(commands->begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return !commands->empty();
}

void Parser::eraseAllRemainingCommands()
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Parser::eraseAllRemainingCommands");
    if (commands == nullptr) {
        return;
    }
    removedCommands.clear();
    // Moves every remaining spec into removedCommands from the back, leaving the caller's list
    // empty.
    while (!commands->empty()) {
        removedCommands.push_back(std::move(commands->back().spec));
        commands->pop_back();
    }
}

std::unique_ptr<SyntaxErrorResult> Parser::suggestRemaining(std::unique_ptr<SyntaxErrorResult> error)
{
    eraseAllRemainingCommands();
    error->setPotentialCommands(removedCommands);
    return error;
}

std::unique_ptr<SyntaxErrorResult> Parser::suggestRemoved(std::unique_ptr<SyntaxErrorResult> error)
{
    // Offers the candidates removed by the latest filter, or by the verb filter if no later filter
    // ran.
    error->setPotentialCommands(removedCommands);
    return error;
}

// An error is still written as XML when the user asked for it, even if parsing stopped
// before the option's value was taken.
void Parser::keepNvmXmlOutput(const std::vector<Token>& tokens)
{
    // operator[] adds an empty "-output" entry when none was parsed. A parsed value is kept as it
    // is. Otherwise an -o or -output option followed by OUTPUT_NVMXML in any letter case sets it,
    // even if the machine stopped before taking that value.
    std::string& output = parsed.options["-output"];
    if (!output.empty()) {
        return;
    }
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (token.type == TokenType::Option && (token.text == "-o" || token.text == "-output") &&
            stringsIEqual(tokens[i + 1].text, OUTPUT_NVMXML)) {
            output = OUTPUT_NVMXML;
        }
    }
}

} // namespace cli::framework
