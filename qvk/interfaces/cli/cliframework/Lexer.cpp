/*
 * Turns one command line into typed tokens in four passes. First each argument is split at its
 * first "=", then at every ",". Next each piece is classified against the candidate commands, and
 * last the words after an option, target or property are marked as its values. The constructor
 * makes a lowercase copy of every verb, target, option and property name once, so tokenize
 * compares without regard to case yet emits the spelling the command spec uses. Order matters: a
 * target or property counts only after the verb, and tokenize stops early on a second verb or on a
 * target before the verb.
 */
#include "qvk/interfaces/cli/cliframework/Lexer.h"

#include <utility>

namespace cli::framework {

namespace {

// Prefixes a "-" unless the name already starts with one, and an empty name becomes "-". Targets,
// options and aliases are stored dashed, so a spec name "verbose" and one written "-verbose" both
// match the argument "-verbose".
void putDash(std::string& name)
{
    if (name.empty() || name.front() != '-') {
        name.insert(name.begin(), '-');
    }
}

// Pass 1: split each argument at its first "=".
std::vector<std::string> splitAtEquals(const std::vector<std::string>& arguments)
{
    std::vector<std::string> pieces;
    pieces.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        // Only the first "=" splits: "a=b=c" gives "a", "=", "b=c". "=x" gives "=", "x" because
        // nothing precedes the sign, and "a=" gives "a", "=", "", whose empty tail the comma pass
        // then drops.
        const std::size_t position = argument.find('=');
        if (position == std::string::npos) {
            pieces.push_back(argument);
            continue;
        }
        if (position > 0) {
            pieces.push_back(argument.substr(0, position));
        }
        pieces.emplace_back("=");
        pieces.push_back(argument.substr(position + 1));
    }
    return pieces;
}

// Pass 2: split at every ","; empty pieces disappear here.
std::vector<std::string> splitAtCommas(const std::vector<std::string>& input)
{
    std::vector<std::string> pieces;
    pieces.reserve(input.size());
    for (const std::string& piece : input) {
        std::size_t start = 0;
        // Each comma becomes its own piece, and text between commas is kept only when it is
        // non-empty: "a,,b" gives "a", ",", ",", "b".
        for (std::size_t comma = piece.find(','); comma != std::string::npos; comma = piece.find(',', start)) {
            if (comma > start) {
                pieces.push_back(piece.substr(start, comma - start));
            }
            pieces.emplace_back(",");
            start = comma + 1;
        }
        if (start < piece.size()) {
            pieces.push_back(piece.substr(start));
        }
    }
    return pieces;
}

// Pass 4: the words after an option, target or property become its values.
void markValues(std::vector<Token>& tokens)
{
    // For an option or target the commas between its values are skipped, and for a property the
    // "=" is. Every Unknown word in that run becomes a Value, and the first token of any other
    // type ends the run. Example: "-x a,b" with -x an option gives Option, Unknown a, Comma,
    // Unknown b, and both a and b become Values.
    for (std::size_t owner = 0; owner < tokens.size(); ++owner) {
        const TokenType ownerType = tokens[owner].type;
        TokenType separator;
        if (ownerType == TokenType::Option || ownerType == TokenType::Target) {
            separator = TokenType::Comma;
        } else if (ownerType == TokenType::Property) {
            separator = TokenType::Equal;
        } else {
            continue;
        }
        for (std::size_t next = owner + 1; next < tokens.size(); ++next) {
            Token& token = tokens[next];
            if (token.type == separator) {
                continue;
            }
            if (token.type != TokenType::Unknown) {
                break;
            }
            token.type = TokenType::Value;
            debugStream << "Found " << tokens[owner].text << "'s value: " << token.text;
            flushDebugStream();
        }
    }
}

} // namespace

Lexer::Lexer(std::vector<CommandEntry> candidates) : commands(std::move(candidates))
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Lexer::Lexer");
    lowered.reserve(commands.size());
    // The dashes are written into this object's own copy of the specs, so target and option tokens
    // carry the dash. Properties keep their names undashed.
    for (CommandEntry& entry : commands) {
        CommandSpec& spec = entry.spec;
        LoweredCommand command;
        command.verb = toLower(spec.verb);
        for (CommandPart& target : spec.targets) {
            putDash(target.name);
            command.targets.push_back(toLower(target.name));
        }
        for (CommandPart& option : spec.options) {
            putDash(option.name);
            // An empty alias stays empty; tokenize also checks for that, so an empty alias never
            // matches.
            if (!option.alias.empty()) {
                putDash(option.alias);
            }
            command.options.push_back({toLower(option.name), toLower(option.alias)});
        }
        for (const CommandPart& property : spec.properties) {
            command.properties.push_back(toLower(property.name));
        }
        lowered.push_back(std::move(command));
    }
}

std::vector<Token> Lexer::tokenize(const std::vector<std::string>& arguments) const
{
    CLI_FRAMEWORK_SCOPE_TRACE("cli::framework::Lexer::tokenize");
    // Pass 3 follows: each piece is compared in lowercase against every candidate in turn, and the
    // first match decides its type.
    const std::vector<std::string> pieces = splitAtCommas(splitAtEquals(arguments));

    std::vector<Token> tokens;
    tokens.reserve(pieces.size());
    std::string verb;

    for (std::size_t index = 0; index < pieces.size(); ++index) {
        const std::string& piece = pieces[index];
        const std::string word = toLower(piece);
        // A lone "=" or "," becomes a separator token, whether it came from the splits or was
        // given as its own argument.
        if (word == "=") {
            tokens.push_back({"=", TokenType::Equal});
            continue;
        }
        if (word == ",") {
            tokens.push_back({",", TokenType::Comma});
            continue;
        }

        bool matched = false;
        for (std::size_t c = 0; c < commands.size() && !matched; ++c) {
            const CommandSpec& spec = commands[c].spec;
            const LoweredCommand& names = lowered[c];

            // Any candidate with this verb matches, and the token takes that candidate's spelling.
            // A second verb is still emitted, then tokenizing stops there without the value pass.
            if (word == names.verb) {
                tokens.push_back({spec.verb, TokenType::Verb});
                if (!verb.empty()) {
                    debugStream << "Multiple verbs provided. Unable to process";
                    flushDebugStream();
                    return tokens;
                }
                verb = spec.verb;
                debugStream << "Found verb: " << spec.verb;
                flushDebugStream();
                matched = true;
                break;
            }

            for (std::size_t t = 0; t < names.targets.size(); ++t) {
                if (word != names.targets[t]) {
                    continue;
                }
                // A target name seen before any verb ends tokenizing. After the verb it counts
                // only for a candidate with that same verb; otherwise the search goes on with this
                // candidate's options and then later candidates.
                if (verb.empty()) {
                    debugStream << "Verb missing before target. Unable to process target";
                    flushDebugStream();
                    return tokens;
                }
                if (verb == spec.verb) {
                    tokens.push_back({spec.targets[t].name, TokenType::Target});
                    debugStream << "Found target: " << spec.targets[t].name;
                    flushDebugStream();
                    matched = true;
                    break;
                }
            }
            if (matched) {
                break;
            }

            // Options and their aliases match whatever the verb, even before it. Example: alias
            // "v" stored as "-v" matches "-V", and the token text is the option's full name.
            for (std::size_t o = 0; o < names.options.size(); ++o) {
                const LoweredOption& option = names.options[o];
                if (word == option.name || (!option.alias.empty() && word == option.alias)) {
                    tokens.push_back({spec.options[o].name, TokenType::Option});
                    debugStream << "Found option: " << spec.options[o].name;
                    flushDebugStream();
                    matched = true;
                    break;
                }
            }
            if (matched) {
                break;
            }

            // Properties are recognised only after the verb and only when the next raw piece is
            // "=". So "name=value" qualifies, but a bare "name" stays Unknown.
            if (verb.empty()) {
                continue;
            }
            const bool equalsFollows = index + 1 < pieces.size() && pieces[index + 1] == "=";
            for (std::size_t p = 0; p < names.properties.size() && equalsFollows; ++p) {
                if (word == names.properties[p]) {
                    tokens.push_back({spec.properties[p].name, TokenType::Property});
                    debugStream << "Found property for set: " << spec.properties[p].name;
                    flushDebugStream();
                    matched = true;
                    break;
                }
            }
        }
        // A piece that matches nothing keeps the user's own spelling as Unknown; markValues may
        // later turn it into a Value.
        if (!matched) {
            tokens.push_back({piece, TokenType::Unknown});
        }
    }

    markValues(tokens);
    return tokens;
}

} // namespace cli::framework
